#pragma once
// Base of everything that handles one GATT service of a connected device. The device object
// calls it with the peripheral events of its service and pulls data snapshots through it; the
// processor creates its characteristic decoders and builds snapshots from them.
//
// Subclasses build snapshots in getData(). Under getDataUsingLock() a decoder whose lock could
// not be taken within 1.0 s must be left out: ask isDecoderReadable() before copying its fields.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "VLConnector/btle/VLBTLEServiceDelegate.h"
#include "VLConnector/btle/VLCharacteristicDecoder.h"
#include "VLConnector/btle/VLControlPointDecoder.h"
#include "VLConnector/core/VLSensorTypes.h"
#include "VLConnector/sensordata/VLSensorData.h"
#include "platform/ble/Peripheral.h"

class VLBTLEServiceProcessor : public std::enable_shared_from_this<VLBTLEServiceProcessor> {
  public:
    using PeripheralPtr = std::shared_ptr<platform::ble::Peripheral>;
    using CharacteristicPtr = std::shared_ptr<platform::ble::Characteristic>;
    using Error = platform::ble::Error;

    VLBTLEServiceProcessor() = default;
    virtual ~VLBTLEServiceProcessor() = default;
    VLBTLEServiceProcessor(const VLBTLEServiceProcessor&) = delete;
    VLBTLEServiceProcessor& operator=(const VLBTLEServiceProcessor&) = delete;

    // Peripheral events of this service (the base does nothing unless stated).
    virtual void peripheralDidUpdateRSSI(const PeripheralPtr& peripheral, const Error* error) {}
    virtual void peripheralDidDiscoverCharacteristicsForService(
        const PeripheralPtr& peripheral, const std::shared_ptr<platform::ble::Service>& service,
        const Error* error) {}
    // Base: the connection-process check for a value update.
    virtual void peripheralDidUpdateValueForCharacteristic(const PeripheralPtr& peripheral,
                                                           const CharacteristicPtr& characteristic,
                                                           const Error* error);
    // Base: a control point this service made (rememberControlPoint()) bound to the
    // characteristic takes the result of its write (an error refuses the request it was of).
    virtual void peripheralDidWriteValueForCharacteristic(const PeripheralPtr& peripheral,
                                                          const CharacteristicPtr& characteristic,
                                                          const Error* error);
    // Base: the connection-process check for a notification-state change.
    virtual void peripheralDidUpdateNotificationStateForCharacteristic(
        const PeripheralPtr& peripheral, const CharacteristicPtr& characteristic,
        const Error* error);
    virtual void peripheralDidDiscoverDescriptorsForCharacteristic(
        const PeripheralPtr& peripheral, const CharacteristicPtr& characteristic,
        const Error* error) {}
    virtual void peripheralDidUpdateValueForDescriptor(
        const PeripheralPtr& peripheral, const std::shared_ptr<platform::ble::Descriptor>& d,
        const Error* error) {}
    virtual void peripheralDidWriteValueForDescriptor(
        const PeripheralPtr& peripheral, const std::shared_ptr<platform::ble::Descriptor>& d,
        const Error* error) {}

    // Releases the service delegate (breaks the device <-> processor cycle).
    virtual void prepareForDelete();
    virtual void configureCommonData(VLBTLECommonData& commonData) {}
    virtual std::shared_ptr<VLSensorData> getData() { return nullptr; }
    virtual std::shared_ptr<VLSensorData> getRawData() { return nullptr; }
    virtual void peripheralConnectionInterrupted() {}
    // Keeps the peripheral; YES when there is one.
    virtual bool startUpdatingForService(const std::shared_ptr<platform::ble::Service>& service,
                                         const PeripheralPtr& peripheral);
    virtual void reset() {}
    // The measured values and totals only, to start them again: what a control point was asked
    // stays asked. Base: reset.
    virtual void resetSensorData() { reset(); }
    virtual void clearObsoletePeripheral();
    // The link went down (interrupted, or let go of): each control point this service made
    // ends what it will write no more (VLControlPointDecoder::linkDropped()).
    void linkDropped();
    // Base: done at the first value update.
    virtual bool isConnectionProcessDoneNowBecauseCharacteristic(
        const CharacteristicPtr& characteristic, bool didValueUpdate,
        bool didUpdateNotificationState, const Error* error);

    // Registers a decoder whose values form the snapshot.
    void addDataCharacteristic(std::shared_ptr<VLCharacteristicDecoder> decoder);
    // Takes each registered decoder's lock in registration order (1.0 s each); the ones taken
    // are remembered for unlockDataCharacteristics().
    void lockDataCharacterisitcs();
    void unlockDataCharacteristics();
    // The snapshot built under the decoder locks.
    std::shared_ptr<VLSensorData> getDataUsingLock();
    std::shared_ptr<VLSensorData> getRawDataUsingLock();

