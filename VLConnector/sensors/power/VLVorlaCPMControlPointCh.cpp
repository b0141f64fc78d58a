#include "VLConnector/sensors/power/VLVorlaCPMControlPointCh.h"

#include <algorithm>
#include <cstdint>

#include "VLConnector/core/VLAPIDebugLog.h"
#include "VLConnector/sensors/power/VLTrainerFields.h"
#include "VLConnector/sensors/power/VLTrainerTypes.h"
#include "VLConnector/sensors/power/VLWireValues.h"

namespace {

constexpr uint8_t kAnswerOpcode = 0x01;
constexpr uint8_t kPairedAntStateEvent = 0x0F;
constexpr uint8_t kSpindownResultEvent = 0x5A;
constexpr uint8_t kBraskSpindownEvent = 0x8A;
// Factory commands carry this code right after the opcode.
constexpr uint8_t kFactoryCode0 = 0x5B;
constexpr uint8_t kFactoryCode1 = 0x93;

uint64_t responseBit(uint8_t requestOpcode) {
    switch (requestOpcode) {
        case 0x03:
            return VLVorlaCPMResponseFactoryCalibrate;
        case 0x04:
            return VLVorlaCPMResponseSetSlope;
        case 0x05:
            return VLVorlaCPMResponseSetTemperatureSlope;
        case 0x06:
            return VLVorlaCPMResponseEnableAntRadio;
        case 0x07:
            return VLVorlaCPMResponseAssignDeviceInfo;
        case 0x08:
            return VLVorlaCPMResponseReadTemperature;
        case 0x09:
            return VLVorlaCPMResponseReadCalibration;
        case 0x0A:
            return VLVorlaCPMResponseReadDeviceInfo;
        case 0x0B:
            return VLVorlaCPMResponseSetDeviceCapabilities;
        case 0x0C:
            return VLVorlaCPMResponseReadDeviceCapabilities;
        case 0x0D:
            return VLVorlaCPMResponseSetPairedAntDevice;
        case 0x0E:
            return VLVorlaCPMResponseReadPairedAntDevice;
        case 0x21:
            return VLVorlaCPMResponseReadAccelerometer;
        case 0x40:
            return VLVorlaCPMResponseResistanceMode;
        case 0x41:
            return VLVorlaCPMResponseStandardMode;
        case 0x42:
            return VLVorlaCPMResponseErgMode;
        case 0x43:
            return VLVorlaCPMResponseSimMode;
        case 0x44:
            return VLVorlaCPMResponseRollingResistance;
        case 0x45:
            return VLVorlaCPMResponseWindResistance;
        case 0x46:
            return VLVorlaCPMResponseGrade;
        case 0x47:
            return VLVorlaCPMResponseWindSpeed;
        case 0x48:
            return VLVorlaCPMResponseWheelCircumference;
        case 0x49:
        case 0x5C:
            return VLVorlaCPMResponseInitSpindown;
        case 0x4A:
            return VLVorlaCPMResponseReadMode;
        case 0x4B:
            return VLVorlaCPMResponseFtpMode;
        case 0x4F:
            return VLVorlaCPMResponseRequestAntConnection;
        case 0x50:
            return VLVorlaCPMResponseTestOptical;
        case 0x51:
            return VLVorlaCPMResponseSetPasscode;
        case 0x52:
            return VLVorlaCPMResponseResetPasscode;
        case 0x53:
            return VLVorlaCPMResponseEnableControl;
        case 0x54:
            return VLVorlaCPMResponseSetFeatureState;
        case 0x55:
            return VLVorlaCPMResponseReadFeatureState;
        case 0x5B:
            return VLVorlaCPMResponseSetBrakeStrengthFactor;
        case 0x5D:
            return VLVorlaCPMResponseGetBrakeStrengthFactor;
        case 0x80:
            return VLVorlaCPMResponseBraskDriveCircumference;
        case 0x81:
            return VLVorlaCPMResponseBraskSpindownParams;
        case 0x82:
            return VLVorlaCPMResponseBraskDragParams;
        case 0x83:
            return VLVorlaCPMResponseBraskMomentOfInertia;
        default:
            return VLVorlaCPMResponseNone;
    }
}

// The field ranges, as whole numbers in each field's unit.
constexpr int64_t kU8Max = 0xFF;
constexpr int64_t kU16Max = 0xFFFF;

// Appends a 16-bit field (two's complement when the range is signed); false when the value is
// outside the range, and then the request is refused.
bool putField16(VLControlPointDecoder::Bytes& p, double scaled, int64_t lowest, int64_t highest) {
    auto v = VLControlPointDecoder::fieldValue(scaled, lowest, highest);
    if (!v)
        return false;
    vlpower::put16(p, static_cast<uint16_t>(static_cast<uint64_t>(*v) & 0xFFFF));
    return true;
}

// Appends a trainer field (VLTrainerFields); false for no field value, and then the request is
// refused.
bool putTrainerField(VLControlPointDecoder::Bytes& p, std::optional<uint16_t> value) {
    if (!value)
        return false;
    vlpower::put16(p, *value);
    return true;
}

bool putFieldS32(VLControlPointDecoder::Bytes& p, double scaled) {
    auto v = VLControlPointDecoder::fieldValue(scaled, INT32_MIN, INT32_MAX);
    if (!v)
        return false;
    vlpower::put32(p, static_cast<uint32_t>(static_cast<int32_t>(*v)));
    return true;
}

VLControlPointDecoder::Bytes factory(uint8_t opcode) {
    return {opcode, kFactoryCode0, kFactoryCode1};
}

constexpr uint8_t kReadMode = 0x4A;

// Whether a read-mode answer (request, result, status, mode, selector) answers the kept
// read-mode request: the selector asked is echoed, except that the first read of a mode may be
// answered under that mode's own first selector (2 in simulation, 7 in FTP). A failed read
// names no selector.
bool answersReadOf(const VLControlPointDecoder::Bytes& kept,
                   const VLControlPointDecoder::Bytes& answer) {
    if (kept.size() < 2 || answer.size() < 5)
        return true;
    return kept[1] == answer[4] || kept[1] == 1;
}

// The values an answer (request, result, status, values) names, into `f`: the setpoints, the
// values read. A read of the mode and a refused feature change are decoded by the control point.
void decodeValues(const VLControlPointDecoder::Bytes& r, VLVorlaCPMControlPointFields& f) {
    if (r.size() < 3)
        return;
    switch (r[0]) {
        case 0x03:
            if (auto v = vlpower::u16At(r, 3))
                f.usStrainTicks = *v;
            break;
        case 0x08:
            if (auto v = vlpower::u8At(r, 3))
                f.scTemperature = static_cast<int8_t>(*v);
            break;
        case 0x09:
            if (auto v = vlpower::u16At(r, 3))
                f.strainGaugeSlope = static_cast<float>(*v * 0.000002);
            if (auto v = vlpower::u16At(r, 5))
                f.temperatureSlope = static_cast<float>(static_cast<int16_t>(*v) / 1000.0);
            if (auto v = vlpower::u8At(r, 7))
                f.ucDpot = *v;
            break;
        case 0x0A:
            if (auto v = vlpower::u32At(r, 3))
                f.ulSerialNumber = *v;
            if (auto v = vlpower::u16At(r, 7))
                f.usAntId = *v;
            break;
        case 0x0C:
            if (auto v = vlpower::u16At(r, 3))
                f.usDeviceCapabilities = *v;
            break;
        case 0x0D:
            f.ePairedAntChannelType = r[2];
            break;
        case 0x0E:
            f.ePairedAntChannelType = r[2];
            if (auto v = vlpower::u16At(r, 3))
                f.usPairedAntDeviceId = *v;
            break;
        case 0x21:
            for (size_t axis = 0; axis < 3; ++axis) {
                if (auto v = vlpower::u16At(r, 3 + 2 * axis))
                    f.stAcceleration[axis] = static_cast<int16_t>(*v);
            }
            break;
        case 0x40:
            f.eTrainerMode = VL_TRAINER_MODE_RESISTANCE;
            if (auto v = vlpower::u16At(r, 3))
                f.reportedResistance = 1.0f - static_cast<float>(*v) / 16383.0f;
            break;
        case 0x41:
            f.eTrainerMode = VL_TRAINER_MODE_STANDARD;
            if (auto v = vlpower::u8At(r, 3))
                f.reportedLevel = *v;
            break;
        case 0x42:
            f.eTrainerMode = VL_TRAINER_MODE_ERG;
            if (auto v = vlpower::u16At(r, 3))
                f.reportedTargetWatts = *v;
            break;
        case 0x43:
            f.eTrainerMode = VL_TRAINER_MODE_SIMULATION;
            break;
        case 0x44:
            if (auto v = vlpower::u16At(r, 3))
                f.reportedRollingResistance = static_cast<float>(*v) / 10000.0f;
            break;
        case 0x45:
            if (auto v = vlpower::u16At(r, 3))
                f.reportedWindResistance = static_cast<float>(*v) / 1000.0f;
            break;
        case 0x46:
            if (auto v = vlpower::u16At(r, 3))
                f.reportedGrade = (static_cast<float>(*v) - 32768.0f) / 32768.0f;
            break;
        case 0x47:
            if (auto v = vlpower::u16At(r, 3))
                f.reportedWindSpeed = (static_cast<float>(*v) - 32768.0f) / 1000.0f;
            break;
        case 0x48:
            if (auto v = vlpower::u16At(r, 3))
                f.reportedWheelCircumference = *v;
            break;
        case 0x4B:
            f.eTrainerMode = VL_TRAINER_MODE_FTP;
            if (auto v = vlpower::u16At(r, 3))
                f.reportedFtpPower = *v;
            // The percentage comes back as it was sent: 16 bits.
            if (auto v = vlpower::u16At(r, 5))
                f.reportedFtpPercentage = *v;
            break;
        case 0x54:
            if (auto v = vlpower::u8At(r, 3))
                f.eReportedFeature = *v;
            if (auto v = vlpower::u8At(r, 4))
                f.bReportedFeatureState = *v != 0;
            break;
        case 0x55:
            if (auto v = vlpower::u8At(r, 3))
                f.eReportedFeature = *v;
            if (auto v = vlpower::u8At(r, 4))
                f.bReportedFeatureState = *v != 0;
            break;
        case 0x5B:
        case 0x5D:
            if (auto v = vlpower::u16At(r, 3)) {
                f.reportedBrakeStrengthFactor = static_cast<float>(*v) / 1000.0f;
                f.reportedBrakeStrengthFactorIsValid = true;
                f.bResponseCarriesBrakeStrengthFactor = true;
            }
            if (auto v = vlpower::u8At(r, 5))
                f.reportedBrakeStrengthFactorIsValid = *v != 1;
            break;
        default:
            break;
    }
}

// The answer `request` would have had with `result` and `status`, naming the values it asked
// (a request carries them in the layout of its answer, after its opcode).
VLControlPointDecoder::Bytes echoOf(const VLControlPointDecoder::Bytes& request, uint8_t result,
                                    uint8_t status) {
    if (request.empty())
        return {};
    VLControlPointDecoder::Bytes r(request.size() + 2);
    r[0] = request[0];
    r[1] = result;
    r[2] = status;
    std::copy(request.begin() + 1, request.end(), r.begin() + 3);
    return r;
}

}  // namespace

