#include "VLConnector/btle/transport/VLBTLEDevice.h"

#include <algorithm>

#include "VLConnector/btle/VLBTLEService.h"
#include "VLConnector/btle/VLBTLEServiceProcessor.h"
#include "VLConnector/btle/VLCentralManagerShims.h"
#include "VLConnector/btle/transport/VLBTLEServiceProcessorRegistry.h"
#include "VLConnector/connections/VLSensorConnection.h"
#include "VLConnector/core/VLAPIDebugLog.h"
#include "VLConnector/sensordata/VLSensorData.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/text/SafeField.h"

namespace {

std::mutex resolverMutex;
VLBTLEDevice::SubTypeResolver& resolver() {
    static VLBTLEDevice::SubTypeResolver r;
    return r;
}

// The 16-bit number of a catalogue service string; 0 when the string is not the catalogue's
// form of its number (Casio, MIO and Nordic services, foreign UUIDs).
uint16_t serviceNumberOf(const std::string& uuidString) {
    auto uuid = VLUUID::fromString(uuidString);
    if (!uuid)
        return 0;
    uint16_t number = VLUUIDServices::shortUUID(*uuid);
    auto catalogue = VLUUID::fromString(VLUUIDServices::stringFromServiceEnum(number));
    if (!catalogue || !(*catalogue == *uuid))
        return 0;
    return number;
}

// Services that share one processor with their sisters.
std::vector<uint16_t> sharingServices(uint16_t number) {
    switch (number) {
        case 0x1900:
            return {0x1818};
        case 0x1802:
            return {0x1803, 0x1804};
        case 0x1803:
            return {0x1802, 0x1804};
        case 0x1804:
            return {0x1802, 0x1803};
        default:
            return {};
    }
}

bool isBTLESensorType(VLSensorType type) {
    switch (type) {
        case 0x1:
        case 0x8:
        case 0x10:
        case 0x20:
        case 0x40:
        case 0x2000:
        case 0x4000:
        case 0x8000:
        case 0x10000:
        case 0x800000:
        case 0x8000000:
            return true;
        default:
            return false;
    }
}

}  // namespace

VLBTLEDevice::VLBTLEDevice() = default;
VLBTLEDevice::~VLBTLEDevice() = default;

void VLBTLEDevice::setSubTypeResolver(SubTypeResolver r) {
    std::lock_guard<std::mutex> lock(resolverMutex);
    resolver() = std::move(r);
}

VLSensorSubType VLBTLEDevice::sensorSubTypeFromDeviceName(const std::optional<std::string>& name) {
    SubTypeResolver r;
    {
        std::lock_guard<std::mutex> lock(resolverMutex);
        r = resolver();
    }
    return r ? r(name) : VL_SENSOR_SUBTYPE_NONE;
}

uint16_t VLBTLEDevice::primaryServiceNumber(VLSensorType type, VLSensorSubType subType) {
    // A Casio watch shows its display through a service of its own.
    if (type == VL_SENSORTYPE_DISPLAY && subType == VL_SENSOR_SUBTYPE_CASIO)
        return 0x000D;
    return VLSensorConnection::serviceNumberForSensorType(type);
}

std::shared_ptr<VLBTLEDevice> VLBTLEDevice::sensorForSensorType(
    VLSensorType sensorType, const PeripheralPtr& peripheral,
    std::weak_ptr<VLBTLEDeviceDelegate> deviceDelegate) {
    if (!isBTLESensorType(sensorType))
        return nullptr;
    auto name = peripheral ? peripheral->name() : std::nullopt;
    auto device = initWithSensorType(sensorType, sensorSubTypeFromDeviceName(name));
    device->setDeviceDelegate(std::move(deviceDelegate));
    return device;
}

std::shared_ptr<VLBTLEDevice> VLBTLEDevice::initWithSensorType(VLSensorType type,
                                                               VLSensorSubType subType) {
    auto device = std::make_shared<VLBTLEDevice>();
    device->prepareWithSensorType(type, subType);
    return device;
}

