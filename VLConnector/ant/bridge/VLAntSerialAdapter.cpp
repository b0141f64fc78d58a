#include "VLConnector/ant/bridge/VLAntSerialAdapter.h"

#include "VLConnector/ant/bridge/VLAntBridgeWireFormat.h"
#include "VLConnector/core/VLAPIUtilities.h"
#include "ant_lib/vorla/VLSerial.h"
#include "platform/runtime/DispatchQueue.h"

bool VLAntSerialShim::WriteBytes(const void* data, uint16_t size) {
    adapter_->marshalAntMessageForTransmit(static_cast<const uint8_t*>(data), size);
    return true;
}

VLAntSerialAdapter::VLAntSerialAdapter(VLAntSerialAdapterDelegate* delegate)
    : delegate_(delegate),
      transmitQueue_(platform::DispatchQueue::create(kTransmitThreadName)),
      receiveQueue_(platform::DispatchQueue::create(kReceiveThreadName)) {}

std::shared_ptr<VLAntSerialAdapter> VLAntSerialAdapter::initWithDelegate(
    VLAntSerialAdapterDelegate* delegate) {
    std::shared_ptr<VLAntSerialAdapter> adapter(new VLAntSerialAdapter(delegate));
    adapter->pclSerialObject_ = std::make_unique<VLSerial>();
    adapter->pclSerialShim_ =
        std::make_unique<VLAntSerialShim>(adapter.get(), VLAPIUtilities::deviceSerialNumber());
    adapter->pclSerialObject_->Init(adapter->pclSerialShim_.get());
    auto lib = VLANTLib::initWithResponseDelegate(adapter.get(), adapter->pclSerialObject_.get());
    if (!lib) {
        adapter->close();
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(adapter->mutex_);
    adapter->antLib_ = std::move(lib);
    return adapter;
}

VLAntSerialAdapter::~VLAntSerialAdapter() {
    close();
}

std::shared_ptr<VLANTLib> VLAntSerialAdapter::antLib() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return antLib_;
}

VLAntSerialAdapterDelegate* VLAntSerialAdapter::currentDelegate() {
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_;
}

bool VLAntSerialAdapter::forwardMessageToAntLib(const uint8_t* frame, uint8_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pclSerialShim_ || !frame)
        return false;
    pclSerialShim_->LoadMessage(frame, length);
    return true;
}

void VLAntSerialAdapter::close() {
    std::shared_ptr<VLANTLib> lib;
    std::unique_ptr<VLSerial> serial;
    std::unique_ptr<VLAntSerialShim> shim;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_)
            return;
        closed_ = true;
        delegate_ = nullptr;
        lib = std::move(antLib_);
        serial = std::move(pclSerialObject_);
        shim = std::move(pclSerialShim_);
    }
    // The face stops the message thread, the port its receive thread; only then may the shim
    // they read go.
    if (lib)
        lib->Close();
    lib.reset();
    serial.reset();
    shim.reset();
}

void VLAntSerialAdapter::marshalAntMessageForTransmit(const uint8_t* frame, uint16_t size) {
    auto message = VLAntBridgeWire::transmitForm(std::span<const uint8_t>(frame, size));
    if (!message)
        return;
    std::weak_ptr<VLAntSerialAdapter> weak = weak_from_this();
    transmitQueue_->async([weak, message = std::move(*message)] {
        if (auto self = weak.lock())
            if (auto* d = self->currentDelegate())
                d->antSerialAdapterDidReceiveMessageForTransmission(*self, message);
    });
}

void VLAntSerialAdapter::didReceiveResponse(uint8_t channel, uint8_t messageCode,
                                            const uint8_t* responseBuffer) {
    (void)channel;
    if (messageCode == kCapabilitiesMessageId && responseBuffer) {
        if (auto lib = antLib())
            lib->assignChannelEventFunctions(responseBuffer[0], this);
    }
    VLAntMessageBuffer copy;
    {
        std::lock_guard<std::mutex> lock(theResponseLock_);
        responseBuffer_ = VLAntMakeMessageBuffer(messageCode, responseBuffer);
        copy = responseBuffer_;
    }
    std::weak_ptr<VLAntSerialAdapter> weak = weak_from_this();
    receiveQueue_->async([weak, copy] {
        if (auto self = weak.lock())
            if (auto* d = self->currentDelegate())
                d->antSerialAdapterDidReceiveResponseFromAntLib(*self, copy);
    });
}

void VLAntSerialAdapter::didReceiveChannelEvent(uint8_t channel, uint8_t messageCode,
                                                const uint8_t* rxBuffer) {
    VLAntMessageBuffer copy;
    {
        std::lock_guard<std::mutex> lock(theEventLock_);
        eventBuffer_ = VLAntMakeMessageBuffer(messageCode, rxBuffer);
        copy = eventBuffer_;
    }
    std::weak_ptr<VLAntSerialAdapter> weak = weak_from_this();
    receiveQueue_->async([weak, copy, messageCode, channel] {
        if (auto self = weak.lock())
            if (auto* d = self->currentDelegate())
                d->antSerialAdapterDidReceiveChannelEventFromAntLib(*self, messageCode, channel,
                                                                    copy);
    });
}
