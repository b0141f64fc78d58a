#pragma once
// Message objects: each holds a copy of one decoded record. The record accessors (pst...) give
// the record itself; the others derive values in everyday units. Coordinates are in degrees,
// and no accessor tests for invalid values except weight.

#include "fit/FitRecords.h"
#include "fit/VLFitMessageBase.h"

class VLFitMessageRecord : public VLFitMessageBase {
  public:
    explicit VLFitMessageRecord(const FitRecordMesg& record) : record_(record) {}
    const FitRecordMesg& pstFitRecord() const { return record_; }
    FitRecordMesg& pstFitRecord() { return record_; }
    uint32_t getTimestampFromStructure() const override { return record_.timestamp; }

    double latitude() const { return VLFitDegreesFromSemicircles(record_.position_lat); }
    double longitude() const { return VLFitDegreesFromSemicircles(record_.position_long); }
    float distance() const { return static_cast<float>(record_.distance) / 100.0f; }  // metres
    float altitude() const { return static_cast<float>(record_.altitude) / 5.0f - 500.0f; }
    float speed() const { return static_cast<float>(record_.speed) / 1000.0f; }  // m/s
    float grade() const { return static_cast<float>(record_.grade) / 100.0f; }   // percent
    float cycleLength() const { return static_cast<float>(record_.cycle_length) / 100.0f; }

  private:
    FitRecordMesg record_;
};

// Values common to sessions and laps.
template <class Mesg>
class VLFitMessageSummary : public VLFitMessageBase {
  public:
    explicit VLFitMessageSummary(const Mesg& record) : record_(record) {}
    uint32_t getTimestampFromStructure() const override { return record_.timestamp; }

    platform::WallTime startTime() const;
    double startLatitude() const { return VLFitDegreesFromSemicircles(record_.start_position_lat); }
    double startLongitude() const {
        return VLFitDegreesFromSemicircles(record_.start_position_long);
    }
    // Seconds; the raw value passes through single precision first.
    double totalElapsedTime() const {
        return static_cast<double>(static_cast<float>(record_.total_elapsed_time)) / 1000.0;
    }
    double totalRunningTime() const {
        return static_cast<double>(static_cast<float>(record_.total_timer_time)) / 1000.0;
    }
    float totalDistance() const { return static_cast<float>(record_.total_distance) / 100.0f; }
    float avgSpeed() const { return static_cast<float>(record_.avg_speed) / 1000.0f; }
    float maxSpeed() const { return static_cast<float>(record_.max_speed) / 1000.0f; }

  protected:
    Mesg record_;
};

class VLFitMessageSession : public VLFitMessageSummary<FitSessionMesg> {
  public:
    using VLFitMessageSummary::VLFitMessageSummary;
    const FitSessionMesg& pstSession() const { return record_; }
    FitSessionMesg& pstSession() { return record_; }
    double necLatitude() const { return VLFitDegreesFromSemicircles(record_.nec_lat); }
    double necLongitude() const { return VLFitDegreesFromSemicircles(record_.nec_long); }
    double swcLatitude() const { return VLFitDegreesFromSemicircles(record_.swc_lat); }
    double swcLongitude() const { return VLFitDegreesFromSemicircles(record_.swc_long); }
};

class VLFitMessageLap : public VLFitMessageSummary<FitLapMesg> {
  public:
    using VLFitMessageSummary::VLFitMessageSummary;
    const FitLapMesg& pstLap() const { return record_; }
    FitLapMesg& pstLap() { return record_; }
    double endLatitude() const { return VLFitDegreesFromSemicircles(record_.end_position_lat); }
    double endLongitude() const { return VLFitDegreesFromSemicircles(record_.end_position_long); }
};

class VLFitMessageEvent : public VLFitMessageBase {
  public:
    explicit VLFitMessageEvent(const FitEventMesg& record) : record_(record) {}
    const FitEventMesg& pstEvent() const { return record_; }
    FitEventMesg& pstEvent() { return record_; }
    uint32_t getTimestampFromStructure() const override { return record_.timestamp; }

  private:
    FitEventMesg record_;
};