VLVorlaCPMControlPointCh::VLVorlaCPMControlPointCh() {
    setCharacteristicType(0xE005);
}

uint8_t VLVorlaCPMControlPointCh::antDeviceTypeFromSensorType(VLSensorType sensorType) {
    switch (sensorType) {
        case VL_SENSORTYPE_BIKE_POWER:
            return 11;
        case VL_SENSORTYPE_BIKE_SPEED:
            return 123;
        case VL_SENSORTYPE_BIKE_CADENCE:
            return 122;
        case VL_SENSORTYPE_BIKE_SPEED_CADENCE:
            return 121;
        case VL_SENSORTYPE_FOOTPOD:
            return 124;
        case VL_SENSORTYPE_HEARTRATE:
            return 120;
        case VL_SENSORTYPE_WEIGHT_SCALE:
            return 119;
        case VL_SENSORTYPE_CALORIMETER:
            return 21;
        case VL_SENSORTYPE_GEO_CACHE:
            return 19;
        case VL_SENSORTYPE_FITNESS_EQUIPMENT:
            return 17;
        case VL_SENSORTYPE_MULTISPORT_SPEED_DISTANCE:
            return 15;
        case VL_SENSORTYPE_GLUCOSE:
            return 23;
        default:
            return 0;
    }
}

