#include "VLConnector/ant/profiles/VLMultiSportSensor.h"

#include <cmath>

#include "VLConnector/ant/radio/link/VLANTLib.h"
#include "VLConnector/core/VLWholeNumber.h"

namespace {
// The page gives a position in 2^28ths of a turn.
constexpr double kPositionUnitsPerDegree = 745654.0625;  // 2^28 / 360

// Truncates toward zero to 32 bits; values out of range keep their low bits as the radio would.
uint32_t truncated(double v) {
    return VLLow32BitsOfWholePart(v);
}

int32_t positionUnits(double degrees) {
    return static_cast<int32_t>(truncated(static_cast<float>(degrees * kPositionUnitsPerDegree)));
}

void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
}  // namespace

VLMultiSportSensor::VLMultiSportSensor() {
    setType(VL_SENSORTYPE_MULTISPORT_SPEED_DISTANCE);
    setSendCommonPage(82, false);
    reset();
}

void VLMultiSportSensor::reset() {
    Locked lock(*this);
    stPage1Data_ = {1, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF};
    stPage2Data_ = {2, 0, 0, 0, 0, 0, 0, 0};
    stPage3Data_ = {3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    baseTime_ = VLSensorData::now();
    ulLocalMessageCount_ = 0;
}

bool VLMultiSportSensor::processMessage(const VLAntMessageBuffer* buffer) {
    if (!buffer)
        return true;
    Locked lock(*this);
    setLastMessageTime(VLSensorData::now());
    markData();
    const uint8_t* p = payload(*buffer);
    Page* target = nullptr;
    switch (p[0] & 0x7F) {
        case 1:
            target = &stPage1Data_;
            break;
        case 2:
            target = &stPage2Data_;
            break;
        case 3:
            target = &stPage3Data_;
            break;
        default:
            break;
    }
    if (target)
        std::copy(p + 1, p + 8, target->begin() + 1);
    return true;
}

void VLMultiSportSensor::updateTimestamp() {
    Locked lock(*this);
    updateTimestampLocked();
}

void VLMultiSportSensor::updateTimestampLocked() {
    const uint32_t t = truncated((VLSensorData::now() - baseTime_) * 1024.0);
    put16(&stPage1Data_[2], t);
}

bool VLMultiSportSensor::broadcastPage(uint8_t page) {
    if (page != kNoPage)
        return VLAntDeviceMaster::broadcastPage(page);
    Page data;
    {
        Locked lock(*this);
        switch (ulLocalMessageCount_ % 4) {
            case 0:
            case 1:
                updateTimestampLocked();
                data = stPage1Data_;
                break;
            case 2:
                data = stPage2Data_;
                break;
            default:
                data = stPage3Data_;
                break;
        }
        ++ulLocalMessageCount_;
    }
    return sendBroadcast(data);
}

bool VLMultiSportSensor::sendBroadcast(const Page& page) {
    auto lib = antLib();
    return lib && lib->SendBroadcastData(channelNumber(), page.data());
}

bool VLMultiSportSensor::setSpeed(float metresPerSecond) {
    Locked lock(*this);
    put16(&stPage1Data_[6], truncated(double{metresPerSecond} * 1000.0));
    return true;
}

bool VLMultiSportSensor::setDistance(float metres) {
    Locked lock(*this);
    put16(&stPage1Data_[4], truncated(double{metres} * 10.0));
    return true;
}

bool VLMultiSportSensor::setLatitude(double degrees) {
    Locked lock(*this);
    const uint32_t n = static_cast<uint32_t>(positionUnits(degrees));
    stPage2Data_[1] = static_cast<uint8_t>(n);
    stPage2Data_[2] = static_cast<uint8_t>(n >> 8);
    stPage2Data_[3] = static_cast<uint8_t>(n >> 16);
    stPage2Data_[4] = static_cast<uint8_t>((stPage2Data_[4] & 0x0F) | (((n >> 24) & 0x0F) << 4));
    return true;
}

bool VLMultiSportSensor::setLongitude(double degrees) {
    Locked lock(*this);
    const uint32_t n = static_cast<uint32_t>(positionUnits(degrees));
    stPage2Data_[4] = static_cast<uint8_t>((stPage2Data_[4] & 0xF0) | (n & 0x0F));
    stPage2Data_[5] = static_cast<uint8_t>(n >> 4);
    stPage2Data_[6] = static_cast<uint8_t>(n >> 12);
    stPage2Data_[7] = static_cast<uint8_t>(n >> 20);
    return true;
}

bool VLMultiSportSensor::setHeading(double degrees) {
    Locked lock(*this);
    const uint16_t h = degrees < 0 ? 0xFFF : static_cast<uint16_t>(truncated(degrees * 10.0));
    stPage3Data_[4] = static_cast<uint8_t>((stPage3Data_[4] & 0xF0) | (h & 0x0F));
    stPage3Data_[5] = static_cast<uint8_t>(h >> 4);
    return true;
}

bool VLMultiSportSensor::setElevation(float metres) {
    Locked lock(*this);
    put16(&stPage3Data_[6], truncated((double{metres} + 500.0) * 5.0));
    return true;
}

bool VLMultiSportSensor::setFixType(int32_t fixType) {
    Locked lock(*this);
    stPage3Data_[4] = static_cast<uint8_t>((stPage3Data_[4] & 0x0F) | ((fixType & 0x0F) << 4));
    return true;
}

VLMultiSportSensor::Page VLMultiSportSensor::page(uint8_t number) const {
    Locked lock(*this);
    switch (number) {
        case 1:
            return stPage1Data_;
        case 2:
            return stPage2Data_;
        default:
            return stPage3Data_;
    }
}

uint32_t VLMultiSportSensor::localMessageCount() const {
    Locked lock(*this);
    return ulLocalMessageCount_;
}
