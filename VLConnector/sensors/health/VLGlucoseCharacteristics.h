#pragma once
// The Glucose service's characteristics: measurement (0x2A18), measurement context (0x2A34),
// feature (0x2A51) and the Record Access Control Point (0x2A52). Concentrations are kept in
// mg/dL. Each value carries only its own fields: a field whose flag is clear is 0, and a number
// sent as a special code (not a number, an infinity...) is none.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "VLConnector/btle/VLCharacteristicDecoder.h"
#include "VLConnector/btle/VLControlPointDecoder.h"

class VLGlucoseMeasurementCh : public VLCharacteristicDecoder {
  public:
    static constexpr uint16_t kCharacteristicNumber = 0x2A18;

    VLGlucoseMeasurementCh() { setCharacteristicType(kCharacteristicNumber); }
    const char* className() const override { return "VLGlucoseMeasurementCh"; }
    // NO, with nothing changed, for a value shorter than its flags announce.
    bool decodeCharacteristicData() override;
    void reset() override;

    bool hasTimeOffset() const { return hasTimeOffset_; }
    bool hasSample() const { return hasSample_; }
    bool hasStatus() const { return hasStatus_; }
    bool hasContext() const { return hasContext_; }
    uint16_t usSequence() const { return usSequence_; }
    double baseTime() const { return baseTime_; }           // seconds since 2001-01-01
    int16_t ssTimeOffset() const { return ssTimeOffset_; }  // minutes
    std::optional<float> concentration() const { return concentration_; }  // mg/dL
    uint8_t ucSampleType() const { return ucSampleType_; }
    uint8_t ucSampleLocation() const { return ucSampleLocation_; }
    uint16_t usStatus() const { return usStatus_; }

  private:
    bool hasTimeOffset_ = false;
    bool hasSample_ = false;
    bool hasStatus_ = false;
    bool hasContext_ = false;
    uint16_t usSequence_ = 0;
    double baseTime_ = 0;
    int16_t ssTimeOffset_ = 0;
    std::optional<float> concentration_;
    uint8_t ucSampleType_ = 0;
    uint8_t ucSampleLocation_ = 0;
    uint16_t usStatus_ = 0;
};

class VLGlucoseMeasurementContextCh : public VLCharacteristicDecoder {
  public:
    static constexpr uint16_t kCharacteristicNumber = 0x2A34;

    VLGlucoseMeasurementContextCh() { setCharacteristicType(kCharacteristicNumber); }
    const char* className() const override { return "VLGlucoseMeasurementContextCh"; }
    // NO, with nothing changed, for a value shorter than its flags announce.
    bool decodeCharacteristicData() override;
    void reset() override;

    bool hasCarbInfo() const { return hasCarbInfo_; }
    bool hasMealInfo() const { return hasMealInfo_; }
    bool hasTesterHealth() const { return hasTesterHealth_; }
    bool hasExerciseInfo() const { return hasExerciseInfo_; }
    bool hasMedInfo() const { return hasMedInfo_; }
    bool hasHbA1c() const { return hasHbA1c_; }
    bool hasExtendedFlags() const { return hasExtendedFlags_; }
    uint16_t usSequence() const { return usSequence_; }
    uint8_t ucExtendedFlags() const { return ucExtendedFlags_; }
    uint8_t ucCarbId() const { return ucCarbId_; }
    std::optional<float> carbohydrate() const { return carbohydrate_; }  // kilograms
    uint8_t ucMealInfo() const { return ucMealInfo_; }
    uint8_t ucTesterInfo() const { return ucTesterInfo_; }
    uint8_t ucHealthInfo() const { return ucHealthInfo_; }
    uint16_t usExerciseDuration() const { return usExerciseDuration_; }   // seconds
    uint8_t ucExerciseIntensity() const { return ucExerciseIntensity_; }  // percent
    uint8_t ucMedicationId() const { return ucMedicationId_; }
    std::optional<float> medication() const { return medication_; }
    uint8_t ucMedUnits() const { return ucMedUnits_; }     // 0 kilograms, 1 litres
    std::optional<float> hbA1c() const { return hbA1c_; }  // percent