bool VLVorlaCPMControlPointCh::send(const Bytes& packet) {
    if (!characteristic())
        return false;
    return beginNewCommandTransmit(packet, true);
}

bool VLVorlaCPMControlPointCh::sendFactoryCalibrateRequest(uint8_t value) {
    Bytes p = factory(0x03);
    p.push_back(value);
    return send(p);
}

bool VLVorlaCPMControlPointCh::sendSetSlopeRequest(uint16_t slope) {
    Bytes p = factory(0x04);
    vlpower::put16(p, slope);
    return send(p);
}

bool VLVorlaCPMControlPointCh::sendSetTemperatureSlopeRequest(float slope) {
    Bytes p = factory(0x05);
    if (!putField16(p, static_cast<double>(slope) * 1000.0, INT16_MIN, INT16_MAX))
        return false;
    return send(p);
}

bool VLVorlaCPMControlPointCh::sendEnableAntRadio(bool enable) {
    return send({0x06, static_cast<uint8_t>(enable ? 1 : 0)});
}

bool VLVorlaCPMControlPointCh::sendAssignDeviceInfo(uint16_t deviceNumber, uint32_t serialNumber) {
    Bytes p = factory(0x07);
    vlpower::put16(p, deviceNumber);
    vlpower::put32(p, serialNumber);
    return send(p);
}

bool VLVorlaCPMControlPointCh::sendReadTemperatureRequest() {
    return send({0x08});
}

bool VLVorlaCPMControlPointCh::sendReadCalibrationRequest() {
    return send(factory(0x09));
}

bool VLVorlaCPMControlPointCh::sendReadDeviceInfoRequest() {
    return send(factory(0x0A));
}

