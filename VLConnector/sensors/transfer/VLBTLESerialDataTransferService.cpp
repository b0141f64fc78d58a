#include "VLConnector/sensors/transfer/VLBTLESerialDataTransferService.h"

#include <mutex>

#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/btle/transport/VLBTLEServiceProcessorRegistry.h"

VLBTLESerialDataTransferService::VLBTLESerialDataTransferService() {
    setSensorType(VL_SENSORTYPE_NONE);
}

void VLBTLESerialDataTransferService::registerProcessor() {
    static std::once_flag once;
    std::call_once(once, [] {
        VLBTLEServiceProcessorRegistry::registerProcessor(
            kServiceNumber, [] { return std::make_shared<VLBTLESerialDataTransferService>(); });
    });
}

bool VLBTLESerialDataTransferService::startUpdatingForService(
    const std::shared_ptr<platform::ble::Service>& service, const PeripheralPtr& peripheral) {
    bool started = VLBTLEServiceProcessor::startUpdatingForService(service, peripheral);
    if (!started || !service || VLUUIDServices::shortUUID(service->uuid()) != kServiceNumber ||
        VLUUIDServices::baseUUIDType(service->uuid()) != VLBaseUUIDTypeVorla)
        return started;
    link_.setTransport(std::dynamic_pointer_cast<VLSerialTransferTransport>(shared_from_this()));
    for (const auto& characteristic : service->characteristics()) {
        if (VLUUIDServices::shortUUID(characteristic->uuid()) !=
            VLVorlaSerialTransferControlPointCh::kCharacteristicNumber)
            continue;
        auto cp =
            VLCharacteristicDecoder::initWithCharacteristic<VLVorlaSerialTransferControlPointCh>(
                characteristic, peripheral, VLCharacteristicUpdateTypeNotify);
        std::optional<std::string> uuid;
        if (auto delegate = serviceDelegate())
            uuid = delegate->btleServiceWantsDeviceUUIDString(*this);
        link_.bindControlPoint(cp, uuid);
    }
    return started;
}

void VLBTLESerialDataTransferService::peripheralDidUpdateValueForCharacteristic(
    const PeripheralPtr& peripheral, const CharacteristicPtr& characteristic, const Error* error) {
    auto cp = link_.controlPoint();
    if (!error && cp && cp->characteristic() == characteristic)
        link_.didUpdateControlPointValue(true);
    VLBTLEServiceProcessor::peripheralDidUpdateValueForCharacteristic(peripheral, characteristic,
                                                                      error);
}

void VLBTLESerialDataTransferService::peripheralDidWriteValueForCharacteristic(
    const PeripheralPtr& peripheral, const CharacteristicPtr& characteristic, const Error* error) {
    VLBTLEServiceProcessor::peripheralDidWriteValueForCharacteristic(peripheral, characteristic,
                                                                     error);
    auto cp = link_.controlPoint();
    if (cp && characteristic && cp->characteristic() == characteristic)
        link_.didWriteControlPoint(error);
}

void VLBTLESerialDataTransferService::peripheralDidUpdateNotificationStateForCharacteristic(
    const PeripheralPtr& peripheral, const CharacteristicPtr& characteristic, const Error* error) {
    VLBTLEServiceProcessor::peripheralDidUpdateNotificationStateForCharacteristic(
        peripheral, characteristic, error);
    auto cp = link_.controlPoint();
    if (!error && cp && cp->characteristic() == characteristic && characteristic->isNotifying())
        link_.requestBridgeVersion();
}

void VLBTLESerialDataTransferService::reset() {
    VLBTLEServiceProcessor::reset();
    if (auto cp = link_.controlPoint())
        cp->resetUsingLock();
}
