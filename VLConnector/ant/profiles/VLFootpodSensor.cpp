#include "VLConnector/ant/profiles/VLFootpodSensor.h"

VLFootpodSensor::VLFootpodSensor() {
    setType(VL_SENSORTYPE_FOOTPOD);
    setMessagePeriod(kMessagePeriod);
    reset();
}

void VLFootpodSensor::reset() {
    Locked lock(*this);
    resetBase();
    stPage1Data_ = {};
    stPage2to13Data_ = {};
    page1CarriesSpeed_ = false;
    ulAccumDistance_ = ulAccumStride_ = 0;
    bDistanceInit_ = bStridesInit_ = false;
    usPrevDistance_ = 0;
    ucPrevStride_ = 0;
    distanceCount_.forget();
    strideCount_.forget();
    timestamp_ = VLTimestamp();
    timestamp_.setDataTime(0);
    timestamp_.setRolloverTime(256);
    timestamp_.setUnitFactor(200);
    timestamp_.setRolloverOverflow(true);
}

bool VLFootpodSensor::processMessage(const VLAntMessageBuffer* buffer) {
    Locked lock(*this);
    if (!buffer)
        return false;
    const double now = VLSensorData::now();
    const VLMessageLink& link = hearMessage(now);
    if (takeCommonPage(*buffer))
        return true;
    markData();
    const uint8_t* p = payload(*buffer);
    const uint8_t page = p[0];
    if (page == 1) {
        auto& s = stPage1Data_;
        s.ucLastTime200 = p[1];
        s.ucLastTime = p[2];
        s.ucDistance = p[3];
        s.ucDistance16 = p[4] >> 4;
        s.ucInstSpeed = p[4] & 0x0F;
        s.ucInstSpeed256 = p[5];
        s.ucStrideCount = p[6];
        s.ucLatency = p[7];
        page1CarriesSpeed_ = page1CarriesSpeed_ || s.ucInstSpeed != 0 || s.ucInstSpeed256 != 0;

        // A footpod that started its counts again after a silence adds nothing of their fall;
        // nor do counts that cannot tell (more than a runner covers in the time, or a silence
        // long enough to turn them whole).
        const uint16_t distance = static_cast<uint16_t>(s.ucDistance * 16 + s.ucDistance16);
        if (const auto d = distanceCount_.take(distance, now, link, kMostDistance16PerSecond))
            ulAccumDistance_ += *d;
        bDistanceInit_ = true;
        usPrevDistance_ = distance;
        if (const auto strides =
                strideCount_.take(s.ucStrideCount, now, link, kMostStridesPerSecond))
            ulAccumStride_ += *strides;
        bStridesInit_ = true;
        ucPrevStride_ = s.ucStrideCount;
        if (timestamp_.updateTimestamp(s.ucLastTime, s.ucLastTime200, now))
            setLastDataTime(now);
    } else if (page >= 2 && page <= 13) {
        auto& s = stPage2to13Data_;
        s.ucCadence = p[3];
        s.ucCadence16 = p[4] >> 4;
        s.ucInstSpeed = p[4] & 0x0F;
        s.ucInstSpeed256 = p[5];
        s.ucModuleLocation = (p[7] >> 6) & 3;
        s.ucBatteryStatus = (p[7] >> 4) & 3;
        s.ucUnitHealth = (p[7] >> 2) & 3;
        s.ucUseState = p[7] & 3;
    }
    return false;
}

uint32_t VLFootpodSensor::accumulatedDistance16() const {
    Locked lock(*this);
    return ulAccumDistance_;
}

uint32_t VLFootpodSensor::accumulatedStrides() const {
    Locked lock(*this);
    return ulAccumStride_;
}

// Page 1's speed once it has carried one (its 0 is then a runner standing, and page 2's speed
// may be from before the stop); before that, page 2's: a footpod may send 0 on page 1 for a
// speed it does not put there.
float VLFootpodSensor::speed() const {
    if (page1CarriesSpeed_)
        return stPage1Data_.ucInstSpeed + stPage1Data_.ucInstSpeed256 / 256.0f;
    return stPage2to13Data_.ucInstSpeed + stPage2to13Data_.ucInstSpeed256 / 256.0f;
}

std::shared_ptr<VLSensorData> VLFootpodSensor::getData() {
    Locked lock(*this);
    clearData();
    auto data = std::make_shared<VLFootpodData>(lastDataTime());
    data->setLastTime(stPage1Data_.ucLastTime + stPage1Data_.ucLastTime200 / 200.0f);
    data->setInstantaneousSpeed(speed());
    data->setCadence(stPage2to13Data_.ucCadence + stPage2to13Data_.ucCadence16 / 16.0f);
    data->setAccumulatedDistance(ulAccumDistance_ / 16.0f);
    data->setAccumulatedStride(ulAccumStride_);
    data->setTimestamp(timestamp_.dataTime());
    data->setTimestampOverflow(timestamp_.rolloverOverflow());
    return data;
}

std::shared_ptr<VLSensorData> VLFootpodSensor::getRawData() {
    Locked lock(*this);
    auto data = std::make_shared<VLFootpodRawData>(lastDataTime());
    data->setLastTime(stPage1Data_.ucLastTime + stPage1Data_.ucLastTime200 / 200.0f);
    data->setDistance(stPage1Data_.ucDistance + stPage1Data_.ucDistance16 / 16.0f);
    data->setInstantaneousSpeed(speed());
    data->setStrideCount(stPage1Data_.ucStrideCount);
    data->setLatency(stPage1Data_.ucLatency);
    data->setCadence(stPage2to13Data_.ucCadence + stPage2to13Data_.ucCadence16 / 16.0f);
    data->setModuleLocation(stPage2to13Data_.ucModuleLocation);
    data->setUnitHealth(stPage2to13Data_.ucUnitHealth);
    data->setUseState(stPage2to13Data_.ucUseState);
    configureCommonDataLocked(*data->commonData());
    data->commonData()->setBatteryStatus(stPage2to13Data_.ucBatteryStatus + 1);
    return data;
}
