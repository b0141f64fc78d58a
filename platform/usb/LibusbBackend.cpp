#include "platform/usb/LibusbBackend.h"

#include <libusb.h>

#include <condition_variable>
#include <cstring>
#include <map>

namespace platform::usb {

namespace {

int fromLibusb(int code) {
    switch (code) {
        case LIBUSB_SUCCESS:
        case LIBUSB_ERROR_IO:
        case LIBUSB_ERROR_INVALID_PARAM:
        case LIBUSB_ERROR_ACCESS:
        case LIBUSB_ERROR_NO_DEVICE:
        case LIBUSB_ERROR_NOT_FOUND:
        case LIBUSB_ERROR_BUSY:
        case LIBUSB_ERROR_TIMEOUT:
        case LIBUSB_ERROR_OVERFLOW:
        case LIBUSB_ERROR_PIPE:
        case LIBUSB_ERROR_INTERRUPTED:
        case LIBUSB_ERROR_NO_MEM:
        case LIBUSB_ERROR_NOT_SUPPORTED:
            return code;  // the same numbers
        default:
            return code > 0 ? USB_SUCCESS : USB_ERROR_OTHER;
    }
}

uint64_t keyOf(libusb_device* device) {
    return (static_cast<uint64_t>(libusb_get_bus_number(device)) << 8) |
           libusb_get_device_address(device);
}

// One transfer's completion as seen by its waiting caller.
struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    bool completed = false;
    bool cancelledByCaller = false;
    bool closing = false;
};

// The callback holds its own reference, so the waiter may leave as soon as it sees the flag.
void LIBUSB_CALL transferDone(libusb_transfer* transfer) {
    auto* holder = static_cast<std::shared_ptr<Pending>*>(transfer->user_data);
    const std::shared_ptr<Pending> pending = *holder;
    delete holder;
    std::lock_guard<std::mutex> lock(pending->mutex);
    pending->completed = true;
    pending->done.notify_all();
}

class LibusbConnection : public UsbConnection {
  public:
    LibusbConnection(libusb_device_handle* handle) : handle_(handle) {}
    ~LibusbConnection() override { close(); }