void VLBTLEDevice::prepareWithSensorType(VLSensorType type, VLSensorSubType subType) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        setSensorType(type);
        setSensorSubType(subType);
        subType_ = subType;
    }
    uint16_t primary = primaryServiceNumber(type, subType);
    if (!primary)
        return;
    std::string key = primary == 0x000D ? VLUUIDServices::stringFromCasioServiceEnum(primary)
                                        : VLUUIDServices::stringFromServiceEnum(primary);
    auto processor = addServiceProcessorForServiceUUID(key);
    if (auto partner = std::dynamic_pointer_cast<VLBTLEFirmwareServicePartner>(processor))
        partner->takeDeviceSensorSubType(subType);  // also when re-prepared for a new match
    std::lock_guard<std::mutex> lock(mutex_);
    primaryDataService_ = processor;
}

void VLBTLEDevice::prepareSensorForSensorType(VLSensorType type, const PeripheralPtr& peripheral,
                                              std::weak_ptr<VLBTLEDeviceDelegate> deviceDelegate) {
    auto name = peripheral ? peripheral->name() : std::nullopt;
    prepareWithSensorType(type, sensorSubTypeFromDeviceName(name));
    setDeviceDelegate(std::move(deviceDelegate));
}

// ---- processors ----

std::shared_ptr<VLBTLEServiceProcessor> VLBTLEDevice::addServiceProcessorForServiceUUID(
    const std::string& uuidString) {
    std::shared_ptr<VLBTLEServiceProcessor> processor;
    std::shared_ptr<VLBTLEFirmwareServicePartner> partner;
    std::shared_ptr<VLBTLEServiceProcessor> firmware;
    bool newPartner = false;
    VLSensorSubType subType = VL_SENSOR_SUBTYPE_NONE;
    const uint16_t number = serviceNumberOf(uuidString);
    auto sisterProcessor = [&]() -> std::shared_ptr<VLBTLEServiceProcessor> {
        for (uint16_t sister : sharingServices(number)) {
            auto it = serviceProcessors_.find(VLUUIDServices::stringFromServiceEnum(sister));
            if (it != serviceProcessors_.end())
                return it->second;
        }
        return nullptr;
    };
    bool needed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = serviceProcessors_.find(uuidString);
        if (found != serviceProcessors_.end())
            return found->second;
        if (!number)
            return nullptr;
        needed = !sisterProcessor();
    }
    // A new processor is made and handed this device with no lock held.
    std::shared_ptr<VLBTLEServiceProcessor> made;
    if (needed) {
        made = VLBTLEServiceProcessorRegistry::makeProcessor(number);
        if (made)
            made->setServiceDelegate(shared_from_this());
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = serviceProcessors_.find(uuidString);
        if (found != serviceProcessors_.end())
            return found->second;  // added meanwhile
        processor = sisterProcessor();
        bool created = false;
        if (!processor) {
            if (!made)
                return nullptr;
            processor = made;
            created = true;
        }
        serviceProcessors_[uuidString] = processor;
        if (number == 0x180A)
            deviceInfoService_ = processor;
        else if (number == 0x180F)
            batteryService_ = processor;
        else if (number == 0xEE01)
            firmwareUpdateService_ = processor;
        // The display service (0xEE02) confirms its connection over the firmware service's
        // connection control point (0xEE01): the two are linked whichever came first.
        if (created && number == 0xEE02) {
            partner = std::dynamic_pointer_cast<VLBTLEFirmwareServicePartner>(processor);
            newPartner = partner != nullptr;
            subType = sensorSubType();
        } else if (created && number == 0xEE01) {
            auto it = serviceProcessors_.find(VLUUIDServices::stringFromServiceEnum(0xEE02));
            if (it != serviceProcessors_.end())
                partner = std::dynamic_pointer_cast<VLBTLEFirmwareServicePartner>(it->second);
        }
        firmware = firmwareUpdateService_;
    }
    if (newPartner)
        partner->takeDeviceSensorSubType(subType);
    if (partner && firmware)
        partner->linkFirmwareServiceProcessor(firmware);
    return processor;
}

