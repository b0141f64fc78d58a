#include "VLConnector/ant/profiles/VLSuuntoHeartrateSensor.h"
#include "VLConnector/core/VLUnpackBytes.h"

namespace {
// A heart rate reaches 256 at the shortest span taken; the 8-bit fields read 255 then, not 0.
uint8_t heartrateByte(unsigned bpm) {
    return static_cast<uint8_t>(bpm > 255 ? 255 : bpm);
}
}  // namespace

VLSuuntoHeartrateSensor::VLSuuntoHeartrateSensor() {
    setType(VL_SENSORTYPE_HEARTRATE);
    reset();
}

void VLSuuntoHeartrateSensor::reset() {
    Locked lock(*this);
    ucBeatCount_ = 0;
    usTimeStamp1_ = usTimeStamp2_ = usTimeStamp3_ = 0;
    bpm_[0] = bpm_[1] = bpm_[2] = 0;  // the two oldest survive a reset
    ucLastBeatCount_ = 0;
    bBeatCountPrimed_ = false;
    beatCount_.forget();
    timestamp_ = VLTimestamp();
    timestamp_.setDataTime(0);
    timestamp_.setRolloverTime(64);
    timestamp_.setUnitFactor(1024);
    timestamp_.setRolloverOverflow(true);
}

bool VLSuuntoHeartrateSensor::processMessage(const VLAntMessageBuffer* buffer) {
    if (!buffer)
        return true;
    Locked lock(*this);
    const double now = VLSensorData::now();
    setLastMessageTime(now);
    const VLMessageLink& link = hearMessage(now);
    markData();
    const uint8_t* p = payload(*buffer);
    if (p[0] == 1 || (p[0] >= 30 && p[0] <= 240)) {
        ucBeatCount_ = p[1];
        usTimeStamp1_ = le16(p + 2);
        usTimeStamp2_ = le16(p + 4);
        usTimeStamp3_ = le16(p + 6);
        // A strap that started its count again after a silence adds nothing of the fall.
        if (const auto beats = beatCount_.take(ucBeatCount_, now, link, kMostBeatsPerSecond))
            ulAccumBeatCount_ += *beats;
        bBeatCountPrimed_ = true;
        if (ucBeatCount_ != ucLastBeatCount_) {
            for (int i = 4; i > 0; --i)
                bpm_[i] = bpm_[i - 1];
            const uint16_t span = static_cast<uint16_t>(usTimeStamp1_ - usTimeStamp3_);
            if (span >= 469 && span <= 6000)
                bpm_[0] = static_cast<uint16_t>(60000 / (span / 2));
        }
        ucLastBeatCount_ = ucBeatCount_;
    } else if (p[0] == 2) {
        usBatteryVoltage_ = le16(p + 1);
        usRunningTime_ = le16(p + 3);
    }
    // A snapshot is as old as the last beat heard: a strap gone quiet goes stale.
    if (timestamp_.updateTimestamp(usTimeStamp1_))
        setLastDataTime(VLSensorData::now());
    return true;
}

std::shared_ptr<VLSensorData> VLSuuntoHeartrateSensor::getData() {
    Locked lock(*this);
    unsigned sum = 0, count = 0;
    for (uint16_t v : bpm_) {
        if (v) {
            sum += v;
            ++count;
        }
    }
    // Every rate 0: the strap has no reading, and there is no rate to show.
    if (count == 0) {
        clearData();
        return nullptr;
    }
    auto data = std::make_shared<VLHeartrateData>(lastDataTime());
    data->setComputedHeartrate(heartrateByte(count ? sum / count : 0));
    data->setBeatTime(usTimeStamp1_);
    data->setAccumBeatCount(ulAccumBeatCount_);
    data->setTimestamp(timestamp_.dataTime());
    data->setTimestampOverflow(timestamp_.rolloverOverflow());
    clearData();
    return data;
}

std::shared_ptr<VLSensorData> VLSuuntoHeartrateSensor::getRawData() {
    Locked lock(*this);
    auto data = std::make_shared<VLHeartrateRawData>(lastDataTime());
    data->setBeatTime(usTimeStamp1_);
    data->setBeatCount(ucBeatCount_);
    data->setComputedHeartrate(heartrateByte(bpm_[0]));
    data->setPreviousBeatTime(usTimeStamp2_);
    auto& common = *data->commonData();
    common.setOperatingTime(uint32_t{usRunningTime_} * 30);
    common.setManufacturerId(2);
    common.setSerialNumberLower(deviceNumber());
    common.setSerialNumberUpper(0);
    common.setHardwareVersion(0);
    common.setSoftwareVersion(0);
    common.setModelNumber(0);
    return data;
}

uint16_t VLSuuntoHeartrateSensor::computedBPM(int index) const {
    Locked lock(*this);
    return index >= 0 && index < 5 ? bpm_[index] : 0;
}

uint32_t VLSuuntoHeartrateSensor::accumBeatCount() const {
    Locked lock(*this);
    return ulAccumBeatCount_;
}
