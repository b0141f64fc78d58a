#pragma once
// The trainer and power-meter control point (0xE005 on the system's own base). Requests are one
// opcode byte and little-endian parameters; the device answers with opcode 0x01 (request opcode,
// result, status, data) and sends events (0x0F paired ANT device state, 0x5A spindown result,
// 0x8A flywheel-trainer spindown result). An answer whose result is not success (1) is never
// told as carried out: with a status byte of 0, its status is its result (at least 2).
//
// Each request is kept, written in its turn and again every 5 s until the answer to that request
// arrives, also over a new link (see VLControlPointDecoder); an answer that echoes the value set
// (or names the selector, the feature read) answers only the request of that value, and one
// naming a value only an ended request carried is that request's late answer, told no more; a
// setpoint answered with another value (the trainer clamps it to what it can do) ends with the
// value the trainer took. A setpoint
// (a mode with its target, grade, wind, resistance, wheel, factor, a factory setting) asked while
// one of its kind still waits its turn supersedes it, and so does a read of the mode of the same
// selector: the trainer needs the newest, not the history. A value that its field cannot carry
// is refused (NO, nothing written); resistance, brake level,
// grade and wind speed are clamped to their fields' ranges instead, but a value that is not
// finite is refused there too (VLTrainerFields).
// Decoding runs on the Bluetooth queue under the decoder lock; fields() describes the last
// notification and is copied by the power service under the same lock.

#include <array>
#include <cstdint>
#include <mutex>

#include "VLConnector/btle/VLControlPointDecoder.h"
#include "VLConnector/core/VLSensorTypes.h"

// Which request the current answer belongs to (`eResponse`), one bit per request opcode.
enum VLVorlaCPMResponse : uint64_t {
    VLVorlaCPMResponseNone = 0,
    VLVorlaCPMResponseFactoryCalibrate = 0x1,                 // 0x03
    VLVorlaCPMResponseSetSlope = 0x2,                         // 0x04
    VLVorlaCPMResponseSetTemperatureSlope = 0x4,              // 0x05
    VLVorlaCPMResponseEnableAntRadio = 0x8,                   // 0x06
    VLVorlaCPMResponseAssignDeviceInfo = 0x10,                // 0x07
    VLVorlaCPMResponseReadTemperature = 0x20,                 // 0x08
    VLVorlaCPMResponseReadCalibration = 0x40,                 // 0x09
    VLVorlaCPMResponseReadDeviceInfo = 0x80,                  // 0x0A
    VLVorlaCPMResponseSetDeviceCapabilities = 0x100,          // 0x0B
    VLVorlaCPMResponseReadDeviceCapabilities = 0x200,         // 0x0C
    VLVorlaCPMResponseSetPairedAntDevice = 0x400,             // 0x0D
    VLVorlaCPMResponseReadPairedAntDevice = 0x800,            // 0x0E
    VLVorlaCPMResponseReadAccelerometer = 0x1000,             // 0x21
    VLVorlaCPMResponseResistanceMode = 0x2000,                // 0x40
    VLVorlaCPMResponseStandardMode = 0x4000,                  // 0x41
    VLVorlaCPMResponseErgMode = 0x8000,                       // 0x42
    VLVorlaCPMResponseSimMode = 0x10000,                      // 0x43
    VLVorlaCPMResponseRollingResistance = 0x20000,            // 0x44
    VLVorlaCPMResponseWindResistance = 0x40000,               // 0x45
    VLVorlaCPMResponseGrade = 0x80000,                        // 0x46
    VLVorlaCPMResponseInitSpindown = 0x100000,                // 0x49, 0x5C
    VLVorlaCPMResponseWindSpeed = 0x200000,                   // 0x47
    VLVorlaCPMResponseWheelCircumference = 0x400000,          // 0x48
    VLVorlaCPMResponseReadMode = 0x800000,                    // 0x4A
    VLVorlaCPMResponseFtpMode = 0x1000000,                    // 0x4B
    VLVorlaCPMResponseRequestAntConnection = 0x2000000,       // 0x4F
    VLVorlaCPMResponseTestOptical = 0x4000000,                // 0x50
    VLVorlaCPMResponseSetPasscode = 0x8000000,                // 0x51
    VLVorlaCPMResponseResetPasscode = 0x10000000,             // 0x52
    VLVorlaCPMResponseEnableControl = 0x20000000,             // 0x53
    VLVorlaCPMResponseSetFeatureState = 0x40000000,           // 0x54
    VLVorlaCPMResponseReadFeatureState = 0x80000000,          // 0x55
    VLVorlaCPMResponseBraskDriveCircumference = 0x100000000,  // 0x80
    VLVorlaCPMResponseBraskSpindownParams = 0x200000000,      // 0x81
    VLVorlaCPMResponseBraskDragParams = 0x400000000,          // 0x82
    VLVorlaCPMResponseBraskMomentOfInertia = 0x800000000,     // 0x83
    VLVorlaCPMResponseSetBrakeStrengthFactor = 0x1000000000,  // 0x5B
    VLVorlaCPMResponseGetBrakeStrengthFactor = 0x2000000000,  // 0x5D
};

