#pragma once
// The built-in message profile: the messages the decoder converts into records, and the
// lookups over it. The table is constant data, searched linearly in table order.

#include <cstdint>

#include "fit/FitTypes.h"

inline constexpr uint16_t FIT_MESG_NUM_FILE_ID = 0;
inline constexpr uint16_t FIT_MESG_NUM_CAPABILITIES = 1;
inline constexpr uint16_t FIT_MESG_NUM_DEVICE_SETTINGS = 2;
inline constexpr uint16_t FIT_MESG_NUM_USER_PROFILE = 3;
inline constexpr uint16_t FIT_MESG_NUM_HRM_PROFILE = 4;
inline constexpr uint16_t FIT_MESG_NUM_SDM_PROFILE = 5;
inline constexpr uint16_t FIT_MESG_NUM_BIKE_PROFILE = 6;
inline constexpr uint16_t FIT_MESG_NUM_ZONES_TARGET = 7;
inline constexpr uint16_t FIT_MESG_NUM_HR_ZONE = 8;
inline constexpr uint16_t FIT_MESG_NUM_POWER_ZONE = 9;
inline constexpr uint16_t FIT_MESG_NUM_MET_ZONE = 10;
inline constexpr uint16_t FIT_MESG_NUM_SPORT = 12;
inline constexpr uint16_t FIT_MESG_NUM_GOAL = 15;
inline constexpr uint16_t FIT_MESG_NUM_SESSION = 18;
inline constexpr uint16_t FIT_MESG_NUM_LAP = 19;
inline constexpr uint16_t FIT_MESG_NUM_RECORD = 20;
inline constexpr uint16_t FIT_MESG_NUM_EVENT = 21;
inline constexpr uint16_t FIT_MESG_NUM_DEVICE_INFO = 23;
inline constexpr uint16_t FIT_MESG_NUM_WORKOUT = 26;
inline constexpr uint16_t FIT_MESG_NUM_WORKOUT_STEP = 27;
inline constexpr uint16_t FIT_MESG_NUM_SCHEDULE = 28;
inline constexpr uint16_t FIT_MESG_NUM_WEIGHT_SCALE = 30;
inline constexpr uint16_t FIT_MESG_NUM_COURSE = 31;
inline constexpr uint16_t FIT_MESG_NUM_COURSE_POINT = 32;
inline constexpr uint16_t FIT_MESG_NUM_TOTALS = 33;
inline constexpr uint16_t FIT_MESG_NUM_ACTIVITY = 34;
inline constexpr uint16_t FIT_MESG_NUM_SOFTWARE = 35;
inline constexpr uint16_t FIT_MESG_NUM_FILE_CAPABILITIES = 37;
inline constexpr uint16_t FIT_MESG_NUM_MESG_CAPABILITIES = 38;
inline constexpr uint16_t FIT_MESG_NUM_FIELD_CAPABILITIES = 39;
inline constexpr uint16_t FIT_MESG_NUM_FILE_CREATOR = 49;
inline constexpr uint16_t FIT_MESG_NUM_BLOOD_PRESSURE = 51;
inline constexpr uint16_t FIT_MESG_NUM_MONITORING = 55;
inline constexpr uint16_t FIT_MESG_NUM_HRV = 78;
inline constexpr uint16_t FIT_MESG_NUM_LENGTH = 101;
inline constexpr uint16_t FIT_MESG_NUM_MONITORING_INFO = 103;
inline constexpr uint16_t FIT_MESG_NUM_PAD = 105;

