#include "fit/VLFitParser.h"

#include <cmath>
#include <ctime>

#include "VLConnector/core/VLAPIDebugLog.h"
#include "fit/FitProfile.h"
#include "fit/VLFitFileReader.h"
#include "platform/runtime/TimeZone.h"

namespace {

bool cancelled(const std::atomic<bool>* cancel) {
    return cancel && cancel->load();
}

void reportProgress(VLFitParserDelegate* delegate, const VLFitFileReader& reader) {
    if (delegate)
        delegate->fitParserProgress(reader.progress());
}

// Says why a parse stopped before the file's correct end.
void logEarlyEnd(const VLFitFileReader& reader, FitConvertResult result) {
    const char* reason = nullptr;
    switch (result) {
        case FitConvertResult::EndOfFile:
        case FitConvertResult::MessageAvailable:
        case FitConvertResult::Continue:
            return;
        case FitConvertResult::Error:
            if (!reader.endedEarly())
                reason = "malformed or wrong CRC";
            else if (reader.length() == 0)
                reason = "empty or unreadable";
            else
                reason = "ends before its CRC";
            break;
        case FitConvertResult::ProtocolVersionNotSupported:
            reason = "protocol version not supported";
            break;
        case FitConvertResult::NotFitFile:
            reason = "not a FIT file";
            break;
    }
    VL_DEBUG_LOG("FIT file %s: %s; stopped at %.0f%% of the file", reader.name().c_str(), reason,
                 reader.progress() * 100.0);
}

// A time on the device's own clock shifts by that clock's offset from UTC; an absent (invalid)
// time stays absent, and a time already in UTC stays as it is.
void shiftTime(uint32_t& value, uint32_t offset) {
    if (value != FIT_DATE_TIME_INVALID && value < kFitDeviceClockLimit)
        value += offset;
}

}  // namespace

platform::WallTime VLFitParser::fitReferenceDate() {
    return platform::WallTime(std::chrono::seconds(kFitEpochUnixSeconds));
}

platform::WallTime VLFitParser::getDateFromTimestamp(uint32_t fitTime) {
    return fitReferenceDate() + std::chrono::seconds(fitTime);
}

uint32_t VLFitParser::getTimestampFromDate(platform::WallTime date) {
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(date - fitReferenceDate());
    return static_cast<uint32_t>(static_cast<uint64_t>(since.count()));
}

int64_t VLFitParser::localTimeOffsetAt(uint32_t fitTime) {
    // The zone the library shows and sends wall times in: a device's local time is that zone's.
    return platform::TimeZone::current()->offsetsAt(getDateFromTimestamp(fitTime)).totalSeconds();
}

std::vector<std::shared_ptr<VLFitMessageObject>> VLFitParser::parseFit(
    const std::string& path, const std::atomic<bool>* cancel, VLFitParserDelegate* delegate,
    std::optional<uint32_t> deviceClockOffset) {
    VLFitFileReader reader(path);
    return parseFit(reader, cancel, delegate, deviceClockOffset);
}

namespace {

// Moves the device-clock times of one message of the generic parse to UTC.
void shiftMessage(VLFitMessageObject& message, uint32_t offset) {
    if (auto* fileId = dynamic_cast<VLFitMesgFileId*>(&message))
        shiftTime(fileId->pstFileId().time_created, offset);
    else if (auto* info = dynamic_cast<VLFitMessageDeviceInfo*>(&message))
        shiftTime(info->pstDeviceInfo().timestamp, offset);
    else if (auto* weight = dynamic_cast<VLFitMessageWeightScale*>(&message))
        shiftTime(weight->pstWeightScale().timestamp, offset);
    else if (auto* pressure = dynamic_cast<VLFitMessageBloodPressure*>(&message))
        shiftTime(pressure->pstBloodPressure().timestamp, offset);
}

}  // namespace