class VLFitMessageDeviceInfo : public VLFitMessageBase {
  public:
    explicit VLFitMessageDeviceInfo(const FitDeviceInfoMesg& record) : record_(record) {}
    const FitDeviceInfoMesg& pstDeviceInfo() const { return record_; }
    FitDeviceInfoMesg& pstDeviceInfo() { return record_; }
    uint32_t getTimestampFromStructure() const override { return record_.timestamp; }

  private:
    FitDeviceInfoMesg record_;
};

class VLFitMessageActivity : public VLFitMessageBase {
  public:
    explicit VLFitMessageActivity(const FitActivityMesg& record) : record_(record) {}
    const FitActivityMesg& pstActivity() const { return record_; }
    FitActivityMesg& pstActivity() { return record_; }
    uint32_t getTimestampFromStructure() const override { return record_.timestamp; }

    platform::WallTime localTimestamp() const;
    std::string stringFromLocalTimestamp() const { return stringFromTime(localTimestamp()); }

  private:
    FitActivityMesg record_;
};

class VLFitMessageWeightScale : public VLFitMessageBase {
  public:
    explicit VLFitMessageWeightScale(const FitWeightScaleMesg& record) : record_(record) {}
    const FitWeightScaleMesg& pstWeightScale() const { return record_; }
    FitWeightScaleMesg& pstWeightScale() { return record_; }
    uint32_t getTimestampFromStructure() const override { return record_.timestamp; }

    // Kilograms; -1 when the scale sent no weight.
    double weight() const {
        return record_.weight == 0xFFFF ? -1.0 : static_cast<double>(record_.weight) / 100.0;
    }

  private:
    FitWeightScaleMesg record_;
};

class VLFitMessageBloodPressure : public VLFitMessageBase {
  public:
    explicit VLFitMessageBloodPressure(const FitBloodPressureMesg& record) : record_(record) {}
    const FitBloodPressureMesg& pstBloodPressure() const { return record_; }
    FitBloodPressureMesg& pstBloodPressure() { return record_; }
    uint32_t getTimestampFromStructure() const override { return record_.timestamp; }

    uint16_t systolicPressure() const { return record_.systolic_pressure; }
    uint16_t diastolicPressure() const { return record_.diastolic_pressure; }
    uint16_t heartRate() const { return record_.heart_rate; }

  private:
    FitBloodPressureMesg record_;
};

// Messages without a timestamp field.
template <class Mesg>
class VLFitMesgHolder : public VLFitMessageObject {
  public:
    explicit VLFitMesgHolder(const Mesg& record) : record_(record) {}

  protected:
    Mesg record_;
};

class VLFitMesgWorkout : public VLFitMesgHolder<FitWorkoutMesg> {
  public:
    using VLFitMesgHolder::VLFitMesgHolder;
    const FitWorkoutMesg& pstWorkout() const { return record_; }
    FitWorkoutMesg& pstWorkout() { return record_; }
};

class VLFitMesgDeviceSettings : public VLFitMesgHolder<FitDeviceSettingsMesg> {
  public:
    using VLFitMesgHolder::VLFitMesgHolder;
    const FitDeviceSettingsMesg& pstDeviceSettings() const { return record_; }
    FitDeviceSettingsMesg& pstDeviceSettings() { return record_; }
};

class VLFitMesgFileId : public VLFitMesgHolder<FitFileIdMesg> {
  public:
    using VLFitMesgHolder::VLFitMesgHolder;
    const FitFileIdMesg& pstFileId() const { return record_; }
    FitFileIdMesg& pstFileId() { return record_; }
};

class VLFitMesgUserProfile : public VLFitMesgHolder<FitUserProfileMesg> {
  public:
    using VLFitMesgHolder::VLFitMesgHolder;
    const FitUserProfileMesg& pstUserProfile() const { return record_; }
    FitUserProfileMesg& pstUserProfile() { return record_; }
};

class VLFitMesgHRMProfile : public VLFitMesgHolder<FitHRMProfileMesg> {
  public:
    using VLFitMesgHolder::VLFitMesgHolder;
    const FitHRMProfileMesg& pstHRMProfile() const { return record_; }
    FitHRMProfileMesg& pstHRMProfile() { return record_; }
};
