#pragma once
// One record of the hosted-object REST backend: the name of its backend class and a JSON object
// of its fields; the record kinds the library sends, and the queries that read them back.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/runtime/Clock.h"

class VLPFObject {
  public:
    static VLPFObject objectWithClassName(const std::string& className);
    // The fields are copied: later changes to the record leave `data` alone.
    static VLPFObject objectWithClassName(const std::string& className, const nlohmann::json& data);

    // An absent value is stored as null.
    void setObject(const std::optional<nlohmann::json>& value, const std::string& key);
    void setString(const std::optional<std::string>& value, const std::string& key);
    void setNumber(const nlohmann::json& value, const std::string& key);
    // {"__type": "Date", "iso": "yyyy-MM-ddTHH:mm:ssZ"} in GMT; nothing stored without a date.
    void setDate(const std::optional<platform::WallTime>& date, const std::string& key);
    static nlohmann::json dateObject(platform::WallTime date);

    // Compact JSON of the fields; none when they cannot be serialised.
    std::optional<std::string> JSONData() const;

    const std::string& className() const { return className_; }
    void setClassName(const std::string& name) { className_ = name; }
    const nlohmann::json& data() const { return data_; }
    void setData(const nlohmann::json& data) {
        data_ = data.is_object() ? data : nlohmann::json::object();
    }

    // The running application's bundle name ("app_name"); the program's name unless set.
    static std::string applicationName();
    static void setApplicationName(const std::string& name);

    // Record builders.
    static VLPFObject spindownResultWithProductID(
        uint16_t productID, const std::string& serialNumber, const std::string& firmwareVersion,
        uint8_t hardwareVersion, std::optional<platform::WallTime> timestamp, double brakeOnPercent,
        double brakeStrength, double spindownTime, double temperature, int32_t offset);
    static VLPFObject VELDRCalibrationWithProductKey(const std::string& productKey,
                                                     const std::string& serialNumber,
                                                     uint64_t antId, double slope,
                                                     double temperatureSlope, uint8_t dPot);
    static VLPFObject VELDRRegistrationWithProductKey(
        const std::string& productKey, const std::string& serialNumber, const std::string& email,
        const std::string& firstName, const std::string& surname, const std::string& platform);
    static VLPFObject casioDevicesWithAddress(const std::string& macAddress);
    // The product key without the SDK's "VLProductKeyKestivo" prefix (wherever it occurs).
    static std::string strippedProductKey(std::string productKey);

  private:
    std::string className_;
    nlohmann::json data_ = nlohmann::json::object();
};

class VLPFQuery {
  public:
    static VLPFQuery queryWithClassName(const std::string& className);
    static VLPFQuery VELDRCalibrationQueryWhereSerialNumber(const std::string& serialNumber);
    static VLPFQuery VELDRRegistrationQueryWhereSerialNumber(const std::string& serialNumber);
    static VLPFQuery casioQueryWhereMacAddress(const std::string& macAddress);

    std::string className;
    std::optional<nlohmann::json> whereParameters;  // field name -> required value
};