std::shared_ptr<VLBTLEServiceProcessor> VLBTLEDevice::serviceProcessorForServiceUUID(
    const std::string& uuidString) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = serviceProcessors_.find(uuidString);
    return it == serviceProcessors_.end() ? nullptr : it->second;
}

std::shared_ptr<VLBTLEServiceProcessor> VLBTLEDevice::serviceProcessorForService(
    const ServicePtr& service) {
    if (!service)
        return nullptr;
    return serviceProcessorForServiceUUID(VLUUIDServices::theString(service->uuid()));
}

std::shared_ptr<VLBTLEServiceProcessor> VLBTLEDevice::serviceProcessorForServiceNumber(
    uint16_t serviceNumber) {
    return serviceProcessorForServiceUUID(VLUUIDServices::stringFromServiceEnum(serviceNumber));
}

std::shared_ptr<VLBTLEServiceProcessor> VLBTLEDevice::processorForCharacteristic(
    const CharacteristicPtr& characteristic) const {
    if (!characteristic)
        return nullptr;
    auto service = characteristic->service();
    if (!service)
        return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = serviceProcessors_.find(VLUUIDServices::theString(service->uuid()));
    return it == serviceProcessors_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<VLBTLEServiceProcessor>> VLBTLEDevice::allProcessors() const {
    std::vector<std::shared_ptr<VLBTLEServiceProcessor>> out;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [key, processor] : serviceProcessors_)
        if (std::find(out.begin(), out.end(), processor) == out.end())
            out.push_back(processor);
    return out;
}

VLBTLEDevice::CharacteristicPtr VLBTLEDevice::retrieveCharacteristic(
    uint16_t number, const std::vector<CharacteristicPtr>& characteristics) {
    for (const auto& c : characteristics)
        if (c && VLUUIDServices::shortUUID(c->uuid()) == number)
            return c;
    return nullptr;
}

std::shared_ptr<VLBTLEFirmwareServiceLink> VLBTLEDevice::firmwareLink() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::dynamic_pointer_cast<VLBTLEFirmwareServiceLink>(firmwareUpdateService_);
}

std::shared_ptr<VLBTLEDeviceInfoProvider> VLBTLEDevice::deviceInfoProvider() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::dynamic_pointer_cast<VLBTLEDeviceInfoProvider>(deviceInfoService_);
}

// ---- configuration ----

bool VLBTLEDevice::configurePeripheral(const PeripheralPtr& peripheral) {
    clearCharacteristicProcessors();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        btlePeripheral_ = peripheral;
    }
    if (peripheral)
        peripheral->readRSSI();

    auto info = VLBTLEService::allServiceUUIDInfoForSensorType(sensorType());
    std::set<VLUUID> wanted;
    {
        std::lock_guard<std::mutex> lock(configureMutex_);
        uuidsForServicesToBeConfigured_ = info.serviceUUIDs();
        wanted = uuidsForServicesToBeConfigured_;
    }
    auto services = peripheral ? peripheral->services() : std::vector<ServicePtr>{};
    std::set<VLUUID> discovered;
    for (const auto& s : services)
        discovered.insert(s->uuid());
    bool match = info.doServiceUUIDsMatch(discovered);
    if (!match)
        return false;
    for (const auto& uuid : wanted) {
        auto it = std::find_if(services.begin(), services.end(),
                               [&](const ServicePtr& s) { return s->uuid() == uuid; });
        if (it == services.end())
            continue;
        addServiceProcessorForServiceUUID(VLUUIDServices::theString((*it)->uuid()));
        if (startUpdatingForService(*it)) {
            std::lock_guard<std::mutex> lock(configureMutex_);
            uuidsForServicesToBeConfigured_.erase(uuid);
        }
    }
    return true;
}

