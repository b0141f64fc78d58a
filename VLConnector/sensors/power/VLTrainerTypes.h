#pragma once
// What trainer answers carry besides their own values: the answer record and the parameter
// dictionary of mode answers, with its keys. Shared by the Bluetooth LE power service, the ANT+
// power decoder and the bike power connection.

#include <cstdint>
#include <map>
#include <string>

#include "VLConnector/core/VLSensorTypes.h"

// Where an answer came from (`responseOrigin`).
inline constexpr int32_t VLTrainerResponseOriginBTLE = 0;
inline constexpr int32_t VLTrainerResponseOriginANT = 1;
// Over Bluetooth LE, to a command that reached the trainer over ANT.
inline constexpr int32_t VLTrainerResponseOriginBTLEForANT = 2;

// `status` of an answer that never came: the request was written, written again, and ended
// without its answer (a trainer's own statuses have seven bits). The power meter's control point
// answers such a request with it too.
inline constexpr uint8_t VLTrainerResponseStatusNoAnswer = 0xFF;
// `status` of a command that never reached the trainer: its transfer failed on the air (every
// attempt), or the radio or the connection went before it was sent.
inline constexpr uint8_t VLTrainerResponseStatusNotDelivered = 0xFD;
// `status` of a setpoint that a newer one of its kind replaced before it was written: the trainer
// gets the newer one instead (whose own answer follows).
inline constexpr uint8_t VLTrainerResponseStatusReplaced = 0xFE;
// `status` of a request whose write the device refused at the link (with an error, not in its
// own answer form): it did not carry it out. The power meter's control point tells it too.
inline constexpr uint8_t VLTrainerResponseStatusRefused = 0xFD;

// `trainerStatus` of a brake-strength answer whose trainer holds no valid factor.
inline constexpr int32_t VLBikeTrainerStatusBrakeStrengthFactorInvalid = 4;

struct VLTrainerResponseInfo {
    uint8_t status = 0;
    int32_t responseOrigin = VLTrainerResponseOriginBTLE;
    int32_t trainerStatus = 0;
    // The answer ends a request the library asked itself (a calibration's step on the
    // application's connection), as the Bluetooth LE service knows: the library's, which no
    // application delegate hears.
    bool askedByLibrary = false;
    // A mode change told refused is the trainer's refusal to change into its spindown mode for a
    // spindown start that waits for its answer: the start's asker's, not the answer to a mode
    // change the application asked.
    bool answersSpindownStart = false;
};

// Keys of the trainer-mode parameter dictionary.
inline constexpr const char* VLTrainerModeParamsLevelKey = "level";
inline constexpr const char* VLTrainerModeParamsTargetWattsKey = "targetWatts";
inline constexpr const char* VLTrainerModeParamsSpeedSimEnabledKey = "speedSimEnabled";
inline constexpr const char* VLTrainerModeParamsWeightKey = "weight";
inline constexpr const char* VLTrainerModeParamsWindResistanceKey = "windResistance";
inline constexpr const char* VLTrainerModeParamsRollingResistanceKey = "rollingResistance";
inline constexpr const char* VLTrainerModeParamsWindSpeedKey = "windSpeed";
inline constexpr const char* VLTrainerModeParamsGradeKey = "grade";
inline constexpr const char* VLTrainerModeParamsResistanceKey = "resistance";
inline constexpr const char* VLTrainerModeParamsFTPPowerKey = "ftpPower";
inline constexpr const char* VLTrainerModeParamsFTPPercentageKey = "ftpPercentage";

// Mode parameters by key. Every value type of the dictionary (8- and 16-bit integers, flags,
// single floats) is held exactly by a double.
using VLTrainerModeParams = std::map<std::string, double>;