namespace fitprofile {

inline constexpr uint8_t E = FIT_BASE_TYPE_ENUM;
inline constexpr uint8_t S8 = FIT_BASE_TYPE_SINT8;
inline constexpr uint8_t U8 = FIT_BASE_TYPE_UINT8;
inline constexpr uint8_t S16 = FIT_BASE_TYPE_SINT16;
inline constexpr uint8_t U16 = FIT_BASE_TYPE_UINT16;
inline constexpr uint8_t S32 = FIT_BASE_TYPE_SINT32;
inline constexpr uint8_t U32 = FIT_BASE_TYPE_UINT32;
inline constexpr uint8_t STR = FIT_BASE_TYPE_STRING;
inline constexpr uint8_t U8Z = FIT_BASE_TYPE_UINT8Z;
inline constexpr uint8_t U16Z = FIT_BASE_TYPE_UINT16Z;
inline constexpr uint8_t U32Z = FIT_BASE_TYPE_UINT32Z;
inline constexpr uint8_t BYTE = FIT_BASE_TYPE_BYTE;

// clang-format off
inline constexpr FitFieldDef kFileId[] = {{3, 4, U32Z}, {4, 4, U32}, {1, 2, U16}, {2, 2, U16}, {5, 2, U16}, {0, 1, E}};
inline constexpr FitFieldDef kFileCreator[] = {{0, 2, U16}, {1, 1, U8}};
inline constexpr FitFieldDef kSoftware[] = {{5, 16, STR}, {254, 2, U16}, {3, 2, U16}, {0, 2, U16}, {1, 2, U16}};
inline constexpr FitFieldDef kCapabilities[] = {{0, 4, U8Z}, {21, 4, U32Z}, {1, 1, U8Z}};
inline constexpr FitFieldDef kFileCapabilities[] = {{2, 16, STR}, {4, 4, U32}, {254, 2, U16}, {3, 2, U16}, {0, 1, E}, {1, 1, U8Z}};
inline constexpr FitFieldDef kMesgCapabilities[] = {{254, 2, U16}, {1, 2, U16}, {3, 2, U16}, {0, 1, E}, {2, 1, E}};
inline constexpr FitFieldDef kFieldCapabilities[] = {{254, 2, U16}, {1, 2, U16}, {3, 2, U16}, {0, 1, E}, {2, 1, U8}, {4, 1, U8Z}};
inline constexpr FitFieldDef kDeviceSettings[] = {{1, 4, U32}};
inline constexpr FitFieldDef kUserProfile[] = {
    {0, 16, STR}, {254, 2, U16}, {4, 2, U16}, {22, 2, U16}, {1, 1, E}, {2, 1, U8}, {3, 1, U8}, {5, 1, E},
    {6, 1, E}, {7, 1, E}, {8, 1, U8}, {9, 1, U8}, {10, 1, U8}, {11, 1, U8}, {12, 1, E}, {13, 1, E},
    {14, 1, E}, {16, 1, E}, {17, 1, E}, {18, 1, E}, {21, 1, E}, {23, 6, BYTE}};
inline constexpr FitFieldDef kHrmProfile[] = {{254, 2, U16}, {1, 2, U16Z}, {0, 1, E}, {2, 1, E}, {3, 1, U8Z}};
inline constexpr FitFieldDef kSdmProfile[] = {{3, 4, U32}, {254, 2, U16}, {1, 2, U16Z}, {2, 2, U16}, {0, 1, E}, {4, 1, E}, {5, 1, U8Z}};
inline constexpr FitFieldDef kBikeProfile[] = {
    {0, 16, STR}, {3, 4, U32}, {254, 2, U16}, {4, 2, U16Z}, {5, 2, U16Z}, {6, 2, U16Z}, {7, 2, U16Z},
    {8, 2, U16}, {9, 2, U16}, {10, 2, U16}, {11, 2, U16}, {1, 1, E}, {2, 1, E}, {12, 1, E}, {13, 1, E},
    {14, 1, U8}, {15, 1, E}, {16, 1, E}, {17, 1, E}, {18, 1, E}, {19, 1, U8}, {20, 1, E}, {21, 1, U8Z},
    {22, 1, U8Z}, {23, 1, U8Z}, {24, 1, U8Z}};
inline constexpr FitFieldDef kZonesTarget[] = {{3, 2, U16}, {1, 1, U8}, {2, 1, U8}, {5, 1, E}, {7, 1, E}};
inline constexpr FitFieldDef kSport[] = {{3, 16, STR}, {0, 1, E}, {1, 1, E}};
inline constexpr FitFieldDef kHrZone[] = {{254, 2, U16}, {1, 1, U8}, {2, 1, STR}};
inline constexpr FitFieldDef kPowerZone[] = {{254, 2, U16}, {1, 2, U16}, {2, 1, STR}};
inline constexpr FitFieldDef kMetZone[] = {{254, 2, U16}, {2, 2, U16}, {1, 1, U8}, {3, 1, U8}};
inline constexpr FitFieldDef kGoal[] = {
    {2, 4, U32}, {3, 4, U32}, {5, 4, U32}, {7, 4, U32}, {254, 2, U16}, {9, 2, U16}, {0, 1, E},
    {1, 1, E}, {4, 1, E}, {6, 1, E}, {8, 1, E}, {10, 1, E}};
inline constexpr FitFieldDef kActivity[] = {{253, 4, U32}, {0, 4, U32}, {5, 4, U32}, {1, 2, U16}, {2, 1, E}, {3, 1, E}, {4, 1, E}, {6, 1, U8}};
inline constexpr FitFieldDef kSession[] = {
    {253, 4, U32}, {2, 4, U32}, {3, 4, S32}, {4, 4, S32}, {7, 4, U32}, {8, 4, U32}, {9, 4, U32},
    {10, 4, U32}, {29, 4, S32}, {30, 4, S32}, {31, 4, S32}, {32, 4, S32}, {41, 4, U32}, {48, 4, U32},
    {254, 2, U16}, {11, 2, U16}, {13, 2, U16}, {14, 2, U16}, {15, 2, U16}, {20, 2, U16}, {21, 2, U16},
    {22, 2, U16}, {23, 2, U16}, {25, 2, U16}, {26, 2, U16}, {34, 2, U16}, {35, 2, U16}, {36, 2, U16},
    {37, 2, U16}, {42, 2, U16}, {44, 2, U16}, {47, 2, U16}, {0, 1, E}, {1, 1, E}, {5, 1, E}, {6, 1, E},
    {16, 1, U8}, {17, 1, U8}, {18, 1, U8}, {19, 1, U8}, {24, 1, U8}, {27, 1, U8}, {28, 1, E},
    {43, 1, E}, {46, 1, E}, {64, 1, U8}};
inline constexpr FitFieldDef kLap[] = {
    {253, 4, U32}, {2, 4, U32}, {3, 4, S32}, {4, 4, S32}, {5, 4, S32}, {6, 4, S32}, {7, 4, U32},
    {8, 4, U32}, {9, 4, U32}, {10, 4, U32}, {41, 4, U32}, {254, 2, U16}, {11, 2, U16}, {12, 2, U16},
    {13, 2, U16}, {14, 2, U16}, {19, 2, U16}, {20, 2, U16}, {21, 2, U16}, {22, 2, U16}, {32, 2, U16},
    {33, 2, U16}, {34, 2, U16}, {35, 2, U16}, {37, 2, U16}, {40, 2, U16}, {0, 1, E}, {1, 1, E},
    {15, 1, U8}, {16, 1, U8}, {17, 1, U8}, {18, 1, U8}, {23, 1, E}, {24, 1, E}, {25, 1, E},
    {26, 1, U8}, {38, 1, E}, {39, 1, E}, {63, 1, U8}};
inline constexpr FitFieldDef kLength[] = {
    {253, 4, U32}, {2, 4, U32}, {3, 4, U32}, {4, 4, U32}, {254, 2, U16}, {5, 2, U16}, {6, 2, U16},
    {11, 2, U16}, {0, 1, E}, {1, 1, E}, {7, 1, E}, {9, 1, U8}, {10, 1, U8}, {12, 1, E}};
inline constexpr FitFieldDef kRecord[] = {
    {253, 4, U32}, {0, 4, S32}, {1, 4, S32}, {5, 4, U32}, {11, 4, S32}, {19, 4, U32}, {29, 4, U32},
    {2, 2, U16}, {6, 2, U16}, {7, 2, U16}, {9, 2, S16}, {28, 2, U16}, {3, 1, U8}, {4, 1, U8},
    {8, 3, BYTE}, {10, 1, U8}, {12, 1, U8}, {13, 1, S8}, {17, 5, U8}, {18, 1, U8}, {30, 1, U8}};
inline constexpr FitFieldDef kEvent[] = {{253, 4, U32}, {3, 4, U32}, {2, 2, U16}, {0, 1, E}, {1, 1, E}, {4, 1, U8}};
inline constexpr FitFieldDef kDeviceInfo[] = {
    {253, 4, U32}, {3, 4, U32Z}, {7, 4, U32}, {2, 2, U16}, {4, 2, U16}, {5, 2, U16}, {10, 2, U16},
    {0, 1, U8}, {1, 1, U8}, {6, 1, U8}, {11, 1, U8}};
inline constexpr FitFieldDef kHrv[] = {{0, 2, U16}};
inline constexpr FitFieldDef kCourse[] = {{5, 16, STR}, {6, 4, U32Z}, {4, 1, E}};
inline constexpr FitFieldDef kCoursePoint[] = {{1, 4, U32}, {2, 4, S32}, {3, 4, S32}, {4, 4, U32}, {6, 16, STR}, {254, 2, U16}, {5, 1, E}};
inline constexpr FitFieldDef kWorkout[] = {{5, 4, U32Z}, {8, 16, STR}, {6, 2, U16}, {4, 1, E}};
inline constexpr FitFieldDef kWorkoutStep[] = {{0, 16, STR}, {2, 4, U32}, {4, 4, U32}, {5, 4, U32}, {6, 4, U32}, {254, 2, U16}, {1, 1, E}, {3, 1, E}, {7, 1, E}};
inline constexpr FitFieldDef kSchedule[] = {{2, 4, U32Z}, {3, 4, U32}, {6, 4, U32}, {0, 2, U16}, {1, 2, U16}, {4, 1, E}, {5, 1, E}};
inline constexpr FitFieldDef kTotals[] = {{253, 4, U32}, {0, 4, U32}, {1, 4, U32}, {2, 4, U32}, {4, 4, U32}, {254, 2, U16}, {5, 2, U16}, {3, 1, E}};
inline constexpr FitFieldDef kWeightScale[] = {
    {253, 4, U32}, {0, 2, U16}, {1, 2, U16}, {2, 2, U16}, {3, 2, U16}, {4, 2, U16}, {5, 2, U16},
    {7, 2, U16}, {9, 2, U16}, {12, 2, U16}, {8, 1, U8}, {10, 1, U8}, {11, 1, U8}};
inline constexpr FitFieldDef kBloodPressure[] = {
    {253, 4, U32}, {0, 2, U16}, {1, 2, U16}, {2, 2, U16}, {3, 2, U16}, {4, 2, U16}, {5, 2, U16},
    {9, 2, U16}, {6, 1, U8}, {7, 1, E}, {8, 1, E}};
inline constexpr FitFieldDef kMonitoringInfo[] = {{253, 4, U32}, {0, 4, U32}};
inline constexpr FitFieldDef kMonitoring[] = {
    {253, 4, U32}, {2, 4, U32}, {3, 4, U32}, {4, 4, U32}, {11, 4, U32}, {1, 2, U16}, {8, 2, U16},
    {9, 2, U16}, {10, 2, U16}, {0, 1, U8}, {5, 1, E}, {6, 1, E}};
// clang-format on

template <auto& Fields>
constexpr FitMesgDef mesg(uint16_t global) {
    return {global, static_cast<uint8_t>(sizeof(Fields) / sizeof(FitFieldDef)), Fields};
}

}  // namespace fitprofile