bool VLBTLEDevice::startUpdatingForService(const ServicePtr& service) {
    auto peripheral = btlePeripheral();
    if (!peripheral || !service)
        return false;
    uint16_t number = VLUUIDServices::shortUUID(service->uuid());
    bool result;
    if (auto processor = serviceProcessorForService(service)) {
        result = processor->startUpdatingForService(service, peripheral);
    } else if (number == 0x1801 &&
               VLUUIDServices::baseUUIDType(service->uuid()) == VLBaseUUIDTypeBluetooth) {
        result = true;
    } else if (number == 0x1800 &&
               VLUUIDServices::baseUUIDType(service->uuid()) == VLBaseUUIDTypeBluetooth) {
        for (const auto& c : service->characteristics())
            peripheral->readValue(c);
        result = true;
    } else {
        result = false;
    }
    uint16_t catalogueNumber = serviceNumberOf(VLUUIDServices::theString(service->uuid()));
    if (catalogueNumber == 0xEE01 || catalogueNumber == 0xEE03)
        if (auto d = deviceDelegate())
            d->btleDeviceDidDiscoverBaseService(catalogueNumber);
    return result;
}

// ---- peripheral events ----

bool VLBTLEDevice::isOwnPeripheral(const PeripheralPtr& peripheral, const char* what) const {
    auto own = btlePeripheral();
    if (own && own == peripheral)
        return true;
    VL_DEBUG_LOG("%s", what);
    return false;
}

void VLBTLEDevice::peripheralDidDiscoverServices(const PeripheralPtr& peripheral, const Error*) {
    isOwnPeripheral(peripheral, "  - INVOKED FROM WRONG PERIPHERAL");
}

void VLBTLEDevice::peripheralDidDiscoverCharacteristicsForService(const PeripheralPtr& peripheral,
                                                                  const ServicePtr& service,
                                                                  const Error* error) {
    if (!isOwnPeripheral(peripheral, "  - INVOKED FROM WRONG PERIPHERAL") || error || !service)
        return;
    std::unique_lock<std::mutex> lock(configureMutex_);
    if (!uuidsForServicesToBeConfigured_.count(service->uuid()))
        return;
    lock.unlock();
    addServiceProcessorForServiceUUID(VLUUIDServices::theString(service->uuid()));
    if (startUpdatingForService(service)) {
        lock.lock();
        uuidsForServicesToBeConfigured_.erase(service->uuid());
    }
}

void VLBTLEDevice::peripheralDidUpdateValueForCharacteristic(
    const PeripheralPtr& peripheral, const CharacteristicPtr& characteristic, const Error* error) {
    if (!isOwnPeripheral(peripheral, "INVOKED FROM WRONG PERIPHERAL") || !characteristic)
        return;
    if (auto processor = processorForCharacteristic(characteristic)) {
        auto keep = shared_from_this();
        processor->peripheralDidUpdateValueForCharacteristic(peripheral, characteristic, error);
        std::shared_ptr<VLBTLEServiceProcessor> primary;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!btlePeripheral_)
                return;
            lastMessage_ = VLSensorData::now();
            setLastMessageTime(lastMessage_);
            receivedFirstCharacteristicUpdate_ = true;
            primary = primaryDataService_;
        }
        setHasData(primary && primary->hasData());
    } else if (!error) {
        auto service = characteristic->service();
        if (service && VLUUIDServices::shortUUID(service->uuid()) == 0x1800 &&
            VLUUIDServices::baseUUIDType(service->uuid()) == VLBaseUUIDTypeBluetooth) {
            auto value = characteristic->value().value_or(platform::ble::Bytes{});
            switch (VLUUIDServices::shortUUID(characteristic->uuid())) {
                case 0x2A01: {
                    // A 16-bit field: an empty value says nothing is known (0); one byte is
                    // half a number, not an appearance, and leaves what was read before.
                    if (value.size() == 1) {
                        VL_DEBUG_LOG("Appearance of 1 byte ignored");
                        break;
                    }
                    uint16_t appearance = 0;
                    if (value.size() >= 2)
                        appearance = static_cast<uint16_t>(value[0] | value[1] << 8);
                    std::lock_guard<std::mutex> lock(mutex_);
                    usAppearance_ = appearance;
                    break;
                }
                case 0x2A00: {
                    // The device's bytes are UTF-8 only if it says so correctly.
                    std::string name = platform::text::wellFormedUtf8(std::string_view(
                        reinterpret_cast<const char*>(value.data()), value.size()));
                    VLSensorSubType subType = sensorSubTypeFromDeviceName(name);
                    std::lock_guard<std::mutex> lock(mutex_);
                    deviceName_ = name;
                    setSensorSubType(subType);
                    subType_ = subType;
                    break;
                }
                default:
                    break;
            }
        }
    }
    checkDeviceConnectionProcessState();
    checkFirmwareUpdateStatus();
}