std::vector<std::shared_ptr<VLFitMessageObject>> VLFitParser::parseFit(
    VLFitFileReader& reader, const std::atomic<bool>* cancel, VLFitParserDelegate* delegate,
    std::optional<uint32_t> deviceClockOffset) {
    std::vector<std::shared_ptr<VLFitMessageObject>> messages;
    // Each of files stored back to back is dated on its own: its own device settings (the
    // offset of the clock that wrote it) win over the offset the caller knows for the device.
    // Times on a device clock whose offset no one knows stay as they are (and show no date).
    int file = 0;
    size_t fileStart = 0;
    std::optional<uint32_t> fileOffset;
    const auto dateFile = [&] {
        const auto offset = fileOffset ? fileOffset : deviceClockOffset;
        if (offset)
            for (size_t i = fileStart; i < messages.size(); ++i)
                shiftMessage(*messages[i], *offset);
        fileStart = messages.size();
        fileOffset.reset();
    };
    for (;;) {
        const FitConvertResult result = reader.read();
        reportProgress(delegate, reader);
        if (result == FitConvertResult::Continue)
            continue;
        if (result != FitConvertResult::MessageAvailable) {
            logEarlyEnd(reader, result);
            break;
        }
        if (reader.filesEnded() != file) {
            dateFile();
            file = reader.filesEnded();
        }
        switch (reader.messageNumber()) {
            case FIT_MESG_NUM_FILE_ID:
                messages.push_back(
                    std::make_shared<VLFitMesgFileId>(reader.record<FitFileIdMesg>()));
                break;
            case FIT_MESG_NUM_DEVICE_SETTINGS: {
                const uint32_t offset = reader.record<FitDeviceSettingsMesg>().utc_offset;
                if (offset != 0xFFFFFFFF)  // the field's invalid value: no offset given
                    fileOffset = offset;
                break;
            }
            case FIT_MESG_NUM_USER_PROFILE:
                messages.push_back(
                    std::make_shared<VLFitMesgUserProfile>(reader.record<FitUserProfileMesg>()));
                break;
            case FIT_MESG_NUM_DEVICE_INFO:
                messages.push_back(
                    std::make_shared<VLFitMessageDeviceInfo>(reader.record<FitDeviceInfoMesg>()));
                break;
            case FIT_MESG_NUM_WEIGHT_SCALE:
                messages.push_back(
                    std::make_shared<VLFitMessageWeightScale>(reader.record<FitWeightScaleMesg>()));
                break;
            case FIT_MESG_NUM_BLOOD_PRESSURE:
                messages.push_back(std::make_shared<VLFitMessageBloodPressure>(
                    reader.record<FitBloodPressureMesg>()));
                break;
            default:
                break;
        }
        if (cancelled(cancel))
            break;
    }
    dateFile();
    return messages;
}

std::shared_ptr<VLFitActivityFileData> VLFitParser::parseActivityFit(
    const std::string& path, const std::atomic<bool>* cancel, VLFitParserDelegate* delegate,
    std::optional<uint32_t> deviceClockOffset) {
    VLFitFileReader reader(path);
    return parseActivityFit(reader, cancel, delegate, deviceClockOffset);
}

std::shared_ptr<VLFitActivityFileData> VLFitParser::parseActivityFit(
    VLFitFileReader& reader, const std::atomic<bool>* cancel, VLFitParserDelegate* delegate,
    std::optional<uint32_t> deviceClockOffset) {
    constexpr uint8_t kFileTypeActivity = 4;
    std::shared_ptr<VLFitActivityFileData> activity;
    // Each of files stored back to back is a recording of its own: dated on its own clock (its
    // offset, and the messages it moves, are its own), its speed and distance expanded on their
    // own once it ended correctly. file: the files ended when the one being read began.
    int file = 0;
    VLFitActivityFileData::Mark fileStart;
    uint32_t timeOffset = 0;
    bool offsetFixed = false;
    // A file whose file id names another kind adds nothing; one without a file id goes on
    // with the file before it.
    bool otherKind = false;
    // A file whose activity message gave no offset is dated by the one the caller knows for
    // the device, once the whole file is read; without either its device-clock times stay.
    bool offsetFromFile = false;
    const auto dateFileByDevice = [&] {
        if (activity && !offsetFromFile && deviceClockOffset)
            activity->moveTimes(
                [offset = *deviceClockOffset](uint32_t& time) { shiftTime(time, offset); },
                fileStart);
    };

    for (;;) {
        const FitConvertResult result = reader.read();
        reportProgress(delegate, reader);
        if (result == FitConvertResult::Continue)
            continue;
        if (result != FitConvertResult::MessageAvailable) {
            logEarlyEnd(reader, result);
            // Also when a later one of files stored back to back is damaged: the files read
            // whole keep their speeds and distances.
            if (reader.filesEnded() != file && activity)
                activity->decompressSpeedDistance(fileStart.records);
            break;
        }
        if (reader.filesEnded() != file) {
            if (activity)
                activity->decompressSpeedDistance(fileStart.records);
            dateFileByDevice();
            file = reader.filesEnded();
            fileStart = activity ? activity->mark() : VLFitActivityFileData::Mark{};
            timeOffset = 0;
            offsetFixed = false;
            offsetFromFile = false;
            otherKind = false;
        }

        const uint16_t number = reader.messageNumber();
        if (number == FIT_MESG_NUM_FILE_ID) {
            const auto fileId = reader.record<FitFileIdMesg>();
            otherKind = fileId.type != kFileTypeActivity;
            if (!otherKind) {
                if (!activity)
                    activity = std::make_shared<VLFitActivityFileData>();
                activity->setFileId(std::make_shared<VLFitMesgFileId>(fileId));
            }
        } else if (activity && !otherKind) {
            switch (number) {
                case FIT_MESG_NUM_SESSION: {
                    auto session = reader.record<FitSessionMesg>();
                    shiftTime(session.timestamp, timeOffset);
                    shiftTime(session.start_time, timeOffset);
                    activity->addSessionRecord(std::make_shared<VLFitMessageSession>(session));
                    break;
                }
                case FIT_MESG_NUM_LAP: {
                    auto lap = reader.record<FitLapMesg>();
                    shiftTime(lap.timestamp, timeOffset);
                    shiftTime(lap.start_time, timeOffset);
                    activity->addLapRecord(std::make_shared<VLFitMessageLap>(lap));
                    break;
                }
                case FIT_MESG_NUM_DEVICE_INFO: {
                    auto info = reader.record<FitDeviceInfoMesg>();
                    shiftTime(info.timestamp, timeOffset);
                    activity->setDeviceInfo(std::make_shared<VLFitMessageDeviceInfo>(info));
                    break;
                }
                case FIT_MESG_NUM_ACTIVITY: {
                    auto mesg = reader.record<FitActivityMesg>();
                    if (!offsetFixed) {
                        offsetFixed = true;
                        // A device that keeps only its own clock: the local time stamp says
                        // when, in local time, that clock's time was. Every message of this
                        // file on that clock moves to UTC: those read already (the activity
                        // message usually comes last) and those still to come.
                        if (mesg.timestamp < kFitDeviceClockLimit &&
                            mesg.local_timestamp >= kFitDeviceClockLimit &&
                            mesg.local_timestamp != FIT_DATE_TIME_INVALID) {
                            const uint32_t utc = mesg.local_timestamp -
                                                 static_cast<uint32_t>(static_cast<int64_t>(
                                                     localTimeOffsetAt(mesg.local_timestamp)));
                            timeOffset = utc - mesg.timestamp;
                            offsetFromFile = true;
                            activity->moveTimes(
                                [timeOffset](uint32_t& time) { shiftTime(time, timeOffset); },
                                fileStart);
                        }
                    }
                    shiftTime(mesg.timestamp, timeOffset);
                    activity->addActivityRecord(std::make_shared<VLFitMessageActivity>(mesg));
                    break;
                }
                case FIT_MESG_NUM_RECORD: {
                    auto record = reader.record<FitRecordMesg>();
                    shiftTime(record.timestamp, timeOffset);
                    activity->addDataRecord(record);
                    break;
                }
                case FIT_MESG_NUM_EVENT: {
                    auto event = reader.record<FitEventMesg>();
                    shiftTime(event.timestamp, timeOffset);
                    activity->addEventRecord(std::make_shared<VLFitMessageEvent>(event));
                    break;
                }
                case FIT_MESG_NUM_WORKOUT:
                    activity->addWorkoutRecord(
                        std::make_shared<VLFitMesgWorkout>(reader.record<FitWorkoutMesg>()));
                    break;
                default:
                    break;
            }
        }
        if (cancelled(cancel))
            break;
    }
    dateFileByDevice();
    return activity;
}