inline constexpr int FIT_PROFILE_MESGS = 37;

// Searched in this order.
inline constexpr FitMesgDef kFitProfile[FIT_PROFILE_MESGS] = {
    {FIT_MESG_NUM_PAD, 0, nullptr},
    fitprofile::mesg<fitprofile::kFileId>(FIT_MESG_NUM_FILE_ID),
    fitprofile::mesg<fitprofile::kFileCreator>(FIT_MESG_NUM_FILE_CREATOR),
    fitprofile::mesg<fitprofile::kSoftware>(FIT_MESG_NUM_SOFTWARE),
    fitprofile::mesg<fitprofile::kCapabilities>(FIT_MESG_NUM_CAPABILITIES),
    fitprofile::mesg<fitprofile::kFileCapabilities>(FIT_MESG_NUM_FILE_CAPABILITIES),
    fitprofile::mesg<fitprofile::kMesgCapabilities>(FIT_MESG_NUM_MESG_CAPABILITIES),
    fitprofile::mesg<fitprofile::kFieldCapabilities>(FIT_MESG_NUM_FIELD_CAPABILITIES),
    fitprofile::mesg<fitprofile::kDeviceSettings>(FIT_MESG_NUM_DEVICE_SETTINGS),
    fitprofile::mesg<fitprofile::kUserProfile>(FIT_MESG_NUM_USER_PROFILE),
    fitprofile::mesg<fitprofile::kHrmProfile>(FIT_MESG_NUM_HRM_PROFILE),
    fitprofile::mesg<fitprofile::kSdmProfile>(FIT_MESG_NUM_SDM_PROFILE),
    fitprofile::mesg<fitprofile::kBikeProfile>(FIT_MESG_NUM_BIKE_PROFILE),
    fitprofile::mesg<fitprofile::kZonesTarget>(FIT_MESG_NUM_ZONES_TARGET),
    fitprofile::mesg<fitprofile::kSport>(FIT_MESG_NUM_SPORT),
    fitprofile::mesg<fitprofile::kHrZone>(FIT_MESG_NUM_HR_ZONE),
    fitprofile::mesg<fitprofile::kPowerZone>(FIT_MESG_NUM_POWER_ZONE),
    fitprofile::mesg<fitprofile::kMetZone>(FIT_MESG_NUM_MET_ZONE),
    fitprofile::mesg<fitprofile::kGoal>(FIT_MESG_NUM_GOAL),
    fitprofile::mesg<fitprofile::kActivity>(FIT_MESG_NUM_ACTIVITY),
    fitprofile::mesg<fitprofile::kSession>(FIT_MESG_NUM_SESSION),
    fitprofile::mesg<fitprofile::kLap>(FIT_MESG_NUM_LAP),
    fitprofile::mesg<fitprofile::kLength>(FIT_MESG_NUM_LENGTH),
    fitprofile::mesg<fitprofile::kRecord>(FIT_MESG_NUM_RECORD),
    fitprofile::mesg<fitprofile::kEvent>(FIT_MESG_NUM_EVENT),
    fitprofile::mesg<fitprofile::kDeviceInfo>(FIT_MESG_NUM_DEVICE_INFO),
    fitprofile::mesg<fitprofile::kHrv>(FIT_MESG_NUM_HRV),
    fitprofile::mesg<fitprofile::kCourse>(FIT_MESG_NUM_COURSE),
    fitprofile::mesg<fitprofile::kCoursePoint>(FIT_MESG_NUM_COURSE_POINT),
    fitprofile::mesg<fitprofile::kWorkout>(FIT_MESG_NUM_WORKOUT),
    fitprofile::mesg<fitprofile::kWorkoutStep>(FIT_MESG_NUM_WORKOUT_STEP),
    fitprofile::mesg<fitprofile::kSchedule>(FIT_MESG_NUM_SCHEDULE),
    fitprofile::mesg<fitprofile::kTotals>(FIT_MESG_NUM_TOTALS),
    fitprofile::mesg<fitprofile::kWeightScale>(FIT_MESG_NUM_WEIGHT_SCALE),
    fitprofile::mesg<fitprofile::kBloodPressure>(FIT_MESG_NUM_BLOOD_PRESSURE),
    fitprofile::mesg<fitprofile::kMonitoringInfo>(FIT_MESG_NUM_MONITORING_INFO),
    fitprofile::mesg<fitprofile::kMonitoring>(FIT_MESG_NUM_MONITORING),
};