bool VLVorlaCPMControlPointCh::sendSetDeviceCapabilitiesRequest(uint16_t capabilities) {
    Bytes p = factory(0x0B);
    vlpower::put16(p, capabilities);
    return send(p);
}

bool VLVorlaCPMControlPointCh::sendReadDeviceCapabilitiesRequest() {
    return send(factory(0x0C));
}

bool VLVorlaCPMControlPointCh::sendSetPairedAntDeviceId(uint8_t channelType, uint16_t deviceId) {
    Bytes p{0x0D, channelType};
    vlpower::put16(p, deviceId);
    return send(p);
}

bool VLVorlaCPMControlPointCh::sendReadPairedAntDeviceId(uint8_t channelType) {
    return send({0x0E, channelType});
}

bool VLVorlaCPMControlPointCh::sendRequestPairedAntDeviceState(uint8_t channelType,
                                                               uint16_t deviceId) {
    Bytes p{0x0F, channelType};
    vlpower::put16(p, deviceId);
    return send(p);
}

bool VLVorlaCPMControlPointCh::sendReadAccelerometerRequest() {
    return send({0x21});
}

bool VLVorlaCPMControlPointCh::trainerSetResistanceMode(float resistance) {
    Bytes p{0x40};
    if (!putTrainerField(p, vlpower::resistanceField(resistance)))
        return false;
    return send(p);
}

bool VLVorlaCPMControlPointCh::trainerSetStandardMode(int32_t level) {
    if (level < 0 || level > kU8Max)
        return false;
    return send({0x41, static_cast<uint8_t>(level)});
}

bool VLVorlaCPMControlPointCh::trainerSetErgMode(uint16_t watts) {
    Bytes p{0x42};
    vlpower::put16(p, watts);
    return send(p);
}

bool VLVorlaCPMControlPointCh::trainerSetSimMode(float weight, float rollingResistance,
                                                 float windResistance) {
    Bytes p{0x43};
    if (!putTrainerField(p, vlpower::weightField(weight)) ||
        !putTrainerField(p, vlpower::rollingResistanceField(rollingResistance)) ||
        !putTrainerField(p, vlpower::windResistanceField(windResistance)))
        return false;
    return send(p);
}

bool VLVorlaCPMControlPointCh::trainerSetRollingResistance(double rollingResistance) {
    Bytes p{0x44};
    if (!putTrainerField(p, vlpower::rollingResistanceField(rollingResistance)))
        return false;
    return send(p);
}

bool VLVorlaCPMControlPointCh::trainerSetWindResistance(float windResistance) {
    Bytes p{0x45};
    if (!putTrainerField(p, vlpower::windResistanceField(windResistance)))
        return false;
    return send(p);
}

bool VLVorlaCPMControlPointCh::trainerSetGrade(float grade) {
    Bytes p{0x46};
    if (!putTrainerField(p, vlpower::gradeField(grade)))
        return false;
    return send(p);
}

bool VLVorlaCPMControlPointCh::trainerSetWindSpeed(float windSpeed) {
    Bytes p{0x47};
    if (!putTrainerField(p, vlpower::windSpeedField(windSpeed)))
        return false;
    return send(p);
}

bool VLVorlaCPMControlPointCh::trainerSetWheelCircumference(float circumference) {
    Bytes p{0x48};
    if (!putTrainerField(p, vlpower::wheelCircumferenceField(circumference)))
        return false;
    return send(p);
}

bool VLVorlaCPMControlPointCh::trainerInitSpindown() {
    return send({0x49});
}

bool VLVorlaCPMControlPointCh::trainerReadModeWithParams(uint8_t selector) {
    return send({kReadMode, selector});
}

bool VLVorlaCPMControlPointCh::trainerSetFtpMode(uint16_t ftp, uint16_t percent) {
    Bytes p{0x4B};
    vlpower::put16(p, ftp);
    vlpower::put16(p, percent);
    return send(p);
}

bool VLVorlaCPMControlPointCh::trainerRequestAntConnection(VLSensorType sensorType,
                                                           uint16_t deviceId, bool useForPower) {
    uint8_t deviceType = antDeviceTypeFromSensorType(sensorType);
    if (deviceType == 0)
        return false;
    Bytes p{0x4F, deviceType, static_cast<uint8_t>(useForPower ? 1 : 0)};
    vlpower::put16(p, deviceId);
    return send(p);
}

bool VLVorlaCPMControlPointCh::trainerTestOptical() {
    return send({0x50});
}

bool VLVorlaCPMControlPointCh::trainerSetPasscode(uint32_t newPasscode, uint32_t currentPasscode) {
    Bytes p{0x51};
    vlpower::put32(p, currentPasscode);
    vlpower::put32(p, newPasscode);
    return send(p);
}

