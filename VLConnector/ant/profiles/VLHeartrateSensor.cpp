#include "VLConnector/ant/profiles/VLHeartrateSensor.h"
#include "VLConnector/core/VLUnpackBytes.h"

VLHeartrateSensor::VLHeartrateSensor() {
    setType(VL_SENSORTYPE_HEARTRATE);
    setMessagePeriod(kMessagePeriod);
    reset();
}

void VLHeartrateSensor::reset() {
    Locked lock(*this);
    stPage0Data_ = Page0{};
    pages_ = VLAntBackgroundPages();
    usPreviousBeat_ = 0;
    usBeatBefore_ = 0;
    ucLastBeatCount_ = 0;
    bBeatCountPrimed_ = false;
    beatCount_.forget();
    timestamp_ = VLTimestamp(64, 1024);
}

bool VLHeartrateSensor::processMessage(const VLAntMessageBuffer* buffer) {
    if (!buffer)
        return true;
    Locked lock(*this);
    const double now = VLSensorData::now();
    setLastMessageTime(now);
    markData();
    const uint8_t* p = payload(*buffer);
    const uint16_t lastBeatTime = stPage0Data_.usBeatTime;
    const bool page4 = pages_.take(p, deviceNumber()) && (p[0] & 0x7F) == 4;
    if (page4)
        usPreviousBeat_ = le16(p + 2);
    // The beat before this page's beat: page 4 tells it; else it is the beat heard last when
    // this is the next one (the same beat keeps what it had). After lost beats, or on the first
    // page, no time of the beat before is known: the record then gives no interval.
    if (page4)
        usBeatBefore_ = le16(p + 2);
    else if (!bBeatCountPrimed_ || p[6] != ucLastBeatCount_)
        usBeatBefore_ = bBeatCountPrimed_ && p[6] == static_cast<uint8_t>(ucLastBeatCount_ + 1)
                            ? lastBeatTime
                            : le16(p + 4);
    stPage0Data_.usBeatTime = le16(p + 4);
    stPage0Data_.ucBeatCount = p[6];
    stPage0Data_.ucComputedHeartRate = p[7];
    // A strap that started its count again after a silence adds nothing of the fall; nor does a
    // count that cannot tell (more than a heart beats in the time, or a silence it may have turned
    // whole over).
    if (const auto beats = beatCount_.take(p[6], now, hearMessage(now), kMostBeatsPerSecond))
        stPage0Data_.ulAccumBeatCount += *beats;
    bBeatCountPrimed_ = true;
    ucLastBeatCount_ = p[6];
    if (timestamp_.updateTimestamp(stPage0Data_.usBeatTime))
        setLastDataTime(now);
    return true;
}

std::shared_ptr<VLSensorData> VLHeartrateSensor::getData() {
    Locked lock(*this);
    // The strap's computed rate 0 is its "no reading": no rate to show.
    if (stPage0Data_.ucComputedHeartRate == 0) {
        clearData();
        return nullptr;
    }
    auto data = std::make_shared<VLHeartrateData>(lastDataTime());
    data->setBeatTime(stPage0Data_.usBeatTime);
    data->setComputedHeartrate(stPage0Data_.ucComputedHeartRate);
    data->setAccumBeatCount(stPage0Data_.ulAccumBeatCount);
    data->setTimestamp(timestamp_.dataTime());
    data->setTimestampOverflow(timestamp_.rolloverOverflow());
    clearData();
    return data;
}

std::shared_ptr<VLSensorData> VLHeartrateSensor::getRawData() {
    Locked lock(*this);
    auto data = std::make_shared<VLHeartrateRawData>(lastDataTime());
    data->setBeatTime(stPage0Data_.usBeatTime);
    data->setBeatCount(stPage0Data_.ucBeatCount);
    data->setComputedHeartrate(stPage0Data_.ucComputedHeartRate);
    data->setPreviousBeatTime(usBeatBefore_);
    pages_.fillCommon(*data->commonData());
    return data;
}

uint32_t VLHeartrateSensor::accumBeatCount() const {
    Locked lock(*this);
    return stPage0Data_.ulAccumBeatCount;
}
uint32_t VLHeartrateSensor::operatingTime() const {
    Locked lock(*this);
    return pages_.operatingTime();
}
uint16_t VLHeartrateSensor::previousBeat() const {
    Locked lock(*this);
    return usPreviousBeat_;
}
int32_t VLHeartrateSensor::pageState() const {
    Locked lock(*this);
    return pages_.pageState();
}