// 0 (little-endian): the byte order of this host.
constexpr uint8_t Fit_GetArch() {
    return 0;
}

// Index of a global message number in the profile table, or -1.
constexpr int Fit_GetProfileIndex(uint16_t globalMesgNum) {
    for (int i = 0; i < FIT_PROFILE_MESGS; ++i) {
        if (kFitProfile[i].globalMesgNum == globalMesgNum)
            return i;
    }
    return -1;
}

// Record size of an entry: the sum of its field sizes, as an 8-bit count.
constexpr uint8_t Fit_RecordSize(const FitMesgDef& def) {
    unsigned size = 0;
    for (uint8_t i = 0; i < def.numFields; ++i)
        size += def.fields[i].size;
    return static_cast<uint8_t>(size);
}

// Offset of a field in an entry's record, or 255 when the entry has no such field.
constexpr uint8_t Fit_FieldOffset(const FitMesgDef& def, uint8_t fieldNum) {
    unsigned offset = 0;
    for (uint8_t i = 0; i < def.numFields; ++i) {
        if (def.fields[i].fieldNum == fieldNum)
            return static_cast<uint8_t>(offset);
        offset += def.fields[i].size;
    }
    return 0xFF;
}

// The profile entry of a global message number, or null.
constexpr const FitMesgDef* Fit_GetMesgDef(uint16_t globalMesgNum) {
    const int index = Fit_GetProfileIndex(globalMesgNum);
    return index < 0 ? nullptr : &kFitProfile[index];
}

