#include "VLConnector/ant/profiles/VLDeviceInformationANT.h"

#include <algorithm>
#include <chrono>
#include <numeric>

#include "VLConnector/ant/profiles/VLAntDevice.h"
#include "VLConnector/core/VLAPIUtilities.h"
#include "platform/runtime/Clock.h"

std::shared_ptr<VLDeviceInformation>
VLDeviceInformationANT::deviceInformationForANTDeviceWithSensorType(VLSensorType sensorType,
                                                                    uint8_t transmissionType,
                                                                    uint16_t deviceId) {
    return deviceInformationForANTDeviceWithDeviceType(
        VLAntDevice::deviceTypeFromSensorType(sensorType), transmissionType, deviceId);
}

std::shared_ptr<VLDeviceInformation>
VLDeviceInformationANT::deviceInformationForANTDeviceWithDeviceType(uint8_t deviceType,
                                                                    uint8_t transmissionType,
                                                                    uint16_t deviceId) {
    auto info = std::make_shared<VLDeviceInformation>();
    const VLSensorType type = VLAntDevice::sensorTypeFromDeviceType(deviceType);
    info->setNetworkType(VL_NETWORKTYPE_ANTPLUS);
    info->setDeviceIdentifier(std::to_string(deviceId));
    info->setConnected(false);
    info->setUUID(
        VLAntDevice::UUIDForANTDeviceWithDeviceType(deviceType, transmissionType, deviceId));
    if (type != VL_SENSORTYPE_NONE) {
        info->setSupportedSensorTypes(std::vector<VLSensorType>{type});
        // The transmission type tells no maker or model: its high nibble is the top of the
        // device number. A device is named by its type until its own manufacturer page tells
        // who made it (updateWithANTCommonData).
        info->setName(VLAPIUtilities::displayStringFromSensorType(type));
        info->setManufacturer("");
    } else {
        info->setSupportedSensorTypes(std::nullopt);
        info->setName(kUnknownDeviceName);
        info->setDummyDevice(true);
    }
    info->setRawName(info->name());
    info->setLastUpdate(platform::Clock::wallNow());
    info->setSignalStrength(1.0);
    return info;
}

void VLDeviceInformationANT::updateWithANTCommonData(VLDeviceInformation& info,
                                                     const VLCommonData* data) {
    if (!data || !info.manufacturer().empty())
        return;
    const uint16_t id = data->manufacturerId();
    if (id == 0 || id == 13)
        return;
    const auto& table = antManufacturerIdLookup();
    if (auto it = table.find(id); it != table.end())
        info.setManufacturer(it->second);
    // A power meter of the system's own maker is its trainer.
    const auto types = info.supportedSensorTypes();
    if (id == VL_ANT_MANUFACTURER_ID && types &&
        std::find(types->begin(), types->end(), VL_SENSORTYPE_BIKE_POWER) != types->end()) {
        info.setName("Vorla VELDR");
        info.setRawName(info.name());
        info.setProductKey("VLProductKeyKestivoVELDR");
    }
}

void VLDeviceInformationANT::updateANTSignalStrengthFromUpdateDeltas(VLDeviceInformation& info) {
    const std::vector<double> deltas = info.updateDeltas();
    double average =
        deltas.empty() ? 0 : std::accumulate(deltas.begin(), deltas.end(), 0.0) / deltas.size();
    if (auto last = info.lastUpdate()) {
        const double since =
            std::chrono::duration<double>(platform::Clock::wallNow() - *last).count();
        if (since > 0.25)
            average += since / (deltas.size() + 1);
    }
    static constexpr struct {
        double below, strength;
    } kSteps[] = {{0.25, 1.0}, {0.27, 0.9}, {0.3, 0.8}, {0.4, 0.7}, {0.5, 0.6},
                  {0.7, 0.5},  {0.9, 0.4},  {1.0, 0.3}, {1.5, 0.2}, {2.0, 0.1}};
    for (const auto& step : kSteps) {
        if (average < step.below) {
            info.setSignalStrength(step.strength);
            return;
        }
    }
}

const std::map<uint16_t, std::string>& VLDeviceInformationANT::antManufacturerIdLookup() {
    // Built on first use under the static-initialisation guard.
    static const std::map<uint16_t, std::string> table = [] {
        std::map<uint16_t, std::string> t = {
            {1, "Garmin"},
            {2, "Garmin FR405 ANT-FS"},
            {3, "Zephyr"},
            {4, "Dayton"},
            {5, "Idt"},
            {6, "Srm"},
            {7, "Quarq"},
            {8, "Ibike"},
            {9, "Saris"},
            {10, "Spark HK"},
            {11, "Tanita"},
            {12, "Echowell"},
            {13, "Dynastream OEM"},
            {14, "Nautilus"},
            {15, "Dynastream"},
            {16, "Timex"},
            {17, "Metrigear"},
            {18, "Xelic"},
            {19, "Beurer"},
            {20, "Cardiosport"},
            {21, "A & D"},
            {22, "Hmm"},
            {23, "Suunto"},
            {24, "Thita Elektronik"},
            {25, "Gpulse"},
            {26, "Clean Mobile"},
            {27, "Pedal Brain"},
            {28, "Peaksware"},
            {29, "Saxonar"},
            {30, "Lemond Fitness"},
            {31, "Dexcom"},
            {VL_ANT_MANUFACTURER_ID, "Kestivo"},
            {33, "Octane Fitness"},
            {34, "Archinoetics"},
            {35, "The Hurt Box"},
            {36, "Citizen Systems"},
            {37, "Magellan"},
            {38, "Osynce"},
            {39, "Holux"},
            {40, "Concept2"},
            {42, "One Giant Leap"},
            {43, "Ace Sensor"},
            {44, "Brim Brothers"},
            {45, "Xplova"},
            {46, "Perception Digital"},
            {47, "Bf1Systems"},
            {48, "Pioneer"},
            {49, "Spantec"},
            {50, "Metalogics"},
            {51, "4iiii's"},
            {52, "Seiko Epson"},
            {53, "Seiko Epson OEM"},
            {54, "Ifor Powell"},
            {55, "Maxwell Guider"},
            {56, "Star Trac"},
            {57, "Breakaway"},
            {58, "Alatech Technology Ltd"},
            {59, "Mio Technology Europe"},
            {60, "Rotor"},
            {61, "Geonaute"},
            {62, "ID Bike"},
            {63, "Specialized"},
            {64, "Wtek"},
            {65, "Physical Enterprises"},
            {66, "North Pole Engineering"},
            {67, "Bkool"},
            {68, "Cateye"},
            {69, "Stages Cycling"},
            {70, "Sigmasport"},
            {71, "Tomtom"},
            {72, "Peripedal"},
            {73, "Wattbike"},
            {76, "Moxy"},
            {77, "Ciclosport"},
            {78, "Powerbahn"},
            {79, "Acorn Projects Aps"},
            {255, "Development"},
            {5759, "Actigraphcorp"},
        };
        return t;
    }();
    return table;
}

void VLDeviceInformationANT::install() {
    auto support = VLDeviceInformation::networkSupport();
    support.antDeviceInformation = deviceInformationForANTDeviceWithSensorType;
    support.updateWithANTCommonData = updateWithANTCommonData;
    VLDeviceInformation::setNetworkSupport(std::move(support));
}