void VLBTLEDevice::peripheralDidWriteValueForCharacteristic(const PeripheralPtr& peripheral,
                                                            const CharacteristicPtr& characteristic,
                                                            const Error* error) {
    if (error) {
        VL_DEBUG_LOG("Write ERROR: %s", error->message.c_str());
        if (characteristic) {
            VL_DEBUG_LOG("ch: %s", VLUUIDServices::theString(characteristic->uuid()).c_str());
            VL_DEBUG_LOG("UUID: %s", VLUUIDServices::theString(characteristic->uuid()).c_str());
        }
    }
    if (auto processor = processorForCharacteristic(characteristic))
        processor->peripheralDidWriteValueForCharacteristic(peripheral, characteristic, error);
}

void VLBTLEDevice::peripheralDidUpdateNotificationStateForCharacteristic(
    const PeripheralPtr& peripheral, const CharacteristicPtr& characteristic, const Error* error) {
    if (auto processor = processorForCharacteristic(characteristic))
        processor->peripheralDidUpdateNotificationStateForCharacteristic(peripheral, characteristic,
                                                                         error);
    checkDeviceConnectionProcessState();
}

void VLBTLEDevice::peripheralDidDiscoverDescriptorsForCharacteristic(
    const PeripheralPtr& peripheral, const CharacteristicPtr& characteristic, const Error* error) {
    if (auto processor = processorForCharacteristic(characteristic))
        processor->peripheralDidDiscoverDescriptorsForCharacteristic(peripheral, characteristic,
                                                                     error);
}

void VLBTLEDevice::peripheralDidUpdateValueForDescriptor(
    const PeripheralPtr& peripheral, const std::shared_ptr<platform::ble::Descriptor>& d,
    const Error* error) {
    if (!d)
        return;
    if (auto processor = processorForCharacteristic(d->characteristic()))
        processor->peripheralDidUpdateValueForDescriptor(peripheral, d, error);
}

void VLBTLEDevice::peripheralDidWriteValueForDescriptor(
    const PeripheralPtr& peripheral, const std::shared_ptr<platform::ble::Descriptor>& d,
    const Error* error) {
    if (!d)
        return;
    if (auto processor = processorForCharacteristic(d->characteristic()))
        processor->peripheralDidWriteValueForDescriptor(peripheral, d, error);
}

void VLBTLEDevice::peripheralDidUpdateRSSI(const PeripheralPtr& peripheral, const Error* error) {
    if (error)
        return;
    for (const auto& processor : allProcessors())
        processor->peripheralDidUpdateRSSI(peripheral, nullptr);
}

