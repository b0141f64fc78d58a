#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <regex>

#include "VLConnector/core/VLAPIUtilities.h"
#include "VLConnector/core/tests/TempHome.h"

namespace {

using namespace std::chrono;

TEST(VLAPIUtilities, UnitConversions) {
    EXPECT_FLOAT_EQ(VLAPIUtilities::fahrenheitToCelcius(212.0f), 100.0f);
    EXPECT_FLOAT_EQ(VLAPIUtilities::fahrenheitToCelcius(32.0f), 0.0f);
    EXPECT_DOUBLE_EQ(VLAPIUtilities::metersToFeet(10.0), 32.808399);
    EXPECT_DOUBLE_EQ(VLAPIUtilities::metersToMiles(1609.344), 1609.344 * 0.0006213711922373339);
    EXPECT_DOUBLE_EQ(VLAPIUtilities::kilometersToMiles(10.0), 6.21371192);
    EXPECT_DOUBLE_EQ(VLAPIUtilities::milesToKilometers(6.21371192), 10.0);
    EXPECT_FLOAT_EQ(VLAPIUtilities::kilogramsToPounds(70.0f), float(70.0 * 2.2046));
    EXPECT_FLOAT_EQ(VLAPIUtilities::poundsToKilograms(154.322f), float(154.322f / 2.2046));
    EXPECT_FLOAT_EQ(VLAPIUtilities::kPaTommHg(1.0f), 7.50061683f);
    EXPECT_FLOAT_EQ(VLAPIUtilities::molGlucoseToKg(1.0f), 0.18015588f);
}

TEST(VLAPIUtilities, ConnectionStatusAndNetworkNames) {
    const std::pair<int32_t, const char*> statuses[] = {
        {0, "VL_SENSOR_CONNECTION_STATUS_IDLE"},
        {1, "VL_SENSOR_CONNECTION_STATUS_CONNECTING"},
        {2, "VL_SENSOR_CONNECTION_STATUS_CONNECTED"},
        {3, "VL_SENSOR_CONNECTION_STATUS_INTERRUPTED"},
        {4, "VL_SENSOR_CONNECTION_STATUS_DISCONNECTING"},
        {5, "UNSPECIFIED"},
        {-1, "UNSPECIFIED"},
    };
    for (auto [value, name] : statuses) {
        EXPECT_EQ(VLAPIUtilities::stringFromConnectionStatus(value), name);
    }
    const std::pair<int32_t, const char*> networks[] = {
        {1, "VL_NETWORKTYPE_ANTPLUS (0x01)"},          {2, "VL_NETWORKTYPE_BTLE (0x02)"},
        {4, "VL_NETWORKTYPE_SUUNTO (0x04)"},           {7, "VL_NETWORKTYPE_ANY (0x07)"},
        {3, "VL_NETWORKTYPE_UNSPECIFIED (0x03)"},      {0, "VL_NETWORKTYPE_UNSPECIFIED (0x00)"},
        {0x1FF, "VL_NETWORKTYPE_UNSPECIFIED (0x1FF)"},
    };
    for (auto [value, name] : networks) {
        EXPECT_EQ(VLAPIUtilities::stringFromNetworkType(value), name);
    }
    EXPECT_EQ(VLAPIUtilities::modeForAntFSDeviceType(9), 1);
    EXPECT_EQ(VLAPIUtilities::modeForAntFSDeviceType(8), 0);
}

TEST(VLAPIUtilities, SensorTypeNames) {
    struct Case {
        int32_t type;
        const char* name;
        const char* display;
    };
    const Case cases[] = {
        {0x1, "VL_SENSORTYPE_BIKE_POWER (0x0001)", "Bike Power"},
        {0x2, "VL_SENSORTYPE_BIKE_SPEED (0x0002)", "Bike Speed"},
        {0x4, "VL_SENSORTYPE_BIKE_CADENCE (0x0004)", "Bike Cadence"},
        {0x8, "VL_SENSORTYPE_BIKE_SPEED_CADENCE (0x0008)", "Speed & Cadence"},
        {0x10, "VL_SENSORTYPE_FOOTPOD (0x0010)", "Footpod"},
        {0x20, "VL_SENSORTYPE_HEARTRATE (0x0020)", "Heartrate"},
        {0x40, "VL_SENSORTYPE_WEIGHT_SCALE (0x0040)", "Weight Scale"},
        {0x80, "VL_SENSORTYPE_ANT_FS (0x0080)", "ANT FS"},
        {0x200, "VL_SENSORTYPE_CALORIMETER (0x0200)", "Calorimeter"},
        {0x400, "VL_SENSORTYPE_GEO_CACHE (0x0400)", "GEO Cahce"},
        {0x800, "VL_SENSORTYPE_FITNESS_EQUIPMENT (0x0800)", "Fitness Equipment"},
        {0x1000, "VL_SENSORTYPE_MULTISPORT_SPEED_DISTANCE (0x1000)", "Multisport Speed & Disance"},
        {0x2000, "VL_SENSORTYPE_PROXIMITY (0x2000)", "Proximity"},
        {0x4000, "VL_SENSORTYPE_HEALTH_THERMOMETER (0x4000)", "Thermometer"},
        {0x8000, "VL_SENSORTYPE_BLOOD_PRESSURE (0x8000)", "Blood Pressure"},
        {0x10000, "VL_SENSORTYPE_BTLE_GLUCOSE (0x10000)", "Glucose"},
        {0x20000, "VL_SENSORTYPE_GLUCOSE (0x20000)", "Glucose"},
        {0x800000, "VL_SENSORTYPE_DISPLAY (0x800000)", "Watch / Display"},
        {0x8000000, "VL_SENSORTYPE_VORLA_RAW_SENSOR (0x8000000)", "Raw Sensor"},
        {0x0, "VL_SENSORTYPE_NONE (0x0000)", "Unknown"},
        {0x100, "VL_SENSORTYPE_NONE (0x0100)", "Unknown"},
        {0x21, "VL_SENSORTYPE_NONE (0x0021)", "Unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VLAPIUtilities::stringFromSensorType(c.type), c.name);
        EXPECT_EQ(VLAPIUtilities::displayStringFromSensorType(c.type), c.display);
    }
}

TEST(VLAPIUtilities, HostIdentity) {
    utsname name{};
    ASSERT_EQ(uname(&name), 0);
    EXPECT_EQ(VLAPIUtilities::devicePlatform(), name.machine);
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(VLAPIUtilities::deviceName(), "Mac (" + std::string(host) + ")");
}

// The host's serial number comes from the machine identity: the same number on every call and
// every run, and a device number from 1 to 65535 (0 is "any device" on ANT).
TEST(VLAPIUtilities, TheHostsSerialNumberComesFromTheMachineIdentity) {
    struct Case {
        const char* identity;
        uint32_t serial;
    };
    const Case cases[] = {
        {"3d1219c7c4c5404aaa1f6d2a48adfda4", 0xB7E59357u},
        {"0123456789abcdef0123456789abcdef", 0x0E4C3504u},
        // Its digest's low half is 0: the device number must not be.
        {"000000000000000000000000000017fe", 0x0A080001u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identity);
        EXPECT_EQ(VLAPIUtilities::serialNumberForMachineIdentity(c.identity), c.serial);
    }

    const uint32_t serial = VLAPIUtilities::deviceSerialNumber();
    EXPECT_EQ(VLAPIUtilities::deviceSerialNumber(), serial);
    EXPECT_NE(VLAPIUtilities::deviceNumber(), 0);
    EXPECT_EQ(VLAPIUtilities::deviceNumber(), serial & 0xFFFF);
    std::ifstream file("/etc/machine-id");
    std::string identity;
    if (file >> identity && identity.size() == 32) {
        EXPECT_EQ(serial, VLAPIUtilities::serialNumberForMachineIdentity(identity));
    }
}

TEST(VLAPIUtilities, ApplicationIdentityLivesInTheUserDefaults) {
    TempHome home;
    const std::string uuid = VLAPIUtilities::applicationUUID();
    EXPECT_TRUE(std::regex_match(
        uuid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << uuid;
    EXPECT_EQ(VLAPIUtilities::applicationUUID(), uuid);
    // Another run reads the same file.
    platform::UserDefaults::setStandardDomain("com.kestivo.VLConnector.tests");
    EXPECT_EQ(VLAPIUtilities::applicationUUID(), uuid);

    EXPECT_EQ(VLAPIUtilities::applicationNameKeyForSensor(32, 4),
              "VLConnector.applicationName.32.4");
    EXPECT_EQ(VLAPIUtilities::applicationNameForSensor(32, 4), VLAPIUtilities::applicationName());
    EXPECT_FALSE(VLAPIUtilities::applicationName().empty());
    VLAPIUtilities::setApplicationName("Trainer App", 32, 4);
    EXPECT_EQ(VLAPIUtilities::applicationNameForSensor(32, 4), "Trainer App");
    VLAPIUtilities::setApplicationName("", 32, 4);
    EXPECT_EQ(VLAPIUtilities::applicationNameForSensor(32, 4), "Trainer App");
    EXPECT_EQ(VLAPIUtilities::applicationNameForSensor(32, 5), VLAPIUtilities::applicationName());

    EXPECT_EQ(VLAPIUtilities::applicationConnectionRole(), 0);
    VLAPIUtilities::setApplicationConnectionRole(2);
    EXPECT_EQ(VLAPIUtilities::applicationConnectionRole(), 2);
    VLAPIUtilities::setApplicationConnectionRole(0);
}

TEST(VLAPIUtilities, Barometry) {
    EXPECT_EQ(VLAPIUtilities::defaultStandardPressure(), 101325.0);
    EXPECT_DOUBLE_EQ(VLAPIUtilities::standardPressureForCurrentPressure(98000.0, 0.0), 98000.0);
    EXPECT_EQ(VLAPIUtilities::standardPressureForCurrentPressure(0.0, 300.0), 101325.0);
    // Beyond the model's height the base turns negative: the default instead of NaN.
    EXPECT_EQ(VLAPIUtilities::standardPressureForCurrentPressure(50000.0, 50000.0), 101325.0);
    // p / (1 - 2.217e-5 h)^5.2514 and ((p0 / p)^0.19022 - 1) x 45100, worked by hand.
    EXPECT_NEAR(VLAPIUtilities::standardPressureForCurrentPressure(89874.6, 1000.0), 101103.9,
                0.5);
    EXPECT_NEAR(VLAPIUtilities::elevationForCurrentPressure(89874.6, 101325.0), 1040.6, 0.5);
    EXPECT_NEAR(VLAPIUtilities::elevationForCurrentPressure(101325.0, 101325.0), 0.0, 1e-9);
}

TEST(VLDateFormatter, FormatsAndParsesThePatterns) {
    // 2026-03-04 05:06:07.089 UTC
    const auto date =
        sys_days{year{2026} / 3 / 4} + hours{5} + minutes{6} + seconds{7} + milliseconds{89};
    VLDateFormatter btle("MM/dd/yyyy HH:mm:ss");
    btle.setTimeZoneOffset(3600);
    EXPECT_EQ(btle.stringFromDate(date), "03/04/2026 06:06:07");
    EXPECT_EQ(btle.dateFromString("03/04/2026 06:06:07"), floor<seconds>(date));

    VLDateFormatter antfs("MM/dd/yyyy HH:mm:ss Z");
    antfs.setTimeZoneOffset(-5 * 3600 - 30 * 60);
    EXPECT_EQ(antfs.stringFromDate(date), "03/03/2026 23:36:07 -0530");
    // A zone in the text wins over the formatter's.
    EXPECT_EQ(antfs.dateFromString("03/04/2026 05:06:07 +0000"), floor<seconds>(date));

    VLDateFormatter support("yyyy-MM-dd HH:mm:ss.SSS ZZZZ");
    support.setTimeZoneOffset(0);
    EXPECT_EQ(support.stringFromDate(date), "2026-03-04 05:06:07.089 GMT");
    support.setTimeZoneOffset(2 * 3600);
    EXPECT_EQ(support.stringFromDate(date), "2026-03-04 07:06:07.089 GMT+02:00");
    EXPECT_EQ(support.dateFromString("2026-03-04 07:06:07.089 GMT+02:00"), date);

    VLDateFormatter display("M/d/yy, h:mm a");
    display.setTimeZoneOffset(12 * 3600);
    EXPECT_EQ(display.stringFromDate(date), "3/4/26, 5:06 PM");
    EXPECT_EQ(display.dateFromString("3/4/26, 5:06 PM"), floor<minutes>(date));
    EXPECT_EQ(display.dateFromString("3/4/26, 12:06 AM"),
              floor<minutes>(date) - hours{5} - hours{12});
}

TEST(VLDateFormatter, RejectsTextThatNamesNoDate) {
    VLDateFormatter btle("MM/dd/yyyy HH:mm:ss");
    for (const char* text : {"", "13/01/2026 00:00:00", "02/30/2026 00:00:00",
                             "02/29/2025 00:00:00", "01/01/2026 24:00:00", "01/01/2026 00:60:00",
                             "01-01-2026 00:00:00", "01/01/2026 00:00:00 extra", "aa/bb/cccc"}) {
        EXPECT_FALSE(btle.dateFromString(text).has_value()) << text;
    }
    EXPECT_TRUE(btle.dateFromString("02/29/2024 23:59:59").has_value());
}

TEST(VLAPIUtilities, SharedFormattersUseTheirPatterns) {
    EXPECT_EQ(VLAPIUtilities::dateFormatterForAntFS().dateFormat(), "MM/dd/yyyy HH:mm:ss Z");
    EXPECT_EQ(VLAPIUtilities::dateFormatterForBTLE().dateFormat(), "MM/dd/yyyy HH:mm:ss");
    EXPECT_EQ(&VLAPIUtilities::dateFormatterForBTLE(), &VLAPIUtilities::dateFormatterForBTLE());
    EXPECT_FALSE(VLAPIUtilities::dateFormatterForBTLE().timeZoneOffset().has_value());
    // The local zone: a date written and read back is the same date.
    const auto now = floor<seconds>(system_clock::now());
    const auto& f = VLAPIUtilities::dateFormatterForBTLE();
    EXPECT_EQ(f.dateFromString(f.stringFromDate(now)), now);
}

}  // namespace
