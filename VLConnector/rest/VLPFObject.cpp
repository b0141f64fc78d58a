#include "VLConnector/rest/VLPFObject.h"

#include <cerrno>
#include <ctime>
#include <mutex>

namespace {

std::mutex& nameMutex() {
    static std::mutex m;
    return m;
}

std::optional<std::string>& nameOverride() {
    static std::optional<std::string> name;
    return name;
}

}  // namespace

VLPFObject VLPFObject::objectWithClassName(const std::string& className) {
    VLPFObject o;
    o.className_ = className;
    return o;
}

VLPFObject VLPFObject::objectWithClassName(const std::string& className,
                                           const nlohmann::json& data) {
    VLPFObject o = objectWithClassName(className);
    o.setData(data);
    return o;
}

void VLPFObject::setObject(const std::optional<nlohmann::json>& value, const std::string& key) {
    data_[key] = value ? *value : nlohmann::json(nullptr);
}

void VLPFObject::setString(const std::optional<std::string>& value, const std::string& key) {
    setObject(value ? std::optional<nlohmann::json>(*value) : std::nullopt, key);
}

void VLPFObject::setNumber(const nlohmann::json& value, const std::string& key) {
    setObject(value, key);
}

nlohmann::json VLPFObject::dateObject(platform::WallTime date) {
    std::time_t t = std::chrono::system_clock::to_time_t(date);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return {{"__type", "Date"}, {"iso", buf}};
}

void VLPFObject::setDate(const std::optional<platform::WallTime>& date, const std::string& key) {
    if (date)
        data_[key] = dateObject(*date);
}

std::optional<std::string> VLPFObject::JSONData() const {
    try {
        return data_.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;  // e.g. text that is not UTF-8
    }
}

std::string VLPFObject::applicationName() {
    std::lock_guard<std::mutex> lock(nameMutex());
    if (nameOverride())
        return *nameOverride();
    return program_invocation_short_name ? program_invocation_short_name : "";
}

void VLPFObject::setApplicationName(const std::string& name) {
    std::lock_guard<std::mutex> lock(nameMutex());
    nameOverride() = name;
}

std::string VLPFObject::strippedProductKey(std::string key) {
    static const std::string prefix = "VLProductKeyKestivo";
    for (auto pos = key.find(prefix); pos != std::string::npos; pos = key.find(prefix, pos))
        key.erase(pos, prefix.size());
    return key;
}

VLPFObject VLPFObject::spindownResultWithProductID(
    uint16_t productID, const std::string& serialNumber, const std::string& firmwareVersion,
    uint8_t hardwareVersion, std::optional<platform::WallTime> timestamp, double brakeOnPercent,
    double brakeStrength, double spindownTime, double temperature, int32_t offset) {
    VLPFObject o = objectWithClassName("SpindownResults");
    o.setString(applicationName(), "app_name");
    o.setNumber(productID, "product_id");
    o.setString(serialNumber, "serial_number");
    o.setString(firmwareVersion, "firmware_version");
    o.setNumber(hardwareVersion, "hardware_version");
    o.setDate(timestamp, "timestamp");
    o.setNumber(brakeStrength, "brake_strength");
    o.setNumber(brakeOnPercent, "brake_on_percent");
    o.setNumber(spindownTime, "spindown_time");
    o.setNumber(temperature, "temperature");
    o.setNumber(offset, "offset");
    return o;
}

VLPFObject VLPFObject::VELDRCalibrationWithProductKey(const std::string& productKey,
                                                      const std::string& serialNumber,
                                                      uint64_t antId, double slope,
                                                      double temperatureSlope, uint8_t dPot) {
    VLPFObject o = objectWithClassName("VELDRCalibrations");
    o.setString(applicationName(), "app_name");
    o.setString(strippedProductKey(productKey), "product_key");
    o.setString(serialNumber, "serial_number");
    o.setNumber(antId, "ant_id");
    o.setNumber(slope, "slope");
    o.setNumber(temperatureSlope, "temperatureSlope");
    o.setNumber(dPot, "dPot");
    return o;
}

VLPFObject VLPFObject::VELDRRegistrationWithProductKey(
    const std::string& productKey, const std::string& serialNumber, const std::string& email,
    const std::string& firstName, const std::string& surname, const std::string& platform) {
    VLPFObject o = objectWithClassName("VELDRRegistrations");
    o.setString(strippedProductKey(productKey), "product_key");
    o.setString(serialNumber, "serial_number");
    o.setString(email, "email");
    o.setString(firstName, "first_name");
    o.setString(surname, "surname");
    o.setString(platform, "platform");
    return o;
}

VLPFObject VLPFObject::casioDevicesWithAddress(const std::string& macAddress) {
    VLPFObject o = objectWithClassName("CasioDevices");
    o.setString(applicationName(), "app_name");
    o.setString(macAddress, "mac_address");
    return o;
}

VLPFQuery VLPFQuery::queryWithClassName(const std::string& className) {
    VLPFQuery q;
    q.className = className;
    return q;
}

VLPFQuery VLPFQuery::VELDRCalibrationQueryWhereSerialNumber(const std::string& serialNumber) {
    VLPFQuery q = queryWithClassName("VELDRCalibrations");
    q.whereParameters = nlohmann::json{{"serial_number", serialNumber}};
    return q;
}

VLPFQuery VLPFQuery::VELDRRegistrationQueryWhereSerialNumber(const std::string& serialNumber) {
    VLPFQuery q = queryWithClassName("VELDRRegistrations");
    q.whereParameters = nlohmann::json{{"serial_number", serialNumber}};
    return q;
}

VLPFQuery VLPFQuery::casioQueryWhereMacAddress(const std::string& macAddress) {
    VLPFQuery q = queryWithClassName("CasioDevices");
    q.whereParameters = nlohmann::json{{"mac_address", macAddress}};
    return q;
}
