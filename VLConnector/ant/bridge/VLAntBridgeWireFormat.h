#pragma once
// How ANT messages travel in the serial packets of a Bluetooth LE serial transport.
//
// Host to bridge: one message per packet, [L, id, L data bytes] (the frame without its sync
// byte, checksum and trailing zeros). Bridge to host: records back to back, either a full
// message [L, id, data] or a compressed broadcast [0xB8 | channel, 8 data bytes], which stands
// for [0x09, 0x4E, channel, 8 data bytes].

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace VLAntBridgeWire {

inline constexpr uint8_t kSync = 0xA4;
inline constexpr uint8_t kBroadcastData = 0x4E;
inline constexpr uint8_t kCompressedFirst = 0xB8;
inline constexpr uint8_t kCompressedLast = 0xBF;
inline constexpr size_t kCompressedSize = 9;
// The longest data part of an ANT message.
inline constexpr uint8_t kMaxDataLength = 41;

// One ANT message without sync byte and checksum: [L, id, L data bytes].
using Message = std::vector<uint8_t>;

// The records of a received packet as messages, in packet order. A packet with a record that
// runs past its end or declares more than 41 data bytes is rejected as a whole (none), with the
// reason in `error` when given, so that no message of a damaged packet reaches the radio side.
std::optional<std::vector<Message>> splitPacket(std::span<const uint8_t> packet,
                                                std::string* error = nullptr);

// [0xA4, L, id, data, XOR of all preceding bytes].
std::vector<uint8_t> restoreFrame(std::span<const uint8_t> message);

// The transmit form of a frame the framer wrote: its L + 2 bytes after the sync byte; none when
// the frame is too short for the length it declares.
std::optional<std::vector<uint8_t>> transmitForm(std::span<const uint8_t> frame);

}  // namespace VLAntBridgeWire
