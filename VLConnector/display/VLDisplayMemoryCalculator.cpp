#include "VLConnector/display/VLDisplayMemoryCalculator.h"

#include "VLConnector/display/VLDisplayConfiguration.h"
#include "VLConnector/display/VLDisplayElementBitmap.h"
#include "VLConnector/display/VLDisplayElementRect.h"
#include "VLConnector/display/VLDisplayElementString.h"

namespace {
// Bytes of the image outside the configuration records.
constexpr uint64_t kFlashOverhead = 64;
}  // namespace

std::shared_ptr<VLDisplayMemoryCalculator>
VLDisplayMemoryCalculator::displayMemoryCalculatorForType(int32_t type) {
    switch (type) {
        case 1:
            return std::make_shared<VLDisplayMemoryCalculatorGLANXv1>();
        case 2:
            return std::make_shared<VLDisplayMemoryCalculatorGLANXv2>();
        case 3:
            return std::make_shared<VLDisplayMemoryCalculatorGLANXv3>();
        case 4:
            return std::make_shared<VLDisplayMemoryCalculatorTimexRunX50>();
        default:
            return nullptr;
    }
}

int32_t VLDisplayMemoryCalculator::latestCalculatorTypeForSensorSubType(int32_t subtype) {
    static const int32_t latest[7] = {2, 1, 1, 1, 1, 4, 1};  // subtypes 5 to 11
    return subtype >= 5 && subtype <= 11 ? latest[subtype - 5] : 1;
}

std::shared_ptr<VLDisplayMemoryCalculator>
VLDisplayMemoryCalculator::displayMemoryCalculatorForSensorSubType(int32_t subtype) {
    return displayMemoryCalculatorForType(latestCalculatorTypeForSensorSubType(subtype), subtype);
}

std::shared_ptr<VLDisplayMemoryCalculator>
VLDisplayMemoryCalculator::displayMemoryCalculatorForType(int32_t type, int32_t subtype) {
    if (auto calculator = displayMemoryCalculatorForType(type))
        return calculator;
    return displayMemoryCalculatorForType(latestCalculatorTypeForSensorSubType(subtype));
}

platform::PlistValue::Dict VLDisplayMemoryCalculator::calculatorTypeForUUIDLookup(
    platform::UserDefaults& defaults) {
    platform::PlistValue stored = defaults.object(VLDisplayCalculatorTypeLookupKey);
    if (const auto* lookup = stored.dict())
        return *lookup;
    return {};
}

void VLDisplayMemoryCalculator::saveCalculatorTypeForUUIDLookup(
    const platform::PlistValue::Dict& lookup, platform::UserDefaults& defaults) {
    defaults.setObject(VLDisplayCalculatorTypeLookupKey, platform::PlistValue(lookup));
}

void VLDisplayMemoryCalculator::setDisplayMemoryCalcuatorType(
    int32_t type, const std::optional<std::string>& deviceUUID, platform::UserDefaults& defaults) {
    if (!deviceUUID)
        return;
    auto lookup = calculatorTypeForUUIDLookup(defaults);
    lookup[*deviceUUID] = platform::PlistValue(uint32_t(type));
    saveCalculatorTypeForUUIDLookup(lookup, defaults);
}

std::shared_ptr<VLDisplayMemoryCalculator>
VLDisplayMemoryCalculator::displayMemoryCalculatorForDeviceWithUUID(
    const std::optional<std::string>& deviceUUID, platform::UserDefaults& defaults) {
    if (!deviceUUID)
        return nullptr;
    auto lookup = calculatorTypeForUUIDLookup(defaults);
    auto it = lookup.find(*deviceUUID);
    if (it == lookup.end() || !(it->second.isInteger() || it->second.isReal()))
        return nullptr;
    int64_t type = it->second.asInteger();
    if (type < 1 || type > 4)
        return nullptr;
    return displayMemoryCalculatorForType(int32_t(type));
}

uint64_t VLDisplayMemoryCalculator::ramSizeforDisplayConfiguration(
    VLDisplayConfiguration& configuration) const {
    uint64_t size = ramConfigurationOverhead();
    for (const auto& page : configuration.pages())
        size += ramSizeForDisplayPage(*page);
    return size;
}

namespace {
double usage(uint64_t size, uint64_t capacity) {
    return capacity == 0 ? 0.0 : double(size) / double(capacity);
}
}  // namespace

double VLDisplayMemoryCalculator::ramUsageForDisplayConfiguration(
    VLDisplayConfiguration& configuration) const {
    return usage(ramSizeforDisplayConfiguration(configuration), ramAvailible());
}

double VLDisplayMemoryCalculator::ramUsageForDisplayPage(const VLDisplayPage& page) const {
    return usage(ramSizeForDisplayPage(page), ramAvailible());
}

double VLDisplayMemoryCalculator::flashUsageForDisplayConfiguration(
    VLDisplayConfiguration& configuration) const {
    return usage(flashSizeforDisplayConfiguration(configuration), flashAvailible());
}

double VLDisplayMemoryCalculator::flashUsageForDisplayPage(VLDisplayPage& page) const {
    return usage(flashSizeForDisplayPage(page), flashAvailible());
}

uint64_t VLDisplayMemoryCalculator::measuredFlashSize(VLDisplayConfiguration& configuration) const {
    return configuration.binaryImageSizeForVersion(measuredBinaryVersion()) + kFlashOverhead;
}

uint64_t VLDisplayMemoryCalculator::measuredFlashSize(VLDisplayPage& page) const {
    return page.binaryRepresentationForVersion(measuredBinaryVersion()).size();
}

uint64_t VLDisplayMemoryCalculatorGLANXv1::ramSizeForDisplayPage(const VLDisplayPage& page) const {
    auto elements = page.allElements();
    uint64_t n = elements.size();
    uint64_t a = 12 * n + 8;
    // The second sum is 16 bits wide on the display and wraps there.
    uint16_t b = uint16_t(2 * n + 4);
    for (const auto& element : elements) {
        if (auto string = std::dynamic_pointer_cast<VLDisplayElementString>(element)) {
            a += string->isLive() ? 36 : 16;
            b = uint16_t(b + (string->isLive() ? 4 : 2));
        } else if (std::dynamic_pointer_cast<VLDisplayElementBitmap>(element)) {
            a += 10;
            b = uint16_t(b + 2);
        } else if (std::dynamic_pointer_cast<VLDisplayElementRect>(element)) {
            a += 2;
            b = uint16_t(b + 2);
        }
    }
    return a + b;
}

uint64_t VLDisplayMemoryCalculatorGLANXv2::ramSizeForDisplayPage(const VLDisplayPage& page) const {
    auto elements = page.allElements();
    uint64_t size = 12 * uint64_t(elements.size()) + 8;
    for (const auto& element : elements) {
        auto string = std::dynamic_pointer_cast<VLDisplayElementString>(element);
        if (!string || !string->isLive())
            continue;
        // A negative maxLength counts as 0.
        int64_t m = std::clamp<int64_t>(string->maxLength(), 0, 18);
        size += 4 + uint64_t(m + (m & 1));
    }
    return size;
}