// Every answer of a mode change (0x40, 0x41, 0x42, 0x43, 0x4B).
inline constexpr uint64_t VLVorlaCPMResponseAnyMode =
    VLVorlaCPMResponseResistanceMode | VLVorlaCPMResponseStandardMode | VLVorlaCPMResponseErgMode |
    VLVorlaCPMResponseSimMode | VLVorlaCPMResponseFtpMode;
// Every answer of the flywheel-trainer configuration (0x80 to 0x83).
inline constexpr uint64_t VLVorlaCPMResponseAnyBrask =
    VLVorlaCPMResponseBraskDriveCircumference | VLVorlaCPMResponseBraskSpindownParams |
    VLVorlaCPMResponseBraskDragParams | VLVorlaCPMResponseBraskMomentOfInertia;

// The decoded fields, named as the getters of the control point.
struct VLVorlaCPMControlPointFields {
    uint16_t usStrainTicks = 0;
    int8_t scTemperature = 0;
    std::array<int16_t, 3> stAcceleration{};  // x, y, z
    float strainGaugeSlope = 0;
    float temperatureSlope = 0;
    uint8_t ucDpot = 0;
    uint32_t ulSerialNumber = 0;
    uint16_t usAntId = 0;
    uint16_t usDeviceCapabilities = 0;
    int32_t ePairedAntChannelType = 0;
    bool bPairedAntState = false;
    uint16_t usPairedAntDeviceId = 0;
    int32_t ePairedAntChannelState = 0;
    VLTrainerMode eTrainerMode = 0;
    VLTrainerMode eReportedTrainerMode = 0;
    int32_t eReportedTrainerModeParam = 0;
    int32_t reportedLevel = 0;
    uint16_t reportedTargetWatts = 0;
    uint16_t reportedSpeedSimEnabled = 0;
    float reportedWeight = 0;
    float reportedWindResistance = 0;
    float reportedRollingResistance = 0;
    float reportedWindSpeed = 0;
    float reportedGrade = 0;
    float reportedResistance = 0;
    uint16_t reportedWheelCircumference = 0;
    uint16_t reportedFtpPercentage = 0;
    uint16_t reportedFtpPower = 0;
    float reportedBrakeStrengthFactor = 0;
    bool reportedBrakeStrengthFactorIsValid = false;
    // The current notification is a brake strength factor answer that names the factor (a
    // short answer leaves the field as it was: the trainer's factor is not known from it).
    bool bResponseCarriesBrakeStrengthFactor = false;
    int32_t eReportedFeature = 0;
    bool bReportedFeatureState = false;
    bool bBraskSpindownResult = false;
    uint32_t ulBraskSpindownPeriod = 0;
    bool bTrainerSpindownResult = false;
    float trainerSpindownTime = 0;
    float trainerSpindownTemp = 0;
    uint16_t trainerSpindownOffset = 0;
    bool bResponseSuccess = false;
    uint8_t ucResponseStatus = 0;
    bool bResponseToAntEvent = false;
    uint64_t eResponse = VLVorlaCPMResponseNone;
    // The answer is to the request this control point kept (for a read-mode answer: of the
    // selector asked). Every connection on a trainer hears every answer, also those to the
    // requests of the others.
    bool bAnswersOwnRequest = false;
    // The answer ends no request waiting here: a late one to a write of a request that has
    // ended already (and was told then), or one the trainer gave twice. It is told no more.
    bool bAnswersEndedRequest = false;
    // The answer is to a request the library asked itself (a calibration's step): the
    // library's, never the application's.
    bool bAnswersLibraryRequest = false;
    // The answer is a mode change the trainer refused for the spindown start waiting for its
    // answer (it could not change into its spindown mode): the start's asker's, not the answer
    // to a mode change anybody asked.
    bool bAnswersSpindownStart = false;
};

class VLVorlaCPMControlPointCh : public VLControlPointDecoder {
  public:
    VLVorlaCPMControlPointCh();
    const char* className() const override { return "VLVorlaCPMControlPointCh"; }

