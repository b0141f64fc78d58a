#pragma once
// The real USB backend on libusb-1.0: asynchronous transfers completed by one event thread, so
// that a waiting transfer can be cancelled or woken by a close from any thread.

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/usb/UsbBackend.h"

struct libusb_context;

namespace platform::usb {

class LibusbBackend : public UsbBackend {
  public:
    LibusbBackend();
    ~LibusbBackend() override;
    LibusbBackend(const LibusbBackend&) = delete;
    LibusbBackend& operator=(const LibusbBackend&) = delete;

    int listDevices(std::vector<UsbDeviceInfo>& devices) override;
    int open(const UsbDeviceInfo& device, std::unique_ptr<UsbConnection>& connection) override;

    libusb_context* context() const { return context_; }

  private:
    void startEvents();
    void eventLoop();

    libusb_context* context_ = nullptr;
    int initResult_ = 0;
    std::mutex eventMutex_;
    std::thread eventThread_;
    std::atomic<bool> stop_{false};
};

}  // namespace platform::usb
