#include "VLConnector/ant/profiles/VLHeartrateSensor.h"

namespace {
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
VLTimestamp freshTimestamp(uint16_t rollover, double unitFactor) {
    VLTimestamp t;
    t.setDataTime(0);
    t.setRolloverTime(rollover);
    t.setUnitFactor(unitFactor);
    t.setRolloverOverflow(true);
    return t;
}
}  // namespace

VLHeartrateSensor::VLHeartrateSensor() {
    setType(VL_SENSORTYPE_HEARTRATE);
    reset();
}

void VLHeartrateSensor::reset() {
    std::lock_guard<std::recursive_mutex> lock(decoderMutex());
    stPage0Data_ = Page0{};
    ulOperatingTime_ = 0;
    ucManId_ = 0;
    ulSerialNumber_ = 0;
    ucHwVersion_ = ucSwVersion_ = ucModelNumber_ = 0;
    usPreviousBeat_ = 0;
    eThePageState_ = 0;
    ucLastBeatCount_ = 0;
    bBeatCountPrimed_ = false;
    timestamp_ = freshTimestamp(64, 1024);
    ucOldPage_ = 0;
}

bool VLHeartrateSensor::processMessage(const VLAntMessageBuffer* buffer) {
    if (!buffer)
        return true;
    std::lock_guard<std::recursive_mutex> lock(decoderMutex());
    const double now = VLSensorData::now();
    setLastMessageTime(now);
    markData();
    const uint8_t* p = payload(*buffer);
    const uint8_t page = p[0] & 0x7F;
    bool decode = false;
    if (eThePageState_ == 0) {
        eThePageState_ = 1;
    } else if (eThePageState_ == 1) {
        if (page != ucOldPage_) {
            eThePageState_ = 2;
            decode = true;
        }
    } else {
        decode = true;
    }
    if (decode) {
        switch (page) {
            case 1:
                ulOperatingTime_ =
                    (uint32_t{p[1]} | uint32_t{p[2]} << 8 | uint32_t{p[3]} << 16) * 2;
                break;
            case 2:
                ucManId_ = p[1];
                ulSerialNumber_ = uint32_t{le16(p + 2)} * 65536u + deviceNumber();
                break;
            case 3:
                ucHwVersion_ = p[1];
                ucSwVersion_ = p[2];
                ucModelNumber_ = p[3];
                break;
            case 4:
                usPreviousBeat_ = le16(p + 2);
                break;
            default:
                break;
        }
    }
    ucOldPage_ = page;
    stPage0Data_.usBeatTime = le16(p + 4);
    stPage0Data_.ucBeatCount = p[6];
    stPage0Data_.ucComputedHeartRate = p[7];
    if (bBeatCountPrimed_)
        stPage0Data_.ulAccumBeatCount += static_cast<uint8_t>(p[6] - ucLastBeatCount_);
    bBeatCountPrimed_ = true;
    ucLastBeatCount_ = p[6];
    if (timestamp_.updateTimestamp(stPage0Data_.usBeatTime))
        setLastDataTime(now);
    return true;
}

std::shared_ptr<VLSensorData> VLHeartrateSensor::getData() {
    std::lock_guard<std::recursive_mutex> lock(decoderMutex());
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
    std::lock_guard<std::recursive_mutex> lock(decoderMutex());
    auto data = std::make_shared<VLHeartrateRawData>(lastDataTime());
    data->setBeatTime(stPage0Data_.usBeatTime);
    data->setBeatCount(stPage0Data_.ucBeatCount);
    data->setComputedHeartrate(stPage0Data_.ucComputedHeartRate);
    data->setPreviousBeatTime(usPreviousBeat_);
    auto& common = *data->commonData();
    common.setOperatingTime(ulOperatingTime_);
    common.setManufacturerId(ucManId_);
    common.setSerialNumberLower(static_cast<uint16_t>(ulSerialNumber_ & 0xFFFF));
    common.setSerialNumberUpper(static_cast<uint16_t>(ulSerialNumber_ >> 16));
    common.setHardwareVersion(ucHwVersion_);
    common.setSoftwareVersion(ucSwVersion_);
    common.setModelNumber(ucModelNumber_);
    return data;
}

uint32_t VLHeartrateSensor::accumBeatCount() const {
    std::lock_guard<std::recursive_mutex> lock(decoderMutex());
    return stPage0Data_.ulAccumBeatCount;
}
uint32_t VLHeartrateSensor::operatingTime() const {
    std::lock_guard<std::recursive_mutex> lock(decoderMutex());
    return ulOperatingTime_;
}
uint16_t VLHeartrateSensor::previousBeat() const {
    std::lock_guard<std::recursive_mutex> lock(decoderMutex());
    return usPreviousBeat_;
}
int32_t VLHeartrateSensor::pageState() const {
    std::lock_guard<std::recursive_mutex> lock(decoderMutex());
    return eThePageState_;
}