  private:
    bool hasCarbInfo_ = false;
    bool hasMealInfo_ = false;
    bool hasTesterHealth_ = false;
    bool hasExerciseInfo_ = false;
    bool hasMedInfo_ = false;
    bool hasHbA1c_ = false;
    bool hasExtendedFlags_ = false;
    uint16_t usSequence_ = 0;
    uint8_t ucExtendedFlags_ = 0;
    uint8_t ucCarbId_ = 0;
    std::optional<float> carbohydrate_;
    uint8_t ucMealInfo_ = 0;
    uint8_t ucTesterInfo_ = 0;
    uint8_t ucHealthInfo_ = 0;
    uint16_t usExerciseDuration_ = 0;
    uint8_t ucExerciseIntensity_ = 0;
    uint8_t ucMedicationId_ = 0;
    std::optional<float> medication_;
    uint8_t ucMedUnits_ = 0;
    std::optional<float> hbA1c_;
};

class VLGlucoseFeatureCh : public VLCharacteristicDecoder {
  public:
    static constexpr uint16_t kCharacteristicNumber = 0x2A51;

    struct Features {
        bool bLowBatteryDetect = false;
        bool bSensorMalfunctionDetect = false;
        bool bSampleSize = false;
        bool bStripInsertErrorDetect = false;
        bool bStripTypeErrorDetect = false;
        bool bResultHighLowDetect = false;
        bool bTempHighLowDetect = false;
        bool bReadInterruptDetect = false;
        bool bGeneralDeviceFault = false;
        bool bTimeFault = false;
        bool bMultipleBond = false;
    };

    VLGlucoseFeatureCh() { setCharacteristicType(kCharacteristicNumber); }
    const char* className() const override { return "VLGlucoseFeatureCh"; }
    // NO for a value shorter than two bytes.
    bool decodeCharacteristicData() override;
    void reset() override;
    const Features& features() const { return features_; }

  private:
    Features features_;
};

// Record Access Control Point. A meter runs one procedure at a time, so its commands are kept and
// written one at a time, in the order asked (see VLControlPointDecoder), each written once and
// ended by its own answer: the response code that names it, or, for "report the number of stored
// records", the number. The records a report streams restart the wait for its answer
// (restartAnswerTimer()). An abort is about the command under way: it goes out at once, ending
// that command, and the commands asked after that one wait behind the abort.
class VLRecordAccessControlPointCh : public VLControlPointDecoder {
  public:
    static constexpr uint16_t kCharacteristicNumber = 0x2A52;
    static constexpr uint8_t kOpReportNumberOfRecords = 0x04;
    static constexpr uint8_t kOpAbortOperation = 0x03;
    static constexpr uint8_t kOpNumberOfRecordsResponse = 0x05;
    static constexpr uint8_t kOpResponseCode = 0x06;

    VLRecordAccessControlPointCh() { setCharacteristicType(kCharacteristicNumber); }
    const char* className() const override { return "VLRecordAccessControlPointCh"; }

    // A command that ended without the meter's answer, with the value it is answered with
    // (VLRecordAccessResponseAborted and its siblings).
    using EndedCommands = std::vector<std::pair<Bytes, uint8_t>>;

    // Keeps the command: YES when it is kept and goes out in its turn, NO when refused (see
    // beginNewCommandTransmit()). An abort adds to `ended` the command under way that it ends
    // (and any command that could not be kept again behind it): the caller tells them.
    bool sendCommand(const Bytes& command, EndedCommands& ended);
    // Ends the command under way without its answer (its link went, the meter refused it): no
    // longer kept, nor written again; the next one goes out. None when none is kept. The caller
    // tells it.
    std::optional<Bytes> endCommandUnderWay();

  protected:
    std::optional<uint8_t> answeredRequestOpcode() const override;
    // A command asked again is another procedure, with its own answer.
    bool joinsRepeatedRequest() const override { return false; }
};
