#include "VLConnector/ant/profiles/VLBikeSpeedCadenceSensors.h"
#include "VLConnector/core/VLUnpackBytes.h"

#include <limits>
#include <optional>

namespace {

// A computed rate that does not fit its result type reads as the type's largest value rather
// than wrapping (300 rpm must not read 44).
template <typename T>
T saturated(uint32_t value) {
    constexpr uint32_t largest = std::numeric_limits<T>::max();
    return static_cast<T>(value > largest ? largest : value);
}

// One revolution step: R revolutions over the `ticks` (1/1024 s) since the event before,
// accepted below `limit` revolutions per second. None (an interval the event times cannot tell
// over a long gap) and 0 (no new event) take nothing. Returns whether it was accepted.
bool revolutionStep(std::optional<uint32_t> ticks, uint16_t count, uint16_t prevCount,
                    double limit, uint32_t& accumRevs, float& accumTime, uint32_t& rpm) {
    if (!ticks || *ticks == 0)
        return false;
    const uint16_t revs = static_cast<uint16_t>(count - prevCount);
    const uint32_t span = *ticks;
    const double rate = revs / (span / 1024.0);
    if (!(static_cast<float>(rate) < static_cast<float>(limit)))
        return false;
    accumRevs += revs;
    accumTime += static_cast<float>(span);
    rpm = (uint32_t{revs} * 61440u) / span;
    return true;
}

}  // namespace

// ---- cadence and speed ----

VLBikeRevolutionSensor::VLBikeRevolutionSensor(VLSensorType type, double limit) : limit_(limit) {
    setType(type);
    reset();
}

void VLBikeRevolutionSensor::reset() {
    Locked lock(*this);
    // Its data time too: a rate of 0 dated by a page before the reset would read live.
    resetBase();
    dataInitialized_ = false;
    stPage0Data_ = stPrevPage0Data_ = Page0{};
    pages_ = VLAntBackgroundPages();
    accumRevolutions_ = 0;
    accumTime_ = 0;
    instantRPM_ = 0;
    timestamp_ = VLTimestamp(64, 1024);
    interval_.forget();
}

bool VLBikeRevolutionSensor::processMessage(const VLAntMessageBuffer* buffer) {
    if (!buffer)
        return true;
    Locked lock(*this);
    setLastMessageTime(VLSensorData::now());
    markData();
    const uint8_t* p = payload(*buffer);
    pages_.take(p, deviceNumber());
    decodeDefaultLocked(p);
    return true;
}

void VLBikeRevolutionSensor::decodeDefault(const uint8_t* p) {
    Locked lock(*this);
    decodeDefaultLocked(p);
}

void VLBikeRevolutionSensor::decodeDefaultLocked(const uint8_t* p) {
    stPrevPage0Data_ = stPage0Data_;
    stPage0Data_.eventTime = le16(p + 4);
    stPage0Data_.revCount = le16(p + 6);
    // Only an accepted rate makes the value fresh: the first page (no rate yet) and a refused
    // one leave it as old as the last accepted rate, so it shows stale, never a rate of 0.
    const double now = VLSensorData::now();
    // A new count with the time of the last event is an event a whole span after it.
    const bool counted = stPage0Data_.revCount != stPrevPage0Data_.revCount;
    const bool newEvent = timestamp_.updateTimestamp(stPage0Data_.eventTime, now) || counted;
    // Across a gap longer than the event time's span the interval is known only when the
    // arrivals pin it; else no rate until the next pair of events.
    const auto ticks = interval_.take(stPage0Data_.eventTime, now, counted);
    if (dataInitialized_) {
        uint32_t rpm = instantRPM_;
        if (revolutionStep(ticks, stPage0Data_.revCount, stPrevPage0Data_.revCount, limit_,
                           accumRevolutions_, accumTime_, rpm)) {
            instantRPM_ = sensorType() == VL_SENSORTYPE_BIKE_CADENCE ? saturated<uint8_t>(rpm)
                                                                     : saturated<uint16_t>(rpm);
            if (newEvent)
                setLastDataTime(now);
        }
    } else {
        accumRevolutions_ = 0;
        accumTime_ = 0;
        instantRPM_ = 0;
    }
    dataInitialized_ = true;
}