    std::shared_ptr<VLBTLEServiceDelegate> serviceDelegate() const;
    void setServiceDelegate(std::shared_ptr<VLBTLEServiceDelegate> delegate);
    PeripheralPtr btlePeripheral() const;
    VLSensorType sensorType() const { return sensorType_; }
    bool hasData() const { return hasData_; }
    double lastMessageTime() const { return lastMessageTime_; }
    // Whether this service has done its part of the connection process; the device object asks
    // its primary processor. Base: once done, done (a processor with its own process, such as
    // the display service's confirmation after every reconnection, answers for itself).
    virtual bool isConnectionProcessDone() const { return isConnectionProcessDone_; }
    std::vector<std::shared_ptr<VLCharacteristicDecoder>> dataCharacteristics() const;
    // The connection has ended (not a relink, whose control points take the requests over):
    // every request still kept by this service's control points ends unsent, each told once
    // through its control point's requestDidEndUnanswered on the main thread, and later ones are
    // refused. Call it while the service's delegates are still set.
    void endControlPointRequests();
    // The first half of that, for an owner that has other ends of its own to tell first: from
    // now on every control point of this service refuses a new request.
    void refuseControlPointRequests();

  protected:
    // The base's start; then, when it started and `service` is the one with this 16-bit number,
    // `bind` for each of its characteristics with the characteristic's 16-bit number. What the
    // base's start answers.
    bool startBindingCharacteristics(
        const std::shared_ptr<platform::ble::Service>& service, const PeripheralPtr& peripheral,
        uint16_t serviceNumber,
        const std::function<void(const CharacteristicPtr&, uint16_t number)>& bind);
    // Creates a decoder of type T on the characteristic and stores it in `slot` under `mutex`
    // (the processor's own lock over its decoder fields). A control point is remembered, so that
    // its requests end with the connection (endControlPointRequests()).
    template <class T>
    std::shared_ptr<T> bindDecoder(std::shared_ptr<T>& slot, std::mutex& mutex,
                                   const CharacteristicPtr& characteristic,
                                   const PeripheralPtr& peripheral, int32_t updateType) {
        auto decoder = VLCharacteristicDecoder::initWithCharacteristic<T>(characteristic,
                                                                          peripheral, updateType);
        std::shared_ptr<T> previous;
        {
            std::lock_guard<std::mutex> lock(mutex);
            previous = std::exchange(slot, decoder);
        }
        // A control point made anew on a new link goes on with the requests the old one kept
        // (the link may have taken a request or its answer with it).
        if constexpr (std::is_base_of_v<VLControlPointDecoder, T>) {
            if (previous && decoder)
                decoder->takeOverCommandTransmit(*previous);
            if (decoder)
                rememberControlPoint(decoder);
        }
        return decoder;
    }

    // A control point this service made (bindDecoder does it for those it makes): its requests
    // end with the connection (endControlPointRequests()).
    void rememberControlPoint(const std::shared_ptr<VLControlPointDecoder>& controlPoint);

    // Whether the characteristic is the one with this 16-bit number.
    static bool isCharacteristic(const CharacteristicPtr& characteristic, uint16_t number);
    // Whether the decoder is bound to the characteristic.
    template <class T>
    static bool owns(const std::shared_ptr<T>& decoder, const CharacteristicPtr& characteristic) {
        return decoder && decoder->characteristic() == characteristic;
    }

    // False while a locked snapshot is built and this decoder's lock could not be taken.
    bool isDecoderReadable(const VLCharacteristicDecoder* decoder) const;

    void setSensorType(VLSensorType type) { sensorType_ = type; }
    void setHasData(bool v) { hasData_ = v; }
    void setLastMessageTime(double t) { lastMessageTime_ = t; }

  private:
    void connectionProcessCheck(const CharacteristicPtr& characteristic, bool valueUpdate,
                                bool notificationUpdate, const Error* error);
    std::shared_ptr<VLSensorData> snapshotUsingLock(bool raw);

    mutable std::mutex mutex_;  // guards the delegate and the peripheral
    std::shared_ptr<VLBTLEServiceDelegate> serviceDelegate_;
    PeripheralPtr btlePeripheral_;
    VLSensorType sensorType_ = VL_SENSORTYPE_NONE;
    std::atomic<bool> hasData_{false};
    std::atomic<double> lastMessageTime_{0};
    std::atomic<bool> isConnectionProcessDone_{false};

    // The control points bound here that still live (taken under controlPointsMutex_).
    std::vector<std::shared_ptr<VLControlPointDecoder>> liveControlPoints();
    // The control points made by bindDecoder (the latest of each slot holds the requests).
    std::mutex controlPointsMutex_;
    std::vector<std::weak_ptr<VLControlPointDecoder>> controlPoints_;

    mutable std::mutex dataCharacteristicsMutex_;
    std::vector<std::shared_ptr<VLCharacteristicDecoder>> dataCharacteristics_;

    // One snapshot at a time; the decoders it holds locked.
    std::mutex snapshotMutex_;
    bool snapshotInProgress_ = false;
    std::vector<std::shared_ptr<VLCharacteristicDecoder>> lockedForSnapshot_;
};