void VLBTLEDevice::peripheralConnectionInterrupted() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        deviceConnectionProcessComplete_ = false;
        receivedFirstCharacteristicUpdate_ = false;
    }
    for (const auto& processor : allProcessors()) {
        processor->linkDropped();
        processor->peripheralConnectionInterrupted();
    }
}

// ---- completion and firmware check ----

void VLBTLEDevice::checkDeviceConnectionProcessState() {
    std::shared_ptr<VLBTLEDeviceDelegate> delegate;
    std::shared_ptr<VLBTLEServiceProcessor> primary;
    PeripheralPtr peripheral;
    bool firstUpdate;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (deviceConnectionProcessComplete_)
            return;
        primary = primaryDataService_;
        peripheral = btlePeripheral_;
        firstUpdate = receivedFirstCharacteristicUpdate_;
    }
    // The processor and the peripheral are asked with the lock released.
    const bool complete = primary ? primary->isConnectionProcessDone() : firstUpdate;
    if (!complete)
        return;
    const auto name = peripheral ? peripheral->name() : std::nullopt;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (deviceConnectionProcessComplete_)
            return;
        if (peripheral)
            deviceName_ = name;
        // Marked before the announcement, so that a report made inside it cannot announce twice.
        deviceConnectionProcessComplete_ = true;
        delegate = deviceDelegate_.lock();
    }
    {
        VLSensorSubType subType = sensorSubTypeFromDeviceName(deviceName());
        std::lock_guard<std::mutex> lock(mutex_);
        setSensorSubType(subType);
        subType_ = subType;
    }
    if (delegate)
        delegate->btleDeviceDidCompleteConnection(*this);
    checkFirmwareUpdateStatus();
}

void VLBTLEDevice::checkFirmwareUpdateStatus() {
    auto firmware = firmwareLink();
    auto info = deviceInfoProvider();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (firmwareUpdateCheckComplete_ || !deviceConnectionProcessComplete_)
            return;
    }
    if (!firmware || !firmware->isFirmwareCharacteristicAvailable() || !info)
        return;
    auto revision = info->firmwareRevision();
    if (!revision || !firmware->isDeviceInfoReady())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (firmwareUpdateCheckComplete_)
            return;
        firmwareUpdateCheckComplete_ = true;
    }
    firmware->checkFirmwareUpdateStatus(*revision);
}

// ---- lifecycle ----

void VLBTLEDevice::reset() {
    for (const auto& processor : allProcessors())
        processor->reset();
}

void VLBTLEDevice::resetSensorData() {
    for (const auto& processor : allProcessors())
        processor->resetSensorData();
}

void VLBTLEDevice::clearObsoletePeripheral() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        btlePeripheral_.reset();
    }
    for (const auto& processor : allProcessors()) {
        processor->linkDropped();
        processor->clearObsoletePeripheral();
    }
}

void VLBTLEDevice::clearCharacteristicProcessors() {
    if (auto firmware = firmwareLink())
        firmware->clearCharacteristicProcessors();
}

void VLBTLEDevice::prepareForDelete() {
    auto processors = allProcessors();
    // The connection has ended: what its control points still keep ends, told before the
    // delegates are let go of.
    for (const auto& processor : processors)
        processor->endControlPointRequests();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        deviceDelegate_.reset();
    }
    for (const auto& processor : processors)
        processor->prepareForDelete();
    std::lock_guard<std::mutex> lock(mutex_);
    serviceProcessors_.clear();
    deviceInfoService_.reset();
    batteryService_.reset();
    firmwareUpdateService_.reset();
    primaryDataService_.reset();
    btlePeripheral_.reset();
}

// ---- queries ----

std::shared_ptr<VLSensorData> VLBTLEDevice::getData() {
    auto primary = primaryDataService();
    return primary ? primary->getDataUsingLock() : nullptr;
}

std::shared_ptr<VLSensorData> VLBTLEDevice::getRawData() {
    auto primary = primaryDataService();
    return primary ? primary->getRawDataUsingLock() : nullptr;
}

