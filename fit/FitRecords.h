#pragma once
// The decoded records of the messages the parser hands out, laid out byte for byte as the
// decoder writes them (fields in profile order, no gaps). The static checks below hold each
// layout to the profile table.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fit/FitProfile.h"

struct FitFileIdMesg {
    uint32_t serial_number;
    uint32_t time_created;
    uint16_t manufacturer;
    uint16_t product;
    uint16_t number;
    uint8_t type;
};

struct FitDeviceSettingsMesg {
    uint32_t utc_offset;
};

struct FitUserProfileMesg {
    char friendly_name[16];
    uint16_t message_index;
    uint16_t weight;
    uint16_t local_id;
    uint8_t gender;
    uint8_t age;
    uint8_t height;
    uint8_t language;
    uint8_t elev_setting;
    uint8_t weight_setting;
    uint8_t resting_heart_rate;
    uint8_t default_max_running_heart_rate;
    uint8_t default_max_biking_heart_rate;
    uint8_t default_max_heart_rate;
    uint8_t hr_setting;
    uint8_t speed_setting;
    uint8_t dist_setting;
    uint8_t power_setting;
    uint8_t activity_class;
    uint8_t position_setting;
    uint8_t temperature_setting;
    uint8_t global_id[6];
};

struct FitHRMProfileMesg {
    uint16_t message_index;
    uint16_t hrm_ant_id;
    uint8_t enabled;
    uint8_t log_hrv;
    uint8_t hrm_ant_id_trans_type;
};

struct FitSessionMesg {
    uint32_t timestamp;
    uint32_t start_time;
    int32_t start_position_lat;
    int32_t start_position_long;
    uint32_t total_elapsed_time;
    uint32_t total_timer_time;
    uint32_t total_distance;
    uint32_t total_cycles;
    int32_t nec_lat;
    int32_t nec_long;
    int32_t swc_lat;
    int32_t swc_long;
    uint32_t avg_stroke_count;
    uint32_t total_work;
    uint16_t message_index;
    uint16_t total_calories;
    uint16_t total_fat_calories;
    uint16_t avg_speed;
    uint16_t max_speed;
    uint16_t avg_power;
    uint16_t max_power;
    uint16_t total_ascent;
    uint16_t total_descent;
    uint16_t first_lap_index;
    uint16_t num_laps;
    uint16_t normalized_power;
    uint16_t training_stress_score;
    uint16_t intensity_factor;
    uint16_t left_right_balance;
    uint16_t avg_stroke_distance;
    uint16_t pool_length;
    uint16_t num_active_lengths;
    uint8_t event;
    uint8_t event_type;
    uint8_t sport;
    uint8_t sub_sport;
    uint8_t avg_heart_rate;
    uint8_t max_heart_rate;
    uint8_t avg_cadence;
    uint8_t max_cadence;
    uint8_t total_training_effect;
    uint8_t event_group;
    uint8_t trigger;
    uint8_t swim_stroke;
    uint8_t pool_length_unit;
    uint8_t min_heart_rate;
};

struct FitLapMesg {
    uint32_t timestamp;
    uint32_t start_time;
    int32_t start_position_lat;
    int32_t start_position_long;
    int32_t end_position_lat;
    int32_t end_position_long;
    uint32_t total_elapsed_time;
    uint32_t total_timer_time;
    uint32_t total_distance;
    uint32_t total_cycles;
    uint32_t total_work;
    uint16_t message_index;
    uint16_t total_calories;
    uint16_t total_fat_calories;
    uint16_t avg_speed;
    uint16_t max_speed;
    uint16_t avg_power;
    uint16_t max_power;
    uint16_t total_ascent;
    uint16_t total_descent;
    uint16_t num_lengths;
    uint16_t normalized_power;
    uint16_t left_right_balance;
    uint16_t first_length_index;
    uint16_t avg_stroke_distance;
    uint16_t num_active_lengths;
    uint8_t event;
    uint8_t event_type;
    uint8_t avg_heart_rate;
    uint8_t max_heart_rate;
    uint8_t avg_cadence;
    uint8_t max_cadence;
    uint8_t intensity;
    uint8_t lap_trigger;
    uint8_t sport;
    uint8_t event_group;
    uint8_t swim_stroke;
    uint8_t sub_sport;
    uint8_t min_heart_rate;
};