void VLBikeRevolutionSensor::fillCommon(VLCommonData& common) const {
    pages_.fillCommon(common);
}

uint32_t VLBikeRevolutionSensor::accumRevolutions() const {
    Locked lock(*this);
    return accumRevolutions_;
}
float VLBikeRevolutionSensor::accumTime() const {
    Locked lock(*this);
    return accumTime_;
}
uint16_t VLBikeRevolutionSensor::instantRPM() const {
    Locked lock(*this);
    return instantRPM_;
}
int32_t VLBikeRevolutionSensor::pageState() const {
    Locked lock(*this);
    return pages_.pageState();
}
uint32_t VLBikeRevolutionSensor::operatingTime() const {
    Locked lock(*this);
    return pages_.operatingTime();
}

VLBikeCadenceSensor::VLBikeCadenceSensor()
    : VLBikeRevolutionSensor(VL_SENSORTYPE_BIKE_CADENCE, 10) {}

std::shared_ptr<VLSensorData> VLBikeCadenceSensor::getData() {
    Locked lock(*this);
    auto data = std::make_shared<VLBikeCadenceData>(lastDataTime());
    data->setAccumCrankRevolutions(accumRevolutions_);
    data->setAccumCadenceTime(accumTime_ / 1024.0f);
    data->setInstantCrankRPM(saturated<uint8_t>(instantRPM_));
    data->setTimestamp(timestamp_.dataTime());
    data->setTimestampOverflow(timestamp_.rolloverOverflow());
    clearData();
    return data;
}

std::shared_ptr<VLSensorData> VLBikeCadenceSensor::getRawData() {
    Locked lock(*this);
    auto data = std::make_shared<VLBikeCadenceRawData>(lastDataTime());
    data->setLastCadenceTime(stPage0Data_.eventTime);
    data->setTotalCrankRevolutions(stPage0Data_.revCount);
    fillCommon(*data->commonData());
    return data;
}

VLBikeSpeedSensor::VLBikeSpeedSensor() : VLBikeRevolutionSensor(VL_SENSORTYPE_BIKE_SPEED, 30) {}

std::shared_ptr<VLSensorData> VLBikeSpeedSensor::getData() {
    Locked lock(*this);
    auto data = std::make_shared<VLBikeSpeedData>(lastDataTime());
    data->setAccumWheelRevolutions(accumRevolutions_);
    data->setAccumSpeedTime(accumTime_ / 1024.0f);
    data->setInstantWheelRPM(instantRPM_);
    data->setTimestamp(timestamp_.dataTime());
    data->setTimestampOverflow(timestamp_.rolloverOverflow());
    clearData();
    return data;
}

std::shared_ptr<VLSensorData> VLBikeSpeedSensor::getRawData() {
    Locked lock(*this);
    auto data = std::make_shared<VLBikeSpeedRawData>(lastDataTime());
    data->setLastSpeedTime(stPage0Data_.eventTime);
    data->setTotalWheelRevolutions(stPage0Data_.revCount);
    fillCommon(*data->commonData());
    return data;
}

// ---- speed and cadence ----

VLBikeSpeedCadenceSensor::VLBikeSpeedCadenceSensor() {
    setType(VL_SENSORTYPE_BIKE_SPEED_CADENCE);
    reset();
}

void VLBikeSpeedCadenceSensor::reset() {
    Locked lock(*this);
    resetBase();
    dataInitialized_ = false;
    stCBSCPage0Data_ = stPrevCBSCPage0Data_ = Page{};
    accumWheelRevolutions_ = accumCrankRevolutions_ = 0;
    accumSpeedTime_ = accumCadenceTime_ = 0;
    instantWheelRPM_ = 0;
    instantCrankRPM_ = 0;
    timestampSpeed_ = VLTimestamp(64, 1024);
    timestampCadence_ = VLTimestamp(64, 1024);
    speedInterval_.forget();
    cadenceInterval_.forget();
    lastWheelDataTime_ = lastCadenceDataTime_ = 0;
}

