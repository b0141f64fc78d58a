#include "VLConnector/ant/bridge/VLAntBridgeWireFormat.h"

namespace VLAntBridgeWire {

std::optional<std::vector<Message>> splitPacket(std::span<const uint8_t> packet,
                                                std::string* error) {
    std::vector<Message> messages;
    size_t offset = 0;
    auto fail = [&](std::string reason) -> std::optional<std::vector<Message>> {
        if (error)
            *error = std::move(reason) + " at offset " + std::to_string(offset);
        return std::nullopt;
    };
    while (offset < packet.size()) {
        const uint8_t first = packet[offset];
        if (first >= kCompressedFirst && first <= kCompressedLast) {
            if (packet.size() - offset < kCompressedSize)
                return fail("short compressed broadcast record");
            Message m{0x09, kBroadcastData, static_cast<uint8_t>(first & 0x07)};
            m.insert(m.end(), packet.begin() + offset + 1, packet.begin() + offset + 9);
            messages.push_back(std::move(m));
            offset += kCompressedSize;
            continue;
        }
        if (first > kMaxDataLength)
            return fail("record length " + std::to_string(first) + " above 41");
        const size_t size = size_t{first} + 2;
        if (packet.size() - offset < size)
            return fail("record runs past the packet end");
        messages.emplace_back(packet.begin() + offset, packet.begin() + offset + size);
        offset += size;
    }
    return messages;
}

std::vector<uint8_t> restoreFrame(std::span<const uint8_t> message) {
    std::vector<uint8_t> frame;
    frame.reserve(message.size() + 2);
    frame.push_back(kSync);
    frame.insert(frame.end(), message.begin(), message.end());
    uint8_t checksum = 0;
    for (uint8_t b : frame)
        checksum ^= b;
    frame.push_back(checksum);
    return frame;
}

std::optional<std::vector<uint8_t>> transmitForm(std::span<const uint8_t> frame) {
    if (frame.size() < 3 || frame[0] != kSync)
        return std::nullopt;
    const size_t size = size_t{frame[1]} + 2;
    if (frame.size() < 1 + size)
        return std::nullopt;
    return std::vector<uint8_t>(frame.begin() + 1, frame.begin() + 1 + size);
}

}  // namespace VLAntBridgeWire