bool VLVorlaCPMControlPointCh::trainerResetPasscode() {
    return send(factory(0x52));
}

bool VLVorlaCPMControlPointCh::trainerEnableControl(bool enable, uint32_t passcode) {
    Bytes p{0x53};
    vlpower::put32(p, passcode);
    p.push_back(enable ? 1 : 0);
    return send(p);
}

bool VLVorlaCPMControlPointCh::trainerSetFeatureEnabledState(uint8_t feature, bool enable) {
    if (!characteristic())
        return false;
    {
        // The answer to a refused change does not name the feature: remember it.
        std::lock_guard<std::mutex> lock(featureMutex_);
        eLastSetFeature_ = feature;
    }
    return send({0x54, feature, static_cast<uint8_t>(enable ? 1 : 0)});
}

bool VLVorlaCPMControlPointCh::trainerReadFeatureEnabledState(uint8_t feature) {
    return send({0x55, feature});
}

bool VLVorlaCPMControlPointCh::trainerSetBrakeStrengthFactor(float factor) {
    Bytes p{0x5B};
    if (!putTrainerField(p, vlpower::brakeStrengthFactorField(factor)))
        return false;
    return send(p);
}

bool VLVorlaCPMControlPointCh::cancelSpindownCommand() {
    // The standard mode (0x41) is a spindown's only as the library's warm-up: an application's
    // is a mode of its own.
    const bool library = isAskingForLibrary();
    const auto spindownCommand = [library](uint8_t op) {
        return op == 0x49 || op == 0x5C || op == 0x5B || (library && op == 0x41);
    };
    return cancelOwnRequests([&](const Bytes& packet) {
        return !packet.empty() && spindownCommand(packet[0]);
    }) > 0;
}

VLVorlaCPMControlPointFields VLVorlaCPMControlPointCh::unansweredRequestFields(const Bytes& packet,
                                                                               uint8_t status) {
    // Made from the request alone: the values an earlier answer named are not this one's.
    VLVorlaCPMControlPointFields f;
    f.ucResponseStatus = status;
    f.bAnswersOwnRequest = true;
    f.eResponse = packet.empty() ? VLVorlaCPMResponseNone : responseBit(packet[0]);
    if (packet.empty())
        return f;
    if (packet[0] == kPairedAntStateEvent) {
        // Its answer is the state event of the channel type and device asked: told as that
        // event, with `status` for a state.
        f.bPairedAntState = true;
        f.ePairedAntChannelType = packet.size() > 1 ? packet[1] : 0;
        f.usPairedAntDeviceId = vlpower::u16At(packet, 2).value_or(0);
        f.ePairedAntChannelState = status;
        return f;
    }
    // The mode and the values it asked (a setpoint, the feature it names), as its answer would
    // have named them; a read names none.
    if (packet[0] != kReadMode && (echoedValueLength(packet[0]) > 0 || packet[0] == 0x43))
        decodeValues(echoOf(packet, 0, status), f);
    return f;
}

bool VLVorlaCPMControlPointCh::trainerInitBrakeOnSpindown(float brakeLevel) {
    Bytes p{0x5C};
    if (!putTrainerField(p, vlpower::resistanceField(brakeLevel)))
        return false;
    return send(p);
}

bool VLVorlaCPMControlPointCh::trainerGetBrakeStrengthFactor() {
    return send({0x5D});
}

bool VLVorlaCPMControlPointCh::braskSetDriveCircumference(float circumference, uint8_t driveRatio) {
    Bytes p{0x80};
    if (!putField16(p, circumference * 1000.0f, 0, kU16Max))
        return false;
    p.push_back(driveRatio);
    return send(p);
}

bool VLVorlaCPMControlPointCh::braskSetSpindownParams(uint16_t first, uint16_t startPeriod,
                                                      uint16_t endPeriod,
                                                      uint16_t debounceThreshold) {
    Bytes p{0x81};
    vlpower::put16(p, first);
    vlpower::put16(p, startPeriod);
    vlpower::put16(p, endPeriod);
    vlpower::put16(p, debounceThreshold);
    return send(p);
}

bool VLVorlaCPMControlPointCh::braskSetDragParams(float drag, float offsetYIntercept) {
    Bytes p{0x82};
    if (!putFieldS32(p, drag * 1000.0f) || !putFieldS32(p, offsetYIntercept * 1000.0f))
        return false;
    return send(p);
}

bool VLVorlaCPMControlPointCh::braskSetMomentOfInertia(float moment) {
    Bytes p{0x83};
    if (!putField16(p, moment * 100.0f, 0, kU16Max))
        return false;
    return send(p);
}