bool VLBikeSpeedCadenceSensor::processMessage(const VLAntMessageBuffer* buffer) {
    if (!buffer)
        return true;
    Locked lock(*this);
    const double now = VLSensorData::now();
    setLastMessageTime(now);
    markData();
    const uint8_t* p = payload(*buffer);
    stPrevCBSCPage0Data_ = stCBSCPage0Data_;
    stCBSCPage0Data_ = {le16(p), le16(p + 2), le16(p + 4), le16(p + 6)};
    // As for the single sensors: only an accepted rate makes its value fresh.
    // A new count with the time of the last event is an event a whole span after it.
    const bool wheelCounted =
        stCBSCPage0Data_.usCumSpeedRevCount != stPrevCBSCPage0Data_.usCumSpeedRevCount;
    const bool crankCounted =
        stCBSCPage0Data_.usCumCadenceRevCount != stPrevCBSCPage0Data_.usCumCadenceRevCount;
    const bool newWheelEvent =
        timestampSpeed_.updateTimestamp(stCBSCPage0Data_.usLastTime1024, now) || wheelCounted;
    const bool newCrankEvent =
        timestampCadence_.updateTimestamp(stCBSCPage0Data_.usLastCadence1024, now) ||
        crankCounted;
    const auto wheelTicks =
        speedInterval_.take(stCBSCPage0Data_.usLastTime1024, now, wheelCounted);
    const auto crankTicks =
        cadenceInterval_.take(stCBSCPage0Data_.usLastCadence1024, now, crankCounted);
    if (dataInitialized_) {
        uint32_t rpm = instantWheelRPM_;
        if (revolutionStep(wheelTicks, stCBSCPage0Data_.usCumSpeedRevCount,
                           stPrevCBSCPage0Data_.usCumSpeedRevCount, 50, accumWheelRevolutions_,
                           accumSpeedTime_, rpm)) {
            instantWheelRPM_ = saturated<uint16_t>(rpm);
            if (newWheelEvent) {
                setLastDataTime(now);
                lastWheelDataTime_ = now;
            }
        }
        rpm = instantCrankRPM_;
        if (revolutionStep(crankTicks, stCBSCPage0Data_.usCumCadenceRevCount,
                           stPrevCBSCPage0Data_.usCumCadenceRevCount, 10, accumCrankRevolutions_,
                           accumCadenceTime_, rpm)) {
            instantCrankRPM_ = saturated<uint8_t>(rpm);
            if (newCrankEvent) {
                setLastDataTime(now);
                lastCadenceDataTime_ = now;
            }
        }
    } else {
        accumWheelRevolutions_ = accumCrankRevolutions_ = 0;
        accumSpeedTime_ = accumCadenceTime_ = 0;
        instantWheelRPM_ = 0;
        instantCrankRPM_ = 0;
    }
    dataInitialized_ = true;
    return true;
}

std::shared_ptr<VLSensorData> VLBikeSpeedCadenceSensor::getData() {
    Locked lock(*this);
    auto data = std::make_shared<VLBikeSpeedCadenceData>(lastDataTime(), lastWheelDataTime_,
                                                         lastCadenceDataTime_);
    data->setAccumCrankRevolutions(accumCrankRevolutions_);
    data->setAccumCadenceTime(accumCadenceTime_ / 1024.0f);
    data->setInstantCrankRPM(instantCrankRPM_);
    data->setCadenceTimestamp(timestampCadence_.dataTime());
    data->setCadenceTimestampOverflow(timestampCadence_.rolloverOverflow());
    data->setAccumWheelRevolutions(accumWheelRevolutions_);
    data->setAccumSpeedTime(accumSpeedTime_ / 1024.0f);
    data->setInstantWheelRPM(instantWheelRPM_);
    data->setSpeedTimestamp(timestampSpeed_.dataTime());
    data->setSpeedTimestampOverflow(timestampSpeed_.rolloverOverflow());
    clearData();
    return data;
}

std::shared_ptr<VLSensorData> VLBikeSpeedCadenceSensor::getRawData() {
    Locked lock(*this);
    auto data = std::make_shared<VLBikeSpeedCadenceRawData>(lastDataTime());
    data->setLastCadenceTime(stCBSCPage0Data_.usLastCadence1024);
    data->setTotalCrankRevolutions(stCBSCPage0Data_.usCumCadenceRevCount);
    data->setLastSpeedTime(stCBSCPage0Data_.usLastTime1024);
    data->setTotalWheelRevolutions(stCBSCPage0Data_.usCumSpeedRevCount);
    return data;
}