std::shared_ptr<VLFitSettingsFileData> VLFitParser::parseSettingsFit(const std::string& path) {
    VLFitFileReader reader(path);
    return parseSettingsFit(reader);
}

std::shared_ptr<VLFitSettingsFileData> VLFitParser::parseSettingsFit(VLFitFileReader& reader) {
    constexpr uint8_t kFileTypeSettings = 2;
    std::shared_ptr<VLFitSettingsFileData> settings;
    // Of files stored back to back, one whose file id names another kind (an activity with its
    // own user and clock offset) adds nothing; one without a file id goes on with the one
    // before it.
    int file = 0;
    bool otherKind = false;
    for (;;) {
        const FitConvertResult result = reader.read();
        if (result == FitConvertResult::Continue)
            continue;
        if (result != FitConvertResult::MessageAvailable) {
            logEarlyEnd(reader, result);
            break;
        }
        if (reader.filesEnded() != file) {
            file = reader.filesEnded();
            otherKind = false;
        }
        const uint16_t number = reader.messageNumber();
        if (number != FIT_MESG_NUM_FILE_ID && (!settings || otherKind))
            continue;
        switch (number) {
            case FIT_MESG_NUM_FILE_ID: {
                const auto fileId = reader.record<FitFileIdMesg>();
                otherKind = fileId.type != kFileTypeSettings;
                if (!otherKind) {
                    if (!settings)
                        settings = std::make_shared<VLFitSettingsFileData>();
                    settings->setFileIdMesg(std::make_shared<VLFitMesgFileId>(fileId));
                }
                break;
            }
            case FIT_MESG_NUM_DEVICE_SETTINGS:
                settings->setDeviceSettingsMesg(std::make_shared<VLFitMesgDeviceSettings>(
                    reader.record<FitDeviceSettingsMesg>()));
                break;
            case FIT_MESG_NUM_USER_PROFILE:
                settings->setUserProfileMesg(
                    std::make_shared<VLFitMesgUserProfile>(reader.record<FitUserProfileMesg>()));
                break;
            case FIT_MESG_NUM_HRM_PROFILE:
                settings->setHrmProfileMesg(
                    std::make_shared<VLFitMesgHRMProfile>(reader.record<FitHRMProfileMesg>()));
                break;
            default:
                break;
        }
    }
    return settings;
}