bool VLVorlaCPMControlPointCh::decodeCharacteristicData() {
    bool decoded = VLControlPointDecoder::decodeCharacteristicData();
    f_.bBraskSpindownResult = false;
    f_.bTrainerSpindownResult = false;
    f_.bPairedAntState = false;
    f_.bResponseSuccess = false;
    f_.ucResponseStatus = 0;
    f_.eResponse = VLVorlaCPMResponseNone;
    f_.eReportedTrainerMode = 0;
    f_.eReportedTrainerModeParam = 0;
    f_.eReportedFeature = 0;
    f_.ePairedAntChannelType = 0;
    f_.bAnswersOwnRequest = false;
    f_.bAnswersEndedRequest = false;
    f_.bAnswersLibraryRequest = false;
    f_.bAnswersSpindownStart = false;
    f_.bResponseCarriesBrakeStrengthFactor = false;
    if (decoded)
        processCPMCommandResponse();
    return decoded;
}

size_t VLVorlaCPMControlPointCh::echoedValueLength(uint8_t request) {
    switch (request) {
        case 0x40:  // resistance
        case 0x42:  // ERG target
        case 0x44:  // rolling resistance
        case 0x45:  // wind resistance
        case 0x46:  // grade
        case 0x47:  // wind speed
        case 0x48:  // wheel circumference
        case 0x4B:  // FTP power (its percentage comes back in another form)
        case 0x5B:  // brake strength factor
            return 2;
        case 0x41:  // level
        case 0x54:  // feature set (a refusal names none)
        case 0x55:  // feature read
            return 1;
        default:
            return 0;
    }
}

std::optional<uint8_t> VLVorlaCPMControlPointCh::answeredRequestOpcode() const {
    const auto& r = commandResponse();
    // The paired ANT device's state is asked for by its own opcode and comes as that event.
    if (ucOpCode() == kPairedAntStateEvent)
        return r && r->size() >= 4 ? std::optional<uint8_t>(kPairedAntStateEvent) : std::nullopt;
    // Request opcode, result and status are what make an answer.
    if (ucOpCode() != kAnswerOpcode || !r || r->size() < 3)
        return std::nullopt;
    return (*r)[0];
}

bool VLVorlaCPMControlPointCh::answerMayComeUnasked() const {
    const auto& r = commandResponse();
    // The paired ANT device's state is news whoever asked for it; an answer to a request the
    // trainer took over ANT (its status's top bit) answers no write of any connection; the
    // flywheel set-up judges every answer of its steps itself (one of another step than the
    // one it waits for fails it).
    if (ucOpCode() == kPairedAntStateEvent)
        return true;
    if (ucOpCode() != kAnswerOpcode || !r || r->size() < 3)
        return false;
    const uint8_t request = (*r)[0];
    return ((*r)[2] & 0x80) != 0 || (request >= 0x80 && request <= 0x83);
}

bool VLVorlaCPMControlPointCh::answerMatchesKeptRequest(const Bytes& kept) const {
    const auto& r = commandResponse();
    // A state event answers the asking request of that channel type and device only.
    if (kept[0] == kPairedAntStateEvent)
        return r && kept.size() >= 4 && r->size() >= 3 && (*r)[0] == kept[1] &&
               (*r)[1] == kept[2] && (*r)[2] == kept[3];
    if (!r)
        return true;
    // For a read, answers of another selector (another connection's step) leave the kept
    // request going.
    if (kept[0] == kReadMode)
        return answersReadOf(kept, *r);
    // Request, result, status, then the value as the trainer took it: an answer echoing the
    // value of this very request answers it. An answer too short to carry it (a refusal) is
    // matched by its opcode.
    const size_t length = echoedValueLength(kept[0]);
    if (length == 0 || r->size() < 3 + length || kept.size() < 1 + length)
        return true;
    return std::equal(kept.begin() + 1, kept.begin() + 1 + static_cast<std::ptrdiff_t>(length),
                      r->begin() + 3);
}

bool VLVorlaCPMControlPointCh::answerCarriesValue() const {
    const auto& r = commandResponse();
    if (ucOpCode() != kAnswerOpcode || !r || r->size() < 3)
        return false;
    const size_t length = echoedValueLength((*r)[0]);
    return length > 0 && r->size() >= 3 + length;
}

bool VLVorlaCPMControlPointCh::deviceMayTakeAnotherValue(const Bytes& kept) const {
    // A setpoint beyond what the trainer can do is set to the nearest it can: a target above
    // its power, a grade beyond its incline, a level above its highest. The feature answers
    // name which feature, not a value it took.
    switch (kept[0]) {
        case 0x54:
        case 0x55:
            return false;
        default:
            return echoedValueLength(kept[0]) > 0;
    }
}

bool VLVorlaCPMControlPointCh::answersNameValue(const Bytes& kept) const {
    return !kept.empty() && echoedValueLength(kept[0]) > 0;
}

