#pragma once
// What the activity and settings parses hand back. Each object owns its message objects.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "fit/VLFitMessages.h"
#include "fit/VLFitRecordList.h"

class VLFitActivityFileData {
  public:
    VLFitActivityFileData();

    // Each appends when given an object.
    void addSessionRecord(std::shared_ptr<VLFitMessageSession> session);
    void addLapRecord(std::shared_ptr<VLFitMessageLap> lap);
    // Data records are held by value (VLFitMessageRecord gives the derived values of one).
    void addDataRecord(const FitRecordMesg& record) { dataRecords_.push_back(record); }
    void addEventRecord(std::shared_ptr<VLFitMessageEvent> event);
    void addWorkoutRecord(std::shared_ptr<VLFitMesgWorkout> workout);
    void addActivityRecord(std::shared_ptr<VLFitMessageActivity> activity);
    void setFileId(std::shared_ptr<VLFitMesgFileId> fileId) { fileId_ = std::move(fileId); }
    void setDeviceInfo(std::shared_ptr<VLFitMessageDeviceInfo> deviceInfo) {
        deviceInfo_ = std::move(deviceInfo);
    }

    const std::vector<std::shared_ptr<VLFitMessageSession>>& sessionRecords() const {
        return sessionRecords_;
    }
    const std::vector<std::shared_ptr<VLFitMessageLap>>& lapRecords() const { return lapRecords_; }
    const VLFitRecordList& dataRecords() const { return dataRecords_; }
    const std::vector<std::shared_ptr<VLFitMessageEvent>>& eventRecords() const {
        return eventRecords_;
    }
    const std::vector<std::shared_ptr<VLFitMesgWorkout>>& workoutRecords() const {
        return workoutRecords_;
    }
    const std::vector<std::shared_ptr<VLFitMessageActivity>>& activityRecords() const {
        return activityRecords_;
    }
    const std::shared_ptr<VLFitMesgFileId>& fileId() const { return fileId_; }
    const std::shared_ptr<VLFitMessageDeviceInfo>& deviceInfo() const { return deviceInfo_; }

    // Where the lists stand at a moment (the start of one of files stored back to back): the
    // messages held after it are those added since.
    struct Mark {
        std::size_t sessions = 0, laps = 0, records = 0, events = 0, activities = 0;
        std::shared_ptr<VLFitMesgFileId> fileId;
        std::shared_ptr<VLFitMessageDeviceInfo> deviceInfo;
    };
    Mark mark() const;

    // Calls move on every time field of every message added since the mark (all of them for
    // an empty mark; the file id's creation time and the device info when set since), for
    // the message to be dated again.
    void moveTimes(const std::function<void(uint32_t&)>& move, const Mark& since);

    // For files whose records carry only the 3-byte compressed speed and distance: fills in
    // speed and distance of every record from firstRecord on (one file's records: its
    // distance counts from its own start). Answers whether it did.
    bool decompressSpeedDistance(std::size_t firstRecord = 0);

  private:
    std::vector<std::shared_ptr<VLFitMessageSession>> sessionRecords_;
    std::vector<std::shared_ptr<VLFitMessageLap>> lapRecords_;
    VLFitRecordList dataRecords_;
    std::vector<std::shared_ptr<VLFitMessageEvent>> eventRecords_;
    std::vector<std::shared_ptr<VLFitMesgWorkout>> workoutRecords_;
    std::vector<std::shared_ptr<VLFitMessageActivity>> activityRecords_;
    std::shared_ptr<VLFitMesgFileId> fileId_;
    std::shared_ptr<VLFitMessageDeviceInfo> deviceInfo_;
};

class VLFitSettingsFileData {
  public:
    const std::shared_ptr<VLFitMesgFileId>& fileIdMesg() const { return fileIdMesg_; }
    void setFileIdMesg(std::shared_ptr<VLFitMesgFileId> mesg) { fileIdMesg_ = std::move(mesg); }
    const std::shared_ptr<VLFitMesgDeviceSettings>& deviceSettingsMesg() const {
        return deviceSettingsMesg_;
    }
    void setDeviceSettingsMesg(std::shared_ptr<VLFitMesgDeviceSettings> mesg) {
        deviceSettingsMesg_ = std::move(mesg);
    }
    const std::shared_ptr<VLFitMesgUserProfile>& userProfileMesg() const {
        return userProfileMesg_;
    }
    void setUserProfileMesg(std::shared_ptr<VLFitMesgUserProfile> mesg) {
        userProfileMesg_ = std::move(mesg);
    }
    const std::shared_ptr<VLFitMesgHRMProfile>& hrmProfileMesg() const { return hrmProfileMesg_; }
    void setHrmProfileMesg(std::shared_ptr<VLFitMesgHRMProfile> mesg) {
        hrmProfileMesg_ = std::move(mesg);
    }

  private:
    std::shared_ptr<VLFitMesgFileId> fileIdMesg_;
    std::shared_ptr<VLFitMesgDeviceSettings> deviceSettingsMesg_;
    std::shared_ptr<VLFitMesgUserProfile> userProfileMesg_;
    std::shared_ptr<VLFitMesgHRMProfile> hrmProfileMesg_;
};
