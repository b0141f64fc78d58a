#include "VLConnector/firmware/VLFirmwareServiceRegistration.h"

#include "VLConnector/btle/transport/VLBTLEServiceProcessorRegistry.h"
#include "VLConnector/firmware/VLBTLEFirmwareUpdateService.h"

void VLRegisterFirmwareServiceProcessor(std::function<bool()> connectionControlDisabled) {
    VLBTLEFirmwareUpdateService::setConnectionControlDisabledQuery(
        std::move(connectionControlDisabled));
    VLBTLEServiceProcessorRegistry::registerProcessor(
        0xEE01, [] { return std::make_shared<VLBTLEFirmwareUpdateService>(); });
}