    int claimInterface(uint8_t number) override {
        if (handle_ == nullptr)
            return USB_ERROR_NO_DEVICE;
        return fromLibusb(libusb_claim_interface(handle_, number));
    }
    int releaseInterface(uint8_t number) override {
        if (handle_ == nullptr)
            return USB_ERROR_NO_DEVICE;
        return fromLibusb(libusb_release_interface(handle_, number));
    }
    int interfaceEndpoints(uint8_t number, std::vector<uint8_t>& endpoints) override {
        if (handle_ == nullptr)
            return USB_ERROR_NO_DEVICE;
        libusb_config_descriptor* config = nullptr;
        const int result = libusb_get_active_config_descriptor(libusb_get_device(handle_), &config);
        if (result != LIBUSB_SUCCESS)
            return fromLibusb(result);
        int outcome = USB_ERROR_NOT_FOUND;
        if (number < config->bNumInterfaces && config->interface[number].num_altsetting > 0) {
            const libusb_interface_descriptor& alt = config->interface[number].altsetting[0];
            for (int i = 0; i < alt.bNumEndpoints; ++i)
                endpoints.push_back(alt.endpoint[i].bEndpointAddress);
            outcome = USB_SUCCESS;
        }
        libusb_free_config_descriptor(config);
        return outcome;
    }
    int controlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                        uint8_t* data, uint16_t length, uint32_t timeoutMs,
                        uint32_t& actual) override {
        std::vector<uint8_t> buffer(LIBUSB_CONTROL_SETUP_SIZE + length);
        libusb_fill_control_setup(buffer.data(), requestType, request, value, index, length);
        const bool toDevice = (requestType & 0x80) == 0;
        if (toDevice && length > 0)
            std::memcpy(buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, data, length);
        libusb_transfer* transfer = libusb_alloc_transfer(0);
        if (transfer == nullptr)
            return USB_ERROR_NO_MEM;
        auto pending = std::make_shared<Pending>();
        libusb_fill_control_transfer(transfer, handle_, buffer.data(), transferDone, nullptr,
                                     timeoutMs);
        const int result = run(transfer, pending, actual);
        if (result == USB_SUCCESS && !toDevice && actual > 0)
            std::memcpy(data, buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, actual);
        libusb_free_transfer(transfer);
        return result;
    }
    int bulkTransfer(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t timeoutMs,
                     uint32_t& actual) override {
        return dataTransfer(LIBUSB_TRANSFER_TYPE_BULK, endpoint, data, length, timeoutMs, actual);
    }
    int interruptTransfer(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t timeoutMs,
                          uint32_t& actual) override {
        return dataTransfer(LIBUSB_TRANSFER_TYPE_INTERRUPT, endpoint, data, length, timeoutMs,
                            actual);
    }
    int clearHalt(uint8_t endpoint) override {
        if (handle_ == nullptr)
            return USB_ERROR_NO_DEVICE;
        return fromLibusb(libusb_clear_halt(handle_, endpoint));
    }
    void cancelTransfers() override { cancelAll(false); }
    void close() override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (handle_ == nullptr)
            return;
        closing_ = true;
        lock.unlock();
        cancelAll(true);
        lock.lock();
        drained_.wait(lock, [&] { return inFlight_.empty(); });
        libusb_close(handle_);
        handle_ = nullptr;
    }

  private:
    int dataTransfer(uint8_t type, uint8_t endpoint, uint8_t* data, uint32_t length,
                     uint32_t timeoutMs, uint32_t& actual) {
        if (length > 0x7FFFFFFF)
            return USB_ERROR_INVALID_PARAM;
        libusb_transfer* transfer = libusb_alloc_transfer(0);
        if (transfer == nullptr)
            return USB_ERROR_NO_MEM;
        auto pending = std::make_shared<Pending>();
        libusb_fill_bulk_transfer(transfer, handle_, endpoint, data, static_cast<int>(length),
                                  transferDone, nullptr, timeoutMs);
        transfer->type = type;
        const int result = run(transfer, pending, actual);
        libusb_free_transfer(transfer);
        return result;
    }

    int run(libusb_transfer* transfer, const std::shared_ptr<Pending>& pending, uint32_t& actual) {
        actual = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (handle_ == nullptr || closing_)
                return USB_ERROR_NO_DEVICE;
            transfer->user_data = new std::shared_ptr<Pending>(pending);
            const int submitted = libusb_submit_transfer(transfer);
            if (submitted != LIBUSB_SUCCESS) {
                delete static_cast<std::shared_ptr<Pending>*>(transfer->user_data);
                return fromLibusb(submitted);
            }
            inFlight_[transfer] = pending;
        }
        {
            std::unique_lock<std::mutex> lock(pending->mutex);
            pending->done.wait(lock, [&] { return pending->completed; });
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            inFlight_.erase(transfer);
            drained_.notify_all();
        }
        actual = static_cast<uint32_t>(transfer->actual_length);
        switch (transfer->status) {
            case LIBUSB_TRANSFER_COMPLETED:
                return USB_SUCCESS;
            case LIBUSB_TRANSFER_TIMED_OUT:
                return USB_ERROR_TIMEOUT;
            case LIBUSB_TRANSFER_CANCELLED:
                return pending->closing ? USB_ERROR_NO_DEVICE : USB_ERROR_TIMEOUT;
            case LIBUSB_TRANSFER_STALL:
                return USB_ERROR_PIPE;
            case LIBUSB_TRANSFER_NO_DEVICE:
                return USB_ERROR_NO_DEVICE;
            case LIBUSB_TRANSFER_OVERFLOW:
                return USB_ERROR_OVERFLOW;
            default:
                return USB_ERROR_OTHER;
        }
    }

    void cancelAll(bool closing) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [transfer, pending] : inFlight_) {
            {
                std::lock_guard<std::mutex> pendingLock(pending->mutex);
                pending->cancelledByCaller = true;
                pending->closing = pending->closing || closing;
            }
            libusb_cancel_transfer(transfer);
        }
    }

    libusb_device_handle* handle_;
    std::mutex mutex_;
    std::condition_variable drained_;
    std::map<libusb_transfer*, std::shared_ptr<Pending>> inFlight_;
    bool closing_ = false;
};

}  // namespace

