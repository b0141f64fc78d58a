#include "VLConnector/core/VLAPIUtilities.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "VLConnector/core/VLUUIDFormat.h"
#include "platform/plist/UserDefaults.h"

namespace {

std::atomic<int32_t> gConnectionRole{0};
std::mutex gIdentityMutex;

const char* const kApplicationUUIDKey = "VLConnector.applicationUUID";

// The machine's identity as systemd (or D-Bus) keeps it: 32 hexadecimal digits. None when
// neither file holds one (a container without it, a system still booting: "uninitialized").
std::optional<std::string> machineIdentity() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream file(path);
        std::string id;
        if (!(file >> id))
            continue;
        if (id.size() == 32 &&
            std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isxdigit(c); }))
            return id;
    }
    return std::nullopt;
}

std::string format(const char* pattern, const char* name, int32_t value) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, pattern, name, unsigned(value));
    return buffer;
}

const char* sensorTypeName(int32_t type) {
    switch (uint32_t(type)) {
        case 0x1:
            return "VL_SENSORTYPE_BIKE_POWER";
        case 0x2:
            return "VL_SENSORTYPE_BIKE_SPEED";
        case 0x4:
            return "VL_SENSORTYPE_BIKE_CADENCE";
        case 0x8:
            return "VL_SENSORTYPE_BIKE_SPEED_CADENCE";
        case 0x10:
            return "VL_SENSORTYPE_FOOTPOD";
        case 0x20:
            return "VL_SENSORTYPE_HEARTRATE";
        case 0x40:
            return "VL_SENSORTYPE_WEIGHT_SCALE";
        case 0x80:
            return "VL_SENSORTYPE_ANT_FS";
        case 0x200:
            return "VL_SENSORTYPE_CALORIMETER";
        case 0x400:
            return "VL_SENSORTYPE_GEO_CACHE";
        case 0x800:
            return "VL_SENSORTYPE_FITNESS_EQUIPMENT";
        case 0x1000:
            return "VL_SENSORTYPE_MULTISPORT_SPEED_DISTANCE";
        case 0x2000:
            return "VL_SENSORTYPE_PROXIMITY";
        case 0x4000:
            return "VL_SENSORTYPE_HEALTH_THERMOMETER";
        case 0x8000:
            return "VL_SENSORTYPE_BLOOD_PRESSURE";
        case 0x10000:
            return "VL_SENSORTYPE_BTLE_GLUCOSE";
        case 0x20000:
            return "VL_SENSORTYPE_GLUCOSE";
        case 0x800000:
            return "VL_SENSORTYPE_DISPLAY";
        case 0x8000000:
            return "VL_SENSORTYPE_VORLA_RAW_SENSOR";
        default:
            return "VL_SENSORTYPE_NONE";
    }
}

}  // namespace

const VLDateFormatter& VLAPIUtilities::dateFormatterForAntFS() {
    static const VLDateFormatter formatter("MM/dd/yyyy HH:mm:ss Z");
    return formatter;
}

const VLDateFormatter& VLAPIUtilities::dateFormatterForBTLE() {
    static const VLDateFormatter formatter("MM/dd/yyyy HH:mm:ss");
    return formatter;
}

const VLDateFormatter& VLAPIUtilities::dateFormatterForDisplay() {
    static const VLDateFormatter formatter("M/d/yy, h:mm a");
    return formatter;
}

std::string VLAPIUtilities::devicePlatform() {
    utsname name{};
    if (uname(&name) != 0)
        return {};
    return name.machine;
}

uint32_t VLAPIUtilities::serialNumberForMachineIdentity(const std::string& identity) {
    // Keyed with the identity, over a text of our own: the number says nothing of the machine
    // identity itself, which is not to be handed out.
    static const char kPurpose[] = "VLConnector.deviceSerialNumber";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), identity.data(), static_cast<int>(identity.size()),
         reinterpret_cast<const unsigned char*>(kPurpose), sizeof kPurpose - 1, digest, &length);
    uint32_t serial = uint32_t(digest[0]) | uint32_t(digest[1]) << 8 | uint32_t(digest[2]) << 16 |
                      uint32_t(digest[3]) << 24;
    // The low half is the host's ANT device number, where 0 means "any device".
    if ((serial & 0xFFFF) == 0)
        serial |= 1;
    return serial;
}

uint32_t VLAPIUtilities::deviceSerialNumber() {
    static const uint32_t serial = [] {
        if (auto identity = machineIdentity())
            return serialNumberForMachineIdentity(*identity);
        // Without a machine identity the host name stands in: stable as long as it is kept.
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0')
            return serialNumberForMachineIdentity(host);
        return serialNumberForMachineIdentity("localhost");
    }();
    return serial;
}

uint16_t VLAPIUtilities::deviceNumber() {
    return static_cast<uint16_t>(deviceSerialNumber() & 0xFFFF);
}

std::optional<std::string> VLAPIUtilities::deviceName() {
    char host[100] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        return std::nullopt;
    return "Mac (" + std::string(host) + ")";
}

