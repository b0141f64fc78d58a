#include "fit/VLFitFileData.h"

#include <algorithm>

namespace {

template <class T>
void appendIfGiven(std::vector<std::shared_ptr<T>>& list, std::shared_ptr<T> item) {
    if (item)
        list.push_back(std::move(item));
}

}  // namespace

VLFitActivityFileData::VLFitActivityFileData() {
    sessionRecords_.reserve(3);
    lapRecords_.reserve(10);
    eventRecords_.reserve(10);
    workoutRecords_.reserve(5);
    activityRecords_.reserve(5);
}

void VLFitActivityFileData::addSessionRecord(std::shared_ptr<VLFitMessageSession> session) {
    appendIfGiven(sessionRecords_, std::move(session));
}
void VLFitActivityFileData::addLapRecord(std::shared_ptr<VLFitMessageLap> lap) {
    appendIfGiven(lapRecords_, std::move(lap));
}
void VLFitActivityFileData::addEventRecord(std::shared_ptr<VLFitMessageEvent> event) {
    appendIfGiven(eventRecords_, std::move(event));
}
void VLFitActivityFileData::addWorkoutRecord(std::shared_ptr<VLFitMesgWorkout> workout) {
    appendIfGiven(workoutRecords_, std::move(workout));
}
void VLFitActivityFileData::addActivityRecord(std::shared_ptr<VLFitMessageActivity> activity) {
    appendIfGiven(activityRecords_, std::move(activity));
}

VLFitActivityFileData::Mark VLFitActivityFileData::mark() const {
    return Mark{sessionRecords_.size(),
                lapRecords_.size(),
                dataRecords_.size(),
                eventRecords_.size(),
                activityRecords_.size(),
                fileId_,
                deviceInfo_};
}

void VLFitActivityFileData::moveTimes(const std::function<void(uint32_t&)>& move,
                                      const Mark& since) {
    for (std::size_t i = since.sessions; i < sessionRecords_.size(); ++i) {
        move(sessionRecords_[i]->pstSession().timestamp);
        move(sessionRecords_[i]->pstSession().start_time);
    }
    for (std::size_t i = since.laps; i < lapRecords_.size(); ++i) {
        move(lapRecords_[i]->pstLap().timestamp);
        move(lapRecords_[i]->pstLap().start_time);
    }
    for (std::size_t i = since.records; i < dataRecords_.size(); ++i)
        move(dataRecords_[i].timestamp);
    for (std::size_t i = since.events; i < eventRecords_.size(); ++i)
        move(eventRecords_[i]->pstEvent().timestamp);
    for (std::size_t i = since.activities; i < activityRecords_.size(); ++i)
        move(activityRecords_[i]->pstActivity().timestamp);
    // Each set of the device info or file id holds an object of its own.
    if (deviceInfo_ && deviceInfo_ != since.deviceInfo)
        move(deviceInfo_->pstDeviceInfo().timestamp);
    if (fileId_ && fileId_ != since.fileId) {
        auto moved = fileId_->pstFileId();
        move(moved.time_created);
        fileId_ = std::make_shared<VLFitMesgFileId>(moved);
    }
}

bool VLFitActivityFileData::decompressSpeedDistance(std::size_t firstRecord) {
    if (firstRecord >= dataRecords_.size())
        return false;
    // Files that carry speed or distance themselves are left alone.
    const std::size_t probe = std::min<std::size_t>(50, dataRecords_.size() - firstRecord);
    for (std::size_t i = firstRecord; i < firstRecord + probe; ++i) {
        const FitRecordMesg& record = dataRecords_[i];
        if (record.speed != 0xFFFF || record.distance != 0xFFFFFFFF)
            return false;
    }

    // 12 bits of speed in 0.01 m/s, then 12 bits of distance in 1/16 m whose high byte rolls
    // over every 256 m.
    uint32_t rollovers = 0;
    uint8_t previousHigh = 0;
    for (std::size_t i = firstRecord; i < dataRecords_.size(); ++i) {
        FitRecordMesg& record = dataRecords_[i];
        const uint8_t b0 = record.compressed_speed_distance[0];
        const uint8_t b1 = record.compressed_speed_distance[1];
        const uint8_t b2 = record.compressed_speed_distance[2];
        if (b0 == 0xFF || b1 == 0xFF)
            continue;
        if (b2 < previousHigh)
            ++rollovers;
        record.speed = static_cast<uint16_t>((((b1 & 0x0F) << 8) | b0) * 10);
        const uint32_t sixteenths = ((rollovers << 8 | b2) << 4) | (b1 >> 4);
        record.distance = (sixteenths * 100) >> 4;
        previousHigh = b2;
    }
    return true;
}
