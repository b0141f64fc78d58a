#pragma once
// Shared helpers of the library: date formatters, host identity, unit conversions, the names of
// the shared enumerations, the application identity announced to devices, and barometry.

#include <cstdint>
#include <optional>
#include <string>

#include "VLConnector/core/VLDateFormatter.h"

class VLAPIUtilities {
  public:
    // Created on first use and shared; the local time zone.
    static const VLDateFormatter& dateFormatterForAntFS();    // "MM/dd/yyyy HH:mm:ss Z"
    static const VLDateFormatter& dateFormatterForBTLE();     // "MM/dd/yyyy HH:mm:ss"
    static const VLDateFormatter& dateFormatterForDisplay();  // short date, short time

    // The kernel's machine type ("x86_64").
    static std::string devicePlatform();
    // This host's serial number, its identity in ANT commands and pages: made from the machine
    // identity (/etc/machine-id, else D-Bus's copy of it; the host name where there is none), so
    // it is the same on every call and every run. Its low half is never 0.
    static uint32_t deviceSerialNumber();
    // This host's ANT device number: the low 16 bits of its serial number, 1 to 65535.
    static uint16_t deviceNumber();
    // The serial number that a machine identity gives.
    static uint32_t serialNumberForMachineIdentity(const std::string& identity);
    // "Mac (<host name>)"; none when the host name cannot be read.
    static std::optional<std::string> deviceName();

    static float fahrenheitToCelcius(float fahrenheit);
    static double metersToFeet(double meters);
    static double metersToMiles(double meters);
    static double kilometersToMiles(double kilometers);
    static double milesToKilometers(double miles);
    static float kilogramsToPounds(float kilograms);
    static float poundsToKilograms(float pounds);
    static float kPaTommHg(float kPa);
    static float molGlucoseToKg(float mol);

    static std::string stringFromConnectionStatus(int32_t status);
    static std::string stringFromNetworkType(int32_t networkType);
    static std::string stringFromSensorType(int32_t sensorType);
    static std::string displayStringFromSensorType(int32_t sensorType);
    static int32_t modeForAntFSDeviceType(int32_t deviceType);

    // Kept in the user defaults under "VLConnector.applicationUUID", made on first use.
    static std::string applicationUUID();
    // The running program's name.
    static std::string applicationName();
    static std::string applicationNameKeyForSensor(int32_t sensorType, int32_t subType);
    static std::string applicationNameForSensor(int32_t sensorType, int32_t subType);
    // An empty name changes nothing.
    static void setApplicationName(const std::string& name, int32_t sensorType, int32_t subType);
    static int32_t applicationConnectionRole();
    static void setApplicationConnectionRole(int32_t role);

    static double defaultStandardPressure();
    static double standardPressureForCurrentPressure(double pressure, double elevationMeters);
    static double elevationForCurrentPressure(double pressure, double standardPressure);
};
