#include "VLConnector/sensors/VLBTLEDeviceInfoService.h"

#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/core/VLAPIDebugLog.h"

namespace {

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUTF8(const std::vector<uint8_t>& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        uint8_t b = bytes[i];
        size_t extra;
        uint32_t cp;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        if (i + extra >= bytes.size())
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (bytes[i + k] & 0x3F);
        }
        static const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

std::optional<std::string> utf8String(const std::vector<uint8_t>& bytes) {
    if (!isValidUTF8(bytes))
        return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

VLBTLEDeviceInfoService::VLBTLEDeviceInfoService() {
    setSensorType(VL_SENSORTYPE_NONE);
}

bool VLBTLEDeviceInfoService::startUpdatingForService(
    const std::shared_ptr<platform::ble::Service>& service, const PeripheralPtr& peripheral) {
    bool started = VLBTLEServiceProcessor::startUpdatingForService(service, peripheral);
    if (started && service)
        for (const auto& c : service->characteristics())
            peripheral->readValue(c);
    return started;
}

void VLBTLEDeviceInfoService::peripheralDidUpdateValueForCharacteristic(
    const PeripheralPtr& peripheral, const CharacteristicPtr& characteristic, const Error* error) {
    VLBTLEServiceProcessor::peripheralDidUpdateValueForCharacteristic(peripheral, characteristic,
                                                                      error);
    if (error || !characteristic)
        return;
    auto value = characteristic->value().value_or(std::vector<uint8_t>{});
    uint16_t number = VLUUIDServices::shortUUID(characteristic->uuid());
    std::lock_guard<std::mutex> lock(mutex_);
    switch (number) {
        case 0x2A23:
            // Eight bytes, little-endian; a shorter value is not a system id and changes nothing.
            if (value.size() < 8) {
                VL_DEBUG_LOG("System ID of %zu bytes ignored", value.size());
                break;
            }
            ullSystemId_ = 0;
            for (int k = 7; k >= 0; --k)
                ullSystemId_ = (ullSystemId_ << 8) | value[static_cast<size_t>(k)];
            break;
        case 0x2A24:
            modelNumber_ = utf8String(value);
            break;
        case 0x2A25:
            serialNumber_ = utf8String(value);
            break;
        case 0x2A27:
            hardwareRevision_ = utf8String(value);
            break;
        case 0x2A28:
            softwareRevision_ = utf8String(value);
            break;
        case 0x2A29:
            manufacturerName_ = utf8String(value);
            break;
        case 0x2A26: {
            auto text = utf8String(value);
            if (text) {
                auto first = text->find_first_not_of('\0');
                auto last = text->find_last_not_of('\0');
                *text = first == std::string::npos ? std::string()
                                                   : text->substr(first, last - first + 1);
            }
            firmwareRevision_ = text;
            break;
        }
        default:
            break;
    }
}

void VLBTLEDeviceInfoService::configureCommonData(VLBTLECommonData& commonData) {
    std::lock_guard<std::mutex> lock(mutex_);
    commonData.setManufacturerName(manufacturerName_);
    commonData.setModelNumber(modelNumber_);
    commonData.setSerialNumber(serialNumber_);
    commonData.setHardwareRevision(hardwareRevision_);
    commonData.setFirmwareRevision(firmwareRevision_);
    commonData.setSoftwareRevision(softwareRevision_);
    commonData.setSystemId(ullSystemId_);
}

#define VL_LOCKED_GETTER(type, name)              \
    type VLBTLEDeviceInfoService::name() const {  \
        std::lock_guard<std::mutex> lock(mutex_); \
        return name##_;                           \
    }

VL_LOCKED_GETTER(VLBTLEDeviceInfoService::OptionalString, manufacturerName)
VL_LOCKED_GETTER(VLBTLEDeviceInfoService::OptionalString, modelNumber)
VL_LOCKED_GETTER(VLBTLEDeviceInfoService::OptionalString, serialNumber)
VL_LOCKED_GETTER(VLBTLEDeviceInfoService::OptionalString, hardwareRevision)
VL_LOCKED_GETTER(VLBTLEDeviceInfoService::OptionalString, firmwareRevision)
VL_LOCKED_GETTER(VLBTLEDeviceInfoService::OptionalString, softwareRevision)
VL_LOCKED_GETTER(uint64_t, ullSystemId)

#undef VL_LOCKED_GETTER