float VLAPIUtilities::fahrenheitToCelcius(float fahrenheit) {
    return (fahrenheit - 32.0f) * 0.5555556f;
}
double VLAPIUtilities::metersToFeet(double meters) {
    return meters * 3.2808399;
}
double VLAPIUtilities::metersToMiles(double meters) {
    return meters * 0.0006213711922373339;
}
double VLAPIUtilities::kilometersToMiles(double kilometers) {
    return kilometers * 0.621371192;
}
double VLAPIUtilities::milesToKilometers(double miles) {
    return miles / 0.621371192;
}
float VLAPIUtilities::kilogramsToPounds(float kilograms) {
    return float(double(kilograms) * 2.2046);
}
float VLAPIUtilities::poundsToKilograms(float pounds) {
    return float(double(pounds) / 2.2046);
}
float VLAPIUtilities::kPaTommHg(float kPa) {
    return float(double(kPa) * 7.50061683);
}
float VLAPIUtilities::molGlucoseToKg(float mol) {
    return float(double(mol) * 180.15588 / 1000.0);
}

std::string VLAPIUtilities::stringFromConnectionStatus(int32_t status) {
    switch (status) {
        case 0:
            return "VL_SENSOR_CONNECTION_STATUS_IDLE";
        case 1:
            return "VL_SENSOR_CONNECTION_STATUS_CONNECTING";
        case 2:
            return "VL_SENSOR_CONNECTION_STATUS_CONNECTED";
        case 3:
            return "VL_SENSOR_CONNECTION_STATUS_INTERRUPTED";
        case 4:
            return "VL_SENSOR_CONNECTION_STATUS_DISCONNECTING";
        default:
            return "UNSPECIFIED";
    }
}

std::string VLAPIUtilities::stringFromNetworkType(int32_t networkType) {
    const char* name = "VL_NETWORKTYPE_UNSPECIFIED";
    switch (networkType) {
        case 1:
            name = "VL_NETWORKTYPE_ANTPLUS";
            break;
        case 2:
            name = "VL_NETWORKTYPE_BTLE";
            break;
        case 4:
            name = "VL_NETWORKTYPE_SUUNTO";
            break;
        case 7:
            name = "VL_NETWORKTYPE_ANY";
            break;
        default:
            break;
    }
    return format("%s (0x%02X)", name, networkType);
}

std::string VLAPIUtilities::stringFromSensorType(int32_t sensorType) {
    return format("%s (0x%04X)", sensorTypeName(sensorType), sensorType);
}

std::string VLAPIUtilities::displayStringFromSensorType(int32_t sensorType) {
    switch (uint32_t(sensorType)) {
        case 0x1:
            return "Bike Power";
        case 0x2:
            return "Bike Speed";
        case 0x4:
            return "Bike Cadence";
        case 0x8:
            return "Speed & Cadence";
        case 0x10:
            return "Footpod";
        case 0x20:
            return "Heartrate";
        case 0x40:
            return "Weight Scale";
        case 0x80:
            return "ANT FS";
        case 0x200:
            return "Calorimeter";
        case 0x400:
            return "GEO Cahce";
        case 0x800:
            return "Fitness Equipment";
        case 0x1000:
            return "Multisport Speed & Disance";
        case 0x2000:
            return "Proximity";
        case 0x4000:
            return "Thermometer";
        case 0x8000:
            return "Blood Pressure";
        case 0x10000:
        case 0x20000:
            return "Glucose";
        case 0x800000:
            return "Watch / Display";
        case 0x8000000:
            return "Raw Sensor";
        default:
            return "Unknown";
    }
}

int32_t VLAPIUtilities::modeForAntFSDeviceType(int32_t deviceType) {
    return deviceType == 9 ? 1 : 0;
}

std::string VLAPIUtilities::applicationUUID() {
    std::lock_guard<std::mutex> lock(gIdentityMutex);
    auto& defaults = platform::UserDefaults::standard();
    auto stored = defaults.object(kApplicationUUIDKey);
    if (stored.isString() && !stored.asString().empty())
        return stored.asString();
    std::string uuid = VLNewUUIDString();
    defaults.setObject(kApplicationUUIDKey, uuid);
    return uuid;
}

std::string VLAPIUtilities::applicationName() {
    return program_invocation_short_name;
}

std::string VLAPIUtilities::applicationNameKeyForSensor(int32_t sensorType, int32_t subType) {
    return "VLConnector.applicationName." + std::to_string(sensorType) + "." +
           std::to_string(subType);
}

std::string VLAPIUtilities::applicationNameForSensor(int32_t sensorType, int32_t subType) {
    auto stored =
        platform::UserDefaults::standard().object(applicationNameKeyForSensor(sensorType, subType));
    if (stored.isString() && !stored.asString().empty())
        return stored.asString();
    return applicationName();
}

void VLAPIUtilities::setApplicationName(const std::string& name, int32_t sensorType,
                                        int32_t subType) {
    if (name.empty())
        return;
    platform::UserDefaults::standard().setObject(applicationNameKeyForSensor(sensorType, subType),
                                                 name);
}

int32_t VLAPIUtilities::applicationConnectionRole() {
    return gConnectionRole.load();
}

void VLAPIUtilities::setApplicationConnectionRole(int32_t role) {
    gConnectionRole.store(role);
}

double VLAPIUtilities::defaultStandardPressure() {
    return 101325.0;
}

double VLAPIUtilities::standardPressureForCurrentPressure(double pressure, double elevationMeters) {
    double standard = pressure / double(powf(float(1.0 - 2.217e-5 * elevationMeters), 5.2514f));
    return standard > 1.0 ? standard : defaultStandardPressure();
}

double VLAPIUtilities::elevationForCurrentPressure(double pressure, double standardPressure) {
    return (double(powf(float(standardPressure / pressure), 0.19022f)) - 1.0) * 45100.0;
}