LibusbBackend::LibusbBackend() {
    initResult_ = libusb_init(&context_);
    if (initResult_ != LIBUSB_SUCCESS)
        context_ = nullptr;
}

LibusbBackend::~LibusbBackend() {
    stop_ = true;
    if (context_ != nullptr)
        libusb_interrupt_event_handler(context_);
    if (eventThread_.joinable())
        eventThread_.join();
    if (context_ != nullptr)
        libusb_exit(context_);
}

void LibusbBackend::startEvents() {
    std::lock_guard<std::mutex> lock(eventMutex_);
    if (!eventThread_.joinable())
        eventThread_ = std::thread([this] { eventLoop(); });
}

void LibusbBackend::eventLoop() {
    while (!stop_) {
        timeval tv{0, 100000};
        libusb_handle_events_timeout_completed(context_, &tv, nullptr);
    }
}

int LibusbBackend::listDevices(std::vector<UsbDeviceInfo>& devices) {
    devices.clear();
    if (context_ == nullptr)
        return fromLibusb(initResult_);
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context_, &list);
    if (count < 0)
        return fromLibusb(static_cast<int>(count));
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* device = list[i];
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS)
            continue;
        UsbDeviceInfo info;
        info.busNumber = libusb_get_bus_number(device);
        info.address = libusb_get_device_address(device);
        info.vendorId = descriptor.idVendor;
        info.productId = descriptor.idProduct;
        info.deviceClass = descriptor.bDeviceClass;
        info.deviceSubClass = descriptor.bDeviceSubClass;
        info.numConfigurations = descriptor.bNumConfigurations;
        info.serialStringIndex = descriptor.iSerialNumber;
        info.key = keyOf(device);
        uint8_t ports[7] = {};
        const int hops = libusb_get_port_numbers(device, ports, sizeof ports);
        info.locationId = static_cast<uint32_t>(info.busNumber) << 24;
        for (int h = 0; h < hops && h < 6; ++h)
            info.locationId |= static_cast<uint32_t>(ports[h] & 0x0F) << (20 - 4 * h);
        // Texts and the driver question need the device opened; a device this process may not
        // open is listed without them.
        libusb_device_handle* handle = nullptr;
        if (libusb_open(device, &handle) == LIBUSB_SUCCESS) {
            unsigned char text[256] = {};
            if (descriptor.iProduct != 0 && libusb_get_string_descriptor_ascii(
                                                handle, descriptor.iProduct, text, sizeof text) > 0)
                info.productName = reinterpret_cast<char*>(text);
            std::memset(text, 0, sizeof text);
            if (descriptor.iSerialNumber != 0 &&
                libusb_get_string_descriptor_ascii(handle, descriptor.iSerialNumber, text,
                                                   sizeof text) > 0)
                info.serialText = reinterpret_cast<char*>(text);
            info.ownedBySystemDriver = libusb_kernel_driver_active(handle, 0) == 1;
            libusb_close(handle);
        }
        devices.push_back(std::move(info));
    }
    libusb_free_device_list(list, 1);
    return USB_SUCCESS;
}

int LibusbBackend::open(const UsbDeviceInfo& device, std::unique_ptr<UsbConnection>& connection) {
    if (context_ == nullptr)
        return fromLibusb(initResult_);
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context_, &list);
    if (count < 0)
        return fromLibusb(static_cast<int>(count));
    int result = USB_ERROR_NO_DEVICE;
    for (ssize_t i = 0; i < count; ++i) {
        if (keyOf(list[i]) != device.key)
            continue;
        libusb_device_handle* handle = nullptr;
        result = fromLibusb(libusb_open(list[i], &handle));
        if (result == USB_SUCCESS) {
            startEvents();
            connection = std::make_unique<LibusbConnection>(handle);
        }
        break;
    }
    libusb_free_device_list(list, 1);
    return result;
}

namespace {
UsbBackend* installed = nullptr;
}

UsbBackend& UsbBackend::current() {
    if (installed != nullptr)
        return *installed;
    static LibusbBackend real;
    return real;
}

void UsbBackend::install(UsbBackend* backend) {
    installed = backend;
}

}  // namespace platform::usb
