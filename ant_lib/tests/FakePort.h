#pragma once
// Byte port for framer tests: records every write and can answer it at once, on the writer's
// thread, with frames the test chooses.

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "ant_lib/serial/DSISerial.h"
#include "ant_lib/system/CRC.h"

using Bytes = std::vector<uint8_t>;

// A whole frame: sync, length, id, data, checksum.
inline Bytes frame(uint8_t id, const Bytes& data) {
    Bytes out{0xA4, static_cast<uint8_t>(data.size()), id};
    for (uint8_t byte : data)
        out.push_back(byte);
    out.push_back(CheckSum_Calc8(out.data(), static_cast<uint16_t>(out.size())));
    return out;
}

// What the framer writes for one message: the frame and two zero bytes.
inline Bytes written(uint8_t id, const Bytes& data) {
    Bytes out = frame(id, data);
    out.push_back(0);
    out.push_back(0);
    return out;
}

class FakePort : public DSISerial {
  public:
    // Called with each written block; returns the bytes the chip sends back (may be empty).
    std::function<Bytes(const Bytes&)> answer;
    bool failWrites = false;

    bool AutoInit() override { return true; }
    bool Init(uint32_t, uint8_t) override { return true; }
    uint32_t GetDeviceSerialNumber() override { return 0x12345678; }
    bool Open() override { return true; }
    void Close(int8_t) override {}
    uint8_t GetDeviceNumber() override { return 0; }

    bool WriteBytes(const void* data, uint16_t size) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        Bytes block(bytes, bytes + size);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            writes_.push_back(block);
        }
        if (failWrites)
            return false;
        if (answer)
            feed(answer(block));
        return true;
    }

    void feed(const Bytes& bytes) {
        for (uint8_t b : bytes)
            callback_->ProcessByte(b);
    }

    std::vector<Bytes> writes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return writes_;
    }

  private:
    std::mutex mutex_;
    std::vector<Bytes> writes_;
};
