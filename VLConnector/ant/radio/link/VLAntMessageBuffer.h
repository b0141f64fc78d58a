#pragma once
// The ANT message buffer: how a response or a channel event travels from the hardware
// controllers to the ANT controller, its channels and the decoders.
//
// byte 0 is 0; byte 1 the message id (responses: 0x40 or the id of the message) or the event
// code; bytes 2-18 the library's response or receive buffer; the rest 0. An ANT+ page received
// as data is at bytes 3-10 (payload byte n = buffer byte 3 + n).

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr size_t kVLAntMessageBufferSize = 44;
// Bytes of the library buffers copied into a message buffer (bytes 2-18).
inline constexpr size_t kVLAntLibBufferCopy = 17;

using VLAntMessageBuffer = std::array<uint8_t, kVLAntMessageBufferSize>;

// Message ids in byte 1: a response or channel event, and the radio's capabilities.
inline constexpr uint8_t kVLAntResponseEventId = 0x40;
inline constexpr uint8_t kVLAntCapabilitiesId = 0x54;

// A message buffer from a code and the start of a library buffer.
inline VLAntMessageBuffer VLAntMakeMessageBuffer(uint8_t code, const uint8_t* libraryBuffer) {
    VLAntMessageBuffer buffer{};
    buffer[1] = code;
    if (libraryBuffer) {
        for (size_t i = 0; i < kVLAntLibBufferCopy; ++i)
            buffer[2 + i] = libraryBuffer[i];
    }
    return buffer;
}

// Made-up codes of the ANT side: no answer to an open, close or request within its wait, and no
// result for acknowledged data within its wait.
inline constexpr uint8_t VL_ANT_RESPONSE_NO_ANSWER = 0xA9;
inline constexpr uint8_t VL_ANT_EVENT_NO_ACK_RESULT = 0xAA;

// The system maker's ANT+ manufacturer identifier.
inline constexpr uint16_t VL_ANT_MANUFACTURER_ID = 32;
