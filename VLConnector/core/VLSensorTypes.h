#pragma once
// The enumerations every part of the sensor library shares: sensor types, networks, connection
// statuses, product subtypes, trainer modes and the kinds of bike power data. Plain 32-bit
// values, because sensor types and networks are combined into masks.

#include <cstdint>

// Sensor types: one bit each, combined into masks.
using VLSensorType = int32_t;
inline constexpr VLSensorType VL_SENSORTYPE_NONE = 0;
inline constexpr VLSensorType VL_SENSORTYPE_BIKE_POWER = 0x1;
inline constexpr VLSensorType VL_SENSORTYPE_BIKE_SPEED = 0x2;
inline constexpr VLSensorType VL_SENSORTYPE_BIKE_CADENCE = 0x4;
inline constexpr VLSensorType VL_SENSORTYPE_BIKE_SPEED_CADENCE = 0x8;
inline constexpr VLSensorType VL_SENSORTYPE_FOOTPOD = 0x10;
inline constexpr VLSensorType VL_SENSORTYPE_HEARTRATE = 0x20;
inline constexpr VLSensorType VL_SENSORTYPE_WEIGHT_SCALE = 0x40;
inline constexpr VLSensorType VL_SENSORTYPE_ANT_FS = 0x80;
inline constexpr VLSensorType VL_SENSORTYPE_CALORIMETER = 0x200;
inline constexpr VLSensorType VL_SENSORTYPE_GEO_CACHE = 0x400;
inline constexpr VLSensorType VL_SENSORTYPE_FITNESS_EQUIPMENT = 0x800;
inline constexpr VLSensorType VL_SENSORTYPE_MULTISPORT_SPEED_DISTANCE = 0x1000;
inline constexpr VLSensorType VL_SENSORTYPE_PROXIMITY = 0x2000;
inline constexpr VLSensorType VL_SENSORTYPE_HEALTH_THERMOMETER = 0x4000;
inline constexpr VLSensorType VL_SENSORTYPE_BLOOD_PRESSURE = 0x8000;
inline constexpr VLSensorType VL_SENSORTYPE_BTLE_GLUCOSE = 0x10000;
inline constexpr VLSensorType VL_SENSORTYPE_GLUCOSE = 0x20000;
inline constexpr VLSensorType VL_SENSORTYPE_DISPLAY = 0x800000;
inline constexpr VLSensorType VL_SENSORTYPE_VORLA_RAW_SENSOR = 0x8000000;

// Networks: one bit each; ANY is the union of all three.
using VLNetworkType = int32_t;
inline constexpr VLNetworkType VL_NETWORKTYPE_UNSPECIFIED = 0;
inline constexpr VLNetworkType VL_NETWORKTYPE_ANTPLUS = 1;
inline constexpr VLNetworkType VL_NETWORKTYPE_BTLE = 2;
inline constexpr VLNetworkType VL_NETWORKTYPE_SUUNTO = 4;  // a watch network carried by ANT
inline constexpr VLNetworkType VL_NETWORKTYPE_ANY = 7;

using VLSensorConnectionStatus = int32_t;
inline constexpr VLSensorConnectionStatus VL_SENSOR_CONNECTION_STATUS_IDLE = 0;
inline constexpr VLSensorConnectionStatus VL_SENSOR_CONNECTION_STATUS_CONNECTING = 1;
inline constexpr VLSensorConnectionStatus VL_SENSOR_CONNECTION_STATUS_CONNECTED = 2;
inline constexpr VLSensorConnectionStatus VL_SENSOR_CONNECTION_STATUS_INTERRUPTED = 3;
inline constexpr VLSensorConnectionStatus VL_SENSOR_CONNECTION_STATUS_DISCONNECTING = 4;

// Product variants; only bike power and heart-rate requests carry one.
using VLSensorSubType = int32_t;
inline constexpr VLSensorSubType VL_SENSOR_SUBTYPE_NONE = 0;
inline constexpr VLSensorSubType VL_SENSOR_SUBTYPE_VELDR = 1;
inline constexpr VLSensorSubType VL_SENSOR_SUBTYPE_STAGES = 2;
inline constexpr VLSensorSubType VL_SENSOR_SUBTYPE_INRIDE = 3;
inline constexpr VLSensorSubType VL_SENSOR_SUBTYPE_PULSR = 4;
inline constexpr VLSensorSubType VL_SENSOR_SUBTYPE_GLANX = 5;
inline constexpr VLSensorSubType VL_SENSOR_SUBTYPE_ECHO = 6;
inline constexpr VLSensorSubType VL_SENSOR_SUBTYPE_PULSR_X = 7;
inline constexpr VLSensorSubType VL_SENSOR_SUBTYPE_CASIO = 8;
inline constexpr VLSensorSubType VL_SENSOR_SUBTYPE_PULSR_RUN = 9;
inline constexpr VLSensorSubType VL_SENSOR_SUBTYPE_TIMEX = 10;
inline constexpr VLSensorSubType VL_SENSOR_SUBTYPE_ECHO_FIT = 11;
inline constexpr VLSensorSubType VL_SENSOR_SUBTYPE_VELDR_SNAP = 12;