bool VLVorlaCPMControlPointCh::answerSettlesAskOf(const Bytes& kept) const {
    // A spindown start needs the trainer in its spindown mode: a trainer that cannot change
    // into it refuses that mode change instead. The asker hears that refusal as its answer; the
    // start waits on for the trainer's own.
    const auto& r = commandResponse();
    if (kept.empty() || (kept[0] != 0x49 && kept[0] != 0x5C))
        return false;
    if (ucOpCode() != kAnswerOpcode || !r || r->size() < 3)
        return false;
    // Taken: result 1 with status 0 (the status is the answer's low 7 bits).
    if ((*r)[1] == 1 && ((*r)[2] & 0x7F) == 0)
        return false;
    return (responseBit((*r)[0]) & VLVorlaCPMResponseAnyMode) != 0;
}

bool VLVorlaCPMControlPointCh::supersedes(const Bytes& newer, const Bytes& waiting) const {
    if (newer.empty() || waiting.empty() || newer[0] != waiting[0])
        return false;
    switch (newer[0]) {
        case 0x04:  // slope
        case 0x05:  // temperature slope
        case 0x06:  // ANT radio on or off
        case 0x0B:  // capabilities
        case 0x40:  // resistance mode
        case 0x41:  // standard mode, level
        case 0x42:  // ERG mode
        case 0x43:  // simulation mode
        case 0x44:  // rolling resistance
        case 0x45:  // wind resistance
        case 0x46:  // grade
        case 0x47:  // wind speed
        case 0x48:  // wheel circumference
        case 0x4B:  // FTP mode
        case 0x5B:  // brake strength factor
            return true;
        case 0x0D:  // the paired ANT device of one channel type
        case 0x4A:  // a read of the mode, of one selector
        case 0x54:  // one feature on or off
            return newer.size() >= 2 && waiting.size() >= 2 && newer[1] == waiting[1];
        default:
            return false;
    }
}

void VLVorlaCPMControlPointCh::takeOverRequestState(VLControlPointDecoder& previous) {
    // A read of several values goes on over the new link (its request taken over, or its next
    // step asked for there): the values read before the drop go with it, so that the report is
    // whole. Each later step overwrites its own value.
    auto* old = dynamic_cast<VLVorlaCPMControlPointCh*>(&previous);
    if (!old)
        return;
    const VLVorlaCPMControlPointFields& o = old->f_;
    f_.reportedLevel = o.reportedLevel;
    f_.reportedTargetWatts = o.reportedTargetWatts;
    f_.reportedSpeedSimEnabled = o.reportedSpeedSimEnabled;
    f_.reportedWeight = o.reportedWeight;
    f_.reportedWindResistance = o.reportedWindResistance;
    f_.reportedRollingResistance = o.reportedRollingResistance;
    f_.reportedWindSpeed = o.reportedWindSpeed;
    f_.reportedGrade = o.reportedGrade;
    f_.reportedResistance = o.reportedResistance;
    f_.reportedFtpPower = o.reportedFtpPower;
    f_.reportedFtpPercentage = o.reportedFtpPercentage;
}

void VLVorlaCPMControlPointCh::processCPMCommandResponse() {
    static const Bytes kNone;
    const Bytes& r = commandResponse() ? *commandResponse() : kNone;
    if (ucOpCode() == kAnswerOpcode)
        decodeAnswer(r);
    else
        decodeEvent(ucOpCode(), r);
}

void VLVorlaCPMControlPointCh::decodeAnswer(const Bytes& r) {
    // Request opcode, result and status are what make an answer.
    if (r.size() < 3) {
        VL_DEBUG_LOG("%s answer too short (%zu bytes)", description().c_str(), r.size());
        return;
    }
    const uint8_t request = r[0];
    const uint8_t result = r[1];
    const uint8_t status = r[2];

    // The base ended the request in flight when this is its answer.
    f_.bAnswersOwnRequest = answersKeptRequest();
    f_.bAnswersEndedRequest = answersNothingWaiting();
    f_.bAnswersSpindownStart = settlesAskInFlight();
    f_.bAnswersLibraryRequest =
        (answersKeptRequest() || settlesAskInFlight()) && answersLibraryRequest();

    f_.bResponseSuccess = result == 1;
    f_.ucResponseStatus = status & 0x7F;
    f_.bResponseToAntEvent = (status & 0x80) != 0;
    if (result == 2)
        f_.ucResponseStatus = 2;
    // A refusal whose status names no reason is still a refusal: its status is its result (a
    // status of 0 is a request carried out).
    if (result != 1 && f_.ucResponseStatus == 0)
        f_.ucResponseStatus = result != 0 ? result : VLTrainerResponseStatusRefused;
    f_.eResponse = responseBit(request);

    if (request == kReadMode) {
        decodeReadMode(r);
        return;
    }
    if (request == 0x54 && result == 2) {
        // A refused change names no feature: it is the change written (later ones wait their
        // turn), told with its own feature and state; the one last asked when it answers none.
        f_.ucResponseStatus = 10;
        if (const auto& asked = answeredRequest();
            answersKeptRequest() && asked && asked->size() >= 3 && (*asked)[0] == request) {
            f_.eReportedFeature = (*asked)[1];
            f_.bReportedFeatureState = (*asked)[2] != 0;
            return;
        }
        std::lock_guard<std::mutex> lock(featureMutex_);
        f_.eReportedFeature = eLastSetFeature_;
        return;
    }
    const size_t echoed = echoedValueLength(request);
    if (echoed > 0 && r.size() < 3 + echoed && request != 0x5B) {
        // A refusal that names no value: told with the value its request asked, never with one
        // an earlier answer named.
        if (const auto& asked = answeredRequest();
            answersKeptRequest() && asked && !asked->empty() && (*asked)[0] == request) {
            decodeValues(echoOf(*asked, result, status), f_);
            return;
        }
    }
    decodeValues(r, f_);
}