    // Factory and power-meter requests.
    bool sendFactoryCalibrateRequest(uint8_t value);
    bool sendSetSlopeRequest(uint16_t slope);
    bool sendSetTemperatureSlopeRequest(float slope);
    bool sendEnableAntRadio(bool enable);
    bool sendAssignDeviceInfo(uint16_t deviceNumber, uint32_t serialNumber);
    bool sendReadTemperatureRequest();
    bool sendReadCalibrationRequest();
    bool sendReadDeviceInfoRequest();
    bool sendSetDeviceCapabilitiesRequest(uint16_t capabilities);
    bool sendReadDeviceCapabilitiesRequest();
    bool sendSetPairedAntDeviceId(uint8_t channelType, uint16_t deviceId);
    bool sendReadPairedAntDeviceId(uint8_t channelType);
    bool sendRequestPairedAntDeviceState(uint8_t channelType, uint16_t deviceId);
    bool sendReadAccelerometerRequest();

    // Trainer requests.
    bool trainerSetResistanceMode(float resistance);  // 0.0 to 1.0
    bool trainerSetStandardMode(int32_t level);
    bool trainerSetErgMode(uint16_t watts);
    bool trainerSetSimMode(float weight, float rollingResistance, float windResistance);
    bool trainerSetRollingResistance(double rollingResistance);
    bool trainerSetWindResistance(float windResistance);
    bool trainerSetGrade(float grade);  // -1.0 to +1.0
    bool trainerSetWindSpeed(float windSpeed);
    bool trainerSetWheelCircumference(float circumference);
    bool trainerInitSpindown();
    bool trainerReadMode() { return trainerReadModeWithParams(1); }
    bool trainerReadModeWithParams(uint8_t selector);
    bool trainerSetFtpMode(uint16_t ftp, uint16_t percent);
    bool trainerRequestAntConnection(VLSensorType sensorType, uint16_t deviceId, bool useForPower);
    bool trainerTestOptical();
    bool trainerSetPasscode(uint32_t newPasscode, uint32_t currentPasscode);
    bool trainerResetPasscode();
    bool trainerEnableControl(bool enable, uint32_t passcode);
    bool trainerSetFeatureEnabledState(uint8_t feature, bool enable);
    bool trainerReadFeatureEnabledState(uint8_t feature);
    bool trainerSetBrakeStrengthFactor(float factor);
    // The caller's own commands of a spindown (a plain or brake-on start, a brake strength
    // factor; for the library also the warm-up's standard mode) still waiting for their answers
    // or their turn are written no more; another asker's go on. An application's command ends
    // told as unanswered. NO when none of the caller's waits.
    bool cancelSpindownCommand();
    bool trainerInitBrakeOnSpindown(float brakeLevel);  // 0.0 to 1.0
    bool trainerGetBrakeStrengthFactor();

    // Flywheel-trainer configuration requests.
    bool braskSetDriveCircumference(float circumference, uint8_t driveRatio);
    bool braskSetSpindownParams(uint16_t first, uint16_t startPeriod, uint16_t endPeriod,
                                uint16_t debounceThreshold);
    bool braskSetDragParams(float drag, float offsetYIntercept);
    bool braskSetMomentOfInertia(float moment);

    bool decodeCharacteristicData() override;
    void processCPMCommandResponse();
    // Zeroes the decoded fields (not the requests kept or their rewrites).
    void reset() override;
    void didReceivePacketACK() override {}

    const VLVorlaCPMControlPointFields& fields() const { return f_; }
    // The fields of a failed answer to `packet`, for a request that ended without one: its
    // answer bit, `status` (VLTrainerResponseStatusNoAnswer, VLTrainerResponseStatusReplaced),
    // the mode and the values it asked (none for a read; a paired ANT device's state asked: its
    // state event, the channel type and device asked, `status` for the state), never those an
    // earlier answer named.
    VLVorlaCPMControlPointFields unansweredRequestFields(const Bytes& packet, uint8_t status);

    // The ANT+ device type of a sensor type; 0 for none.
    static uint8_t antDeviceTypeFromSensorType(VLSensorType sensorType);

  protected:
    std::optional<uint8_t> answeredRequestOpcode() const override;
    bool answerMatchesKeptRequest(const Bytes& kept) const override;
    bool answerCarriesValue() const override;
    bool deviceMayTakeAnotherValue(const Bytes& kept) const override;
    bool answersNameValue(const Bytes& kept) const override;
    bool answerSettlesAskOf(const Bytes& kept) const override;
    bool answerMayComeUnasked() const override;
    bool supersedes(const Bytes& newer, const Bytes& waiting) const override;
    void takeOverRequestState(VLControlPointDecoder& previous) override;

  private:
    // Bytes of the value an answer to `request` echoes after its status; 0 when it echoes none.
    static size_t echoedValueLength(uint8_t request);
    bool send(const Bytes& packet);
    void decodeAnswer(const Bytes& r);
    void decodeReadMode(const Bytes& r);
    void decodeEvent(uint8_t opcode, const Bytes& r);

    VLVorlaCPMControlPointFields f_;
    std::mutex featureMutex_;  // requests come from other threads than the decoding
    int32_t eLastSetFeature_ = 0;
};
