#pragma once
// In-memory byte port with a simulated ANT chip behind it. Writes go to the chip on the
// writer's thread; the chip's bytes come back through a receive thread, as from a real stick.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "ant_lib/serial/DSISerial.h"
#include "sim/ant/SimAntChip.h"
#include "sim/ant/SimAntTicker.h"

namespace simant {

class SimAntPort : public DSISerial {
  public:
    static constexpr uint16_t kVendorId = 0x0FCF;
    static constexpr uint16_t kProductId = 0x1008;

    explicit SimAntPort(std::shared_ptr<SimAntChip> chip = std::make_shared<SimAntChip>());
    ~SimAntPort() override;

    bool AutoInit() override { return true; }
    bool Init(uint32_t baud, uint8_t deviceNumber) override;
    uint32_t GetDeviceSerialNumber() override;
    bool GetDeviceUSBInfo(uint8_t deviceIndex, uint8_t* productString, uint8_t* serialString,
                          uint16_t bufferSize) override;
    bool GetDevicePID(uint16_t& pid) override;
    bool GetDeviceVID(uint16_t& vid) override;
    bool Open() override;
    void Close(int8_t reset = 0) override;
    bool WriteBytes(const void* data, uint16_t size) override;
    uint8_t GetDeviceNumber() override { return deviceNumber_; }

    SimAntChip& chip() { return *chip_; }
    void setUsbIds(uint16_t vid, uint16_t pid) {
        vid_ = vid;
        pid_ = pid;
    }
    bool isOpen();
    // Writes are refused (and reported through Error(2)) while set.
    void setFailWrites(bool fail);
    // The stick goes away: the receive thread reports Error(1) once and ends.
    void unplug();
    // Reports a read failure: Error(3) once and the receive thread ends.
    void failRead();
    // Each message the chip sends up (a whole frame) goes first to `intake`, which keeps it
    // from the library by answering true. It runs under the chip's lock: it may not call the
    // chip. None: every message reaches the library.
    void setIntake(std::function<bool(const Bytes& frame)> intake);

  private:
    void receiveLoop();
    void push(const Bytes& bytes);

    std::shared_ptr<SimAntChip> chip_;
    std::function<bool(const Bytes&)> intake_;  // under mutex_
    uint8_t deviceNumber_ = 0;
    uint16_t vid_ = kVendorId;
    uint16_t pid_ = kProductId;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<uint8_t> pending_;
    bool stop_ = true;
    bool open_ = false;
    bool failWrites_ = false;
    bool gone_ = false;
    uint8_t pendingError_ = 0;
    std::thread receiver_;
    std::unique_ptr<SimAntTicker> ticker_;
};

}  // namespace simant