bool VLBTLEDevice::hasDataNow() const {
    auto primary = primaryDataService();
    return primary && primary->hasData();
}

float VLBTLEDevice::signalEfficiency() {
    // The last RSSI of a link that is gone (or not made yet) is no signal: it answers the
    // "no signal" value, as a connection without a device does.
    auto peripheral = btlePeripheral();
    if (!peripheral || !VL_isConnected(peripheral))
        return kNoSignal;
    const auto rssi = peripheral->rssi();
    peripheral->readRSSI();
    return rssi ? static_cast<float>(*rssi) : kNoSignal;
}

VLBTLEDevice::PeripheralPtr VLBTLEDevice::btlePeripheral() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return btlePeripheral_;
}

std::shared_ptr<VLBTLEDeviceDelegate> VLBTLEDevice::deviceDelegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deviceDelegate_.lock();
}

void VLBTLEDevice::setDeviceDelegate(std::weak_ptr<VLBTLEDeviceDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    deviceDelegate_ = std::move(delegate);
}

std::optional<std::string> VLBTLEDevice::deviceName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deviceName_;
}

uint16_t VLBTLEDevice::appearance() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return usAppearance_;
}

std::optional<VLFirmwareDeviceInfo> VLBTLEDevice::pstDeviceInfo() const {
    auto firmware = firmwareLink();
    return firmware ? firmware->pstDeviceInfo() : std::nullopt;
}

bool VLBTLEDevice::isDeviceInfoReady() const {
    auto firmware = firmwareLink();
    return firmware && firmware->isDeviceInfoReady();
}

bool VLBTLEDevice::isDeviceInfoAvailable() const {
    auto firmware = firmwareLink();
    return firmware && firmware->isDeviceInfoAvailable();
}

bool VLBTLEDevice::isDeviceInfoRequestPending() const {
    auto firmware = firmwareLink();
    return firmware && firmware->isDeviceInfoRequestPending();
}

bool VLBTLEDevice::isFirmwareCharacteristicAvailable() const {
    auto firmware = firmwareLink();
    return firmware && firmware->isFirmwareCharacteristicAvailable();
}

bool VLBTLEDevice::isFirmwareRevisionAvailable() const {
    auto info = deviceInfoProvider();
    return info && info->firmwareRevision().has_value();
}

std::optional<std::string> VLBTLEDevice::getMinimumFirmwareVersion() const {
    if (auto firmware = firmwareLink()) {
        if (auto info = firmware->pstDeviceInfo()) {
            uint32_t key = info->productId * 1000u + info->hardwareVersion;
            if (key == 3001)
                return "1.0.0";
            if (key == 1001)
                return "1.0.23";
            return std::nullopt;
        }
    }
    auto name = deviceName().value_or("");
    VLSensorType type = sensorType();
    if (type == VL_SENSORTYPE_BIKE_POWER &&
        (name.find("VELDR") != std::string::npos || name.find("Sorvik") != std::string::npos))
        return "1.0.23";
    if (type == VL_SENSORTYPE_DISPLAY && name.find("GLANX") != std::string::npos)
        return "1.0.0";
    return std::nullopt;
}

bool VLBTLEDevice::deviceConnectionProcessComplete() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deviceConnectionProcessComplete_;
}

void VLBTLEDevice::setDeviceConnectionProcessComplete(bool v) {
    std::lock_guard<std::mutex> lock(mutex_);
    deviceConnectionProcessComplete_ = v;
}

bool VLBTLEDevice::firmwareUpdateCheckComplete() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return firmwareUpdateCheckComplete_;
}

void VLBTLEDevice::setFirmwareUpdateCheckComplete(bool v) {
    std::lock_guard<std::mutex> lock(mutex_);
    firmwareUpdateCheckComplete_ = v;
}

std::shared_ptr<VLBTLEServiceProcessor> VLBTLEDevice::primaryDataService() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return primaryDataService_;
}