struct FitRecordMesg {
    uint32_t timestamp;
    int32_t position_lat;
    int32_t position_long;
    uint32_t distance;
    int32_t time_from_course;
    uint32_t total_cycles;
    uint32_t accumulated_power;
    uint16_t altitude;
    uint16_t speed;
    uint16_t power;
    int16_t grade;
    uint16_t compressed_accumulated_power;
    uint8_t heart_rate;
    uint8_t cadence;
    uint8_t compressed_speed_distance[3];
    uint8_t resistance;
    uint8_t cycle_length;
    int8_t temperature;
    uint8_t speed_1s[5];
    uint8_t cycles;
    uint8_t left_right_balance;
};

struct FitEventMesg {
    uint32_t timestamp;
    uint32_t data;
    uint16_t data16;
    uint8_t event;
    uint8_t event_type;
    uint8_t event_group;
};

struct FitDeviceInfoMesg {
    uint32_t timestamp;
    uint32_t serial_number;
    uint32_t cum_operating_time;
    uint16_t manufacturer;
    uint16_t product;
    uint16_t software_version;
    uint16_t battery_voltage;
    uint8_t device_index;
    uint8_t device_type;
    uint8_t hardware_version;
    uint8_t battery_status;
};

struct FitWorkoutMesg {
    uint32_t capabilities;
    char wkt_name[16];
    uint16_t num_valid_steps;
    uint8_t sport;
};

struct FitWeightScaleMesg {
    uint32_t timestamp;
    uint16_t weight;
    uint16_t percent_fat;
    uint16_t percent_hydration;
    uint16_t visceral_fat_mass;
    uint16_t bone_mass;
    uint16_t muscle_mass;
    uint16_t basal_met;
    uint16_t active_met;
    uint16_t user_profile_index;
    uint8_t physique_rating;
    uint8_t metabolic_age;
    uint8_t visceral_fat_rating;
};

struct FitActivityMesg {
    uint32_t timestamp;
    uint32_t total_timer_time;
    uint32_t local_timestamp;
    uint16_t num_sessions;
    uint8_t type;
    uint8_t event;
    uint8_t event_type;
    uint8_t event_group;
};

struct FitBloodPressureMesg {
    uint32_t timestamp;
    uint16_t systolic_pressure;
    uint16_t diastolic_pressure;
    uint16_t mean_arterial_pressure;
    uint16_t map_3_sample_mean;
    uint16_t map_morning_values;
    uint16_t map_evening_values;
    uint16_t user_profile_index;
    uint8_t heart_rate;
    uint8_t heart_rate_type;
    uint8_t status;
};

// The record type of each global message number the parser wraps.
template <class Mesg>
struct FitMesgNum;
template <>
struct FitMesgNum<FitFileIdMesg> {
    static constexpr uint16_t value = FIT_MESG_NUM_FILE_ID;
};
template <>
struct FitMesgNum<FitDeviceSettingsMesg> {
    static constexpr uint16_t value = FIT_MESG_NUM_DEVICE_SETTINGS;
};
template <>
struct FitMesgNum<FitUserProfileMesg> {
    static constexpr uint16_t value = FIT_MESG_NUM_USER_PROFILE;
};
template <>
struct FitMesgNum<FitHRMProfileMesg> {
    static constexpr uint16_t value = FIT_MESG_NUM_HRM_PROFILE;
};
template <>
struct FitMesgNum<FitSessionMesg> {
    static constexpr uint16_t value = FIT_MESG_NUM_SESSION;
};
template <>
struct FitMesgNum<FitLapMesg> {
    static constexpr uint16_t value = FIT_MESG_NUM_LAP;
};
template <>
struct FitMesgNum<FitRecordMesg> {
    static constexpr uint16_t value = FIT_MESG_NUM_RECORD;
};
template <>
struct FitMesgNum<FitEventMesg> {
    static constexpr uint16_t value = FIT_MESG_NUM_EVENT;
};
template <>
struct FitMesgNum<FitDeviceInfoMesg> {
    static constexpr uint16_t value = FIT_MESG_NUM_DEVICE_INFO;
};
template <>
struct FitMesgNum<FitWorkoutMesg> {
    static constexpr uint16_t value = FIT_MESG_NUM_WORKOUT;
};
template <>
struct FitMesgNum<FitWeightScaleMesg> {
    static constexpr uint16_t value = FIT_MESG_NUM_WEIGHT_SCALE;
};
template <>
struct FitMesgNum<FitActivityMesg> {
    static constexpr uint16_t value = FIT_MESG_NUM_ACTIVITY;
};
template <>
struct FitMesgNum<FitBloodPressureMesg> {
    static constexpr uint16_t value = FIT_MESG_NUM_BLOOD_PRESSURE;
};