void VLVorlaCPMControlPointCh::decodeReadMode(const Bytes& r) {
    if (auto v = vlpower::u8At(r, 3))
        f_.eReportedTrainerMode = *v;
    auto selector = vlpower::u8At(r, 4);
    if (!f_.bResponseSuccess || !selector)
        return;
    f_.eReportedTrainerModeParam = *selector;
    auto b5 = vlpower::u8At(r, 5);
    auto v = vlpower::u16At(r, 5);
    switch (f_.eReportedTrainerMode) {
        case VL_TRAINER_MODE_STANDARD:
            if (*selector == 1 && b5)
                f_.reportedLevel = *b5;
            break;
        case VL_TRAINER_MODE_ERG:
            if (*selector == 1) {
                if (v)
                    f_.reportedTargetWatts = *v;
                if (auto flag = vlpower::u8At(r, 7))
                    f_.reportedSpeedSimEnabled = *flag;
            }
            break;
        case VL_TRAINER_MODE_SIMULATION:
            if (!v)
                break;
            switch (*selector) {
                case 1:
                case 2:
                    f_.reportedWeight = static_cast<float>(*v) / 100.0f;
                    break;
                case 3:
                    f_.reportedWindResistance = static_cast<float>(*v) / 1000.0f;
                    break;
                case 4:
                    f_.reportedRollingResistance = static_cast<float>(*v) / 10000.0f;
                    break;
                case 5:
                    f_.reportedWindSpeed = (static_cast<float>(*v) - 32768.0f) / 1000.0f;
                    break;
                case 6:
                    f_.reportedGrade = (static_cast<float>(*v) - 32768.0f) / 32768.0f;
                    break;
                default:
                    break;
            }
            break;
        case VL_TRAINER_MODE_RESISTANCE:
            if (*selector == 1 && v)
                f_.reportedResistance = static_cast<float>(*v) / 16383.0f;
            break;
        case VL_TRAINER_MODE_FTP:
            if (!v)
                break;
            if (*selector == 1 || *selector == 7)
                f_.reportedFtpPower = *v;
            else if (*selector == 8)
                f_.reportedFtpPercentage = *v;
            break;
        default:
            break;
    }
}

void VLVorlaCPMControlPointCh::decodeEvent(uint8_t opcode, const Bytes& r) {
    // An event is taken only whole.
    switch (opcode) {
        case kPairedAntStateEvent:
            if (r.size() >= 4) {
                // The answer to a request of the state, or a late or repeated one (told once).
                f_.bAnswersOwnRequest = answersKeptRequest();
                f_.bAnswersEndedRequest = answersNothingWaiting();
                f_.ePairedAntChannelType = r[0];
                f_.usPairedAntDeviceId = *vlpower::u16At(r, 1);
                f_.ePairedAntChannelState = r[3];
                f_.bPairedAntState = true;
            }
            break;
        case kSpindownResultEvent:
            if (r.size() >= 6) {
                f_.trainerSpindownTime = static_cast<float>(*vlpower::u16At(r, 0)) / 1000.0f;
                f_.trainerSpindownTemp = static_cast<float>(*vlpower::u16At(r, 2) / 100.0) - 300.0f;
                f_.trainerSpindownOffset = *vlpower::u16At(r, 4);
                f_.bTrainerSpindownResult = true;
            }
            break;
        case kBraskSpindownEvent:
            if (r.size() >= 4) {
                f_.ulBraskSpindownPeriod = *vlpower::u32At(r, 0);
                f_.bBraskSpindownResult = true;
            }
            break;
        default:
            break;
    }
}

void VLVorlaCPMControlPointCh::reset() {
    VLVorlaCPMControlPointFields fresh;
    fresh.bResponseToAntEvent = f_.bResponseToAntEvent;
    fresh.reportedBrakeStrengthFactorIsValid = f_.reportedBrakeStrengthFactorIsValid;
    f_ = fresh;
}