std::shared_ptr<VLBTLEServiceProcessor> VLBTLEDevice::deviceInfoService() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deviceInfoService_;
}

std::shared_ptr<VLBTLEServiceProcessor> VLBTLEDevice::batteryService() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return batteryService_;
}

std::shared_ptr<VLSerialTransferTransportDelegate> VLBTLEDevice::transportForAntBridge() {
    auto display = serviceProcessorForServiceNumber(0xEE02);
    auto chosen = display && std::dynamic_pointer_cast<VLSerialTransferTransportDelegate>(display)
                      ? display
                      : serviceProcessorForServiceNumber(0xEE03);
    auto transport = std::dynamic_pointer_cast<VLSerialTransferTransportDelegate>(chosen);
    if (transport && transport->isTransportAvailible())
        return transport;
    return nullptr;
}

void VLBTLEDevice::fillCommonData(VLBTLECommonData& data) {
    auto peripheral = btlePeripheral();
    if (!peripheral)
        return;
    data.setDeviceName(peripheral->name());
    data.setAppearance(appearance());
    if (auto info = deviceInfoService())
        info->configureCommonData(data);
    if (auto battery = batteryService())
        battery->configureCommonData(data);
}

// ---- service delegate ----

void VLBTLEDevice::btleServiceDidReceiveConnectionRefusedEvent(
    VLBTLEServiceProcessor&, const VLError& error,
    const std::map<std::string, std::string>& userInfo) {
    if (auto d = deviceDelegate())
        d->btleDeviceDidRejectConnection(*this, &error, userInfo);
}

void VLBTLEDevice::btleServiceDidReceiveFirmwareRevision(VLBTLEServiceProcessor&,
                                                         const std::string&) {
    checkFirmwareUpdateStatus();
}

void VLBTLEDevice::btleServiceDidReceiveDeviceInfoResponse(VLBTLEServiceProcessor&, bool) {
    checkFirmwareUpdateStatus();
    postDeviceInfoRequestEnded();
}

void VLBTLEDevice::btleServiceDeviceInfoRequestDidFail(VLBTLEServiceProcessor&) {
    postDeviceInfoRequestEnded();
}

void VLBTLEDevice::postDeviceInfoRequestEnded() {
    const void* sender = this;
    platform::DispatchQueue::main()->async([sender] {
        platform::NotificationCenter::defaultCenter().post(
            notificationCenterNameForDeviceInfoRequestEnded(), sender);
    });
}

void VLBTLEDevice::btleServiceRequestsCommonDataConfiguration(VLBTLEServiceProcessor&,
                                                              VLBTLECommonData& commonData) {
    fillCommonData(commonData);
}

std::optional<std::string> VLBTLEDevice::btleServiceWantsDeviceName(VLBTLEServiceProcessor&) {
    return deviceName();
}

std::optional<std::string> VLBTLEDevice::btleServiceWantsDeviceUUIDString(VLBTLEServiceProcessor&) {
    return VL_identifier(btlePeripheral());
}

std::optional<std::string> VLBTLEDevice::btleServiceWantsFirmwareRevision(VLBTLEServiceProcessor&) {
    auto info = deviceInfoProvider();
    return info ? info->firmwareRevision() : std::nullopt;
}

uint32_t VLBTLEDevice::btleServiceWantsHardwareVersion(VLBTLEServiceProcessor&) {
    auto info = pstDeviceInfo();
    return info ? info->hardwareVersion : 0;
}

uint32_t VLBTLEDevice::btleServiceWantsProductId(VLBTLEServiceProcessor&) {
    auto info = pstDeviceInfo();
    return info ? info->productId : 0;
}

std::optional<std::string> VLBTLEDevice::btleServiceWantsSerialNumber(VLBTLEServiceProcessor&) {
    auto info = deviceInfoProvider();
    return info ? info->serialNumber() : std::nullopt;
}