using VLTrainerMode = int32_t;
inline constexpr VLTrainerMode VL_TRAINER_MODE_STANDARD = 1;  // standard level
inline constexpr VLTrainerMode VL_TRAINER_MODE_ERG = 2;
inline constexpr VLTrainerMode VL_TRAINER_MODE_SIMULATION = 3;
inline constexpr VLTrainerMode VL_TRAINER_MODE_RESISTANCE = 4;
inline constexpr VLTrainerMode VL_TRAINER_MODE_FTP = 5;

// Which kind of measurement a bike power snapshot holds (its `sensorType`).
using VLBikePowerType = int32_t;
inline constexpr VLBikePowerType VL_BIKE_POWER_TYPE_NONE = 0;
inline constexpr VLBikePowerType VL_BIKE_POWER_TYPE_POWER_ONLY = 1;
inline constexpr VLBikePowerType VL_BIKE_POWER_TYPE_CRANK_TORQUE = 2;
inline constexpr VLBikePowerType VL_BIKE_POWER_TYPE_WHEEL_TORQUE = 3;
inline constexpr VLBikePowerType VL_BIKE_POWER_TYPE_CTF = 4;
inline constexpr VLBikePowerType VL_BIKE_POWER_TYPE_BTLE = 5;

// Which network serves which sensor types and product variants. The wireless controllers answer
// with these tables, and connect requests are split by them.
constexpr bool VLIsSensorTypeSupportedOnNetwork(VLSensorType type, VLNetworkType network) {
    switch (network) {
        case VL_NETWORKTYPE_ANTPLUS:
            switch (type) {
                case VL_SENSORTYPE_BIKE_POWER:
                case VL_SENSORTYPE_BIKE_SPEED:
                case VL_SENSORTYPE_BIKE_CADENCE:
                case VL_SENSORTYPE_BIKE_SPEED_CADENCE:
                case VL_SENSORTYPE_FOOTPOD:
                case VL_SENSORTYPE_HEARTRATE:
                case VL_SENSORTYPE_WEIGHT_SCALE:
                case VL_SENSORTYPE_ANT_FS:
                case 0x100:
                case VL_SENSORTYPE_CALORIMETER:
                case VL_SENSORTYPE_GEO_CACHE:
                case VL_SENSORTYPE_FITNESS_EQUIPMENT:
                case VL_SENSORTYPE_MULTISPORT_SPEED_DISTANCE:
                case VL_SENSORTYPE_GLUCOSE:
                    return true;
                default:
                    return false;
            }
        case VL_NETWORKTYPE_BTLE:
            switch (type) {
                case VL_SENSORTYPE_BIKE_POWER:
                case VL_SENSORTYPE_BIKE_SPEED_CADENCE:
                case VL_SENSORTYPE_FOOTPOD:
                case VL_SENSORTYPE_HEARTRATE:
                case VL_SENSORTYPE_WEIGHT_SCALE:
                case VL_SENSORTYPE_PROXIMITY:
                case VL_SENSORTYPE_HEALTH_THERMOMETER:
                case VL_SENSORTYPE_BLOOD_PRESSURE:
                case VL_SENSORTYPE_BTLE_GLUCOSE:
                case VL_SENSORTYPE_DISPLAY:
                case VL_SENSORTYPE_VORLA_RAW_SENSOR:
                    return true;
                default:
                    return false;
            }
        case VL_NETWORKTYPE_SUUNTO:
            return type == VL_SENSORTYPE_HEARTRATE;
        default:
            return false;
    }
}

constexpr bool VLIsSensorSubTypeSupportedOnNetwork(VLSensorSubType subType, VLNetworkType network) {
    if (network == VL_NETWORKTYPE_BTLE)
        return subType >= VL_SENSOR_SUBTYPE_NONE && subType <= VL_SENSOR_SUBTYPE_VELDR_SNAP &&
               subType != VL_SENSOR_SUBTYPE_CASIO;
    if (network == VL_NETWORKTYPE_ANTPLUS)
        return subType == VL_SENSOR_SUBTYPE_NONE || subType == VL_SENSOR_SUBTYPE_VELDR ||
               subType == VL_SENSOR_SUBTYPE_STAGES || subType == VL_SENSOR_SUBTYPE_VELDR_SNAP;
    return false;
}

constexpr bool VLSensorTypeHasSubTypes(VLSensorType type) {
    return type == VL_SENSORTYPE_BIKE_POWER || type == VL_SENSORTYPE_HEARTRATE;
}