// Size of the entry in its stored form: 5 header bytes and 3 bytes per field; 0 for none.
inline uint16_t Fit_GetMesgDefSize(const FitMesgDef* def) {
    return def ? static_cast<uint16_t>(5 + 3 * def->numFields) : 0;
}

// Record size of a global message number; 0 when it is not in the profile or has no fields.
constexpr uint8_t Fit_GetMesgSize(uint16_t globalMesgNum) {
    const int index = Fit_GetProfileIndex(globalMesgNum);
    return index < 0 ? 0 : Fit_RecordSize(kFitProfile[index]);
}

// Offset of a field in the record, or 255 when the entry has no such field.
inline uint8_t Fit_GetFieldOffset(const FitMesgDef* def, uint8_t fieldNum) {
    return def ? Fit_FieldOffset(*def, fieldNum) : 0xFF;
}

// The field's definition, or null when the entry has no such field.
inline const FitFieldDef* Fit_GetFieldDef(const FitMesgDef* def, uint8_t fieldNum) {
    if (!def)
        return nullptr;
    for (uint8_t i = 0; i < def->numFields; ++i) {
        if (def->fields[i].fieldNum == fieldNum)
            return &def->fields[i];
    }
    return nullptr;
}

// Fills every field of the record with its base type's invalid value. False for no entry or a
// base type the table does not know.
bool Fit_InitMesg(const FitMesgDef* def, void* record);

// The records of every profile entry filled with invalid values, built once.
const uint8_t* Fit_InvalidRecord(const FitMesgDef* def);

static_assert(Fit_GetMesgSize(FIT_MESG_NUM_SESSION) == 106);
static_assert(Fit_GetMesgSize(FIT_MESG_NUM_RECORD) == 53);