// Copies a decoded record of the decoder's message buffer into its structure.
template <class Mesg>
Mesg FitRecordFromData(const uint8_t* data) {
    constexpr uint8_t size = Fit_GetMesgSize(FitMesgNum<Mesg>::value);
    Mesg mesg{};
    std::memcpy(&mesg, data, size);
    return mesg;
}

// Layout checks: a field's offset in the structure is its offset in the profile record.
#define FIT_CHECK_FIELD(Mesg, member, fieldNum)                                                   \
    static_assert(                                                                                \
        offsetof(Mesg, member) ==                                                                 \
            Fit_FieldOffset(kFitProfile[Fit_GetProfileIndex(FitMesgNum<Mesg>::value)], fieldNum), \
        #Mesg "::" #member)
#define FIT_CHECK_SIZE(Mesg, last)                                                               \
    static_assert(                                                                               \
        offsetof(Mesg, last) + sizeof(Mesg::last) == Fit_GetMesgSize(FitMesgNum<Mesg>::value) && \
            sizeof(Mesg) <= FIT_MESG_BUFFER_SIZE,                                                \
        #Mesg " size")

FIT_CHECK_FIELD(FitFileIdMesg, time_created, 4);
FIT_CHECK_FIELD(FitFileIdMesg, number, 5);
FIT_CHECK_SIZE(FitFileIdMesg, type);
FIT_CHECK_SIZE(FitDeviceSettingsMesg, utc_offset);
FIT_CHECK_FIELD(FitUserProfileMesg, local_id, 22);
FIT_CHECK_FIELD(FitUserProfileMesg, temperature_setting, 21);
FIT_CHECK_SIZE(FitUserProfileMesg, global_id);
FIT_CHECK_FIELD(FitHRMProfileMesg, hrm_ant_id, 1);
FIT_CHECK_SIZE(FitHRMProfileMesg, hrm_ant_id_trans_type);
FIT_CHECK_FIELD(FitSessionMesg, total_work, 48);
FIT_CHECK_FIELD(FitSessionMesg, num_active_lengths, 47);
FIT_CHECK_FIELD(FitSessionMesg, avg_speed, 14);
FIT_CHECK_FIELD(FitSessionMesg, avg_heart_rate, 16);
FIT_CHECK_FIELD(FitSessionMesg, trigger, 28);
FIT_CHECK_SIZE(FitSessionMesg, min_heart_rate);
FIT_CHECK_FIELD(FitLapMesg, total_work, 41);
FIT_CHECK_FIELD(FitLapMesg, avg_speed, 13);
FIT_CHECK_FIELD(FitLapMesg, max_speed, 14);
FIT_CHECK_FIELD(FitLapMesg, num_active_lengths, 40);
FIT_CHECK_FIELD(FitLapMesg, intensity, 23);
FIT_CHECK_SIZE(FitLapMesg, min_heart_rate);
FIT_CHECK_FIELD(FitRecordMesg, accumulated_power, 29);
FIT_CHECK_FIELD(FitRecordMesg, altitude, 2);
FIT_CHECK_FIELD(FitRecordMesg, grade, 9);
FIT_CHECK_FIELD(FitRecordMesg, heart_rate, 3);
FIT_CHECK_FIELD(FitRecordMesg, compressed_speed_distance, 8);
FIT_CHECK_FIELD(FitRecordMesg, cycle_length, 12);
FIT_CHECK_FIELD(FitRecordMesg, speed_1s, 17);
FIT_CHECK_SIZE(FitRecordMesg, left_right_balance);
FIT_CHECK_FIELD(FitEventMesg, data16, 2);
FIT_CHECK_SIZE(FitEventMesg, event_group);
FIT_CHECK_FIELD(FitDeviceInfoMesg, battery_voltage, 10);
FIT_CHECK_SIZE(FitDeviceInfoMesg, battery_status);
FIT_CHECK_FIELD(FitWorkoutMesg, num_valid_steps, 6);
FIT_CHECK_SIZE(FitWorkoutMesg, sport);
FIT_CHECK_FIELD(FitWeightScaleMesg, user_profile_index, 12);
FIT_CHECK_FIELD(FitWeightScaleMesg, physique_rating, 8);
FIT_CHECK_SIZE(FitWeightScaleMesg, visceral_fat_rating);
FIT_CHECK_FIELD(FitActivityMesg, local_timestamp, 5);
FIT_CHECK_SIZE(FitActivityMesg, event_group);
FIT_CHECK_FIELD(FitBloodPressureMesg, user_profile_index, 9);
FIT_CHECK_FIELD(FitBloodPressureMesg, heart_rate, 6);
FIT_CHECK_SIZE(FitBloodPressureMesg, status);

#undef FIT_CHECK_FIELD
#undef FIT_CHECK_SIZE
