#pragma once
// Cycling Power Control Point (0x2A66): manual zero (offset compensation) and crank length, with
// the maker's calibration data that some meters append to the offset-compensation answer. The
// legacy subclass speaks the older dialect of the maker's own meters (requests 01 and 04,
// answers 0x10). Requests are kept and written in their turn, and again every 5 s until their
// answers arrive (see VLControlPointDecoder). The crank length and the zero keep their value and
// are encoded when written: in the unit the meter has said it takes by then (a crank-length read
// answered in tenths), in the dialect of the control point that writes them. A newer crank
// length supersedes one still waiting.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "VLConnector/btle/VLControlPointDecoder.h"

// How a calibration answer reaches the application.
struct VLCPMCalibrationResponseObject {
    bool bResponseSuccess = false;
    uint8_t ucResponseStatus = 0;
    uint8_t ucResponseErrorParam = 0;
    uint8_t ucResponseVorlaErrorParam = 0;
    uint16_t ucManufactureID = 0;  // a Bluetooth company identifier
    std::vector<uint8_t> manufactureData;
    int16_t ssOffsetCompensation = 0;
    uint16_t usOffset = 0;
    int8_t scTemperature = 0;
};

// `eResponse` of the power control point.
enum VLCPMControlPointResponse : int32_t {
    VLCPMControlPointResponseNone = 0,
    VLCPMControlPointResponseCalibration = 1,  // offset compensation / manual zero
    VLCPMControlPointResponseSetCrankLength = 2,
    VLCPMControlPointResponseReadCrankLength = 4,
};

class VLCPMControlPointCh : public VLControlPointDecoder {
  public:
    VLCPMControlPointCh();
    const char* className() const override { return "VLCPMControlPointCh"; }

    bool sendManualZeroRequest();
    bool sendSetCrankLengthRequest(float millimetres);
    bool sendReadCrankLengthRequest();

    bool decodeCharacteristicData() override;
    virtual void processCPMCommandResponse();
    void reset() override;
    void didReceivePacketACK() override {}

    VLCPMCalibrationResponseObject calibrationResponse() const;
    // The answer (eResponse) a request of this dialect gets; none for an opcode it does not ask.
    int32_t responseForRequest(uint8_t opcode) const;

    bool bResponseSuccess() const { return bResponseSuccess_; }
    uint8_t ucResponseStatus() const { return ucResponseStatus_; }
    uint8_t ucResponseErrorParam() const { return ucResponseErrorParam_; }
    uint8_t ucResponseVorlaErrorParam() const { return ucResponseVorlaErrorParam_; }
    int32_t eResponse() const { return eResponse_; }
    uint16_t usStrainTicks() const { return usStrainTicks_; }
    int8_t scTemperature() const { return scTemperature_; }
    float reportedCrankLength() const { return reportedCrankLength_; }
    int16_t ssOffsetCompensation() const { return ssOffsetCompensation_; }
    uint16_t ucManufactureID() const { return ucManufactureID_; }
    const std::vector<uint8_t>& manufactureData() const { return manufactureData_; }
    bool useStagesLegacyCrankLength() const { return useStagesLegacyCrankLength_; }

  protected:
    bool send(const Bytes& packet);
    // Keeps the request `encode` makes for the power control point that writes it, encoded then.
    bool sendEncoded(std::function<std::optional<Bytes>(const VLCPMControlPointCh& writer)> encode);
    std::optional<uint8_t> answeredRequestOpcode() const override;
    bool supersedes(const Bytes& newer, const Bytes& waiting) const override;
    // A crank-length read answered in tenths: the unit of every length written from now on.
    void learnFromValue() override;
    // The crank-length field's unit in this dialect, in tenths of a millimetre.
    virtual double crankLengthTenthsPerUnit() const {
        return useStagesLegacyCrankLength_ ? 1.0 : 5.0;
    }
    bool isLegacyDialect() const;
    // The requests as this control point writes them: in its dialect and its crank-length unit;
    // none for a length its field cannot carry.
    Bytes manualZeroPacket() const;
    std::optional<Bytes> crankLengthPacket(float millimetres) const;

    bool bResponseSuccess_ = false;
    uint8_t ucResponseStatus_ = 0;
    uint8_t ucResponseErrorParam_ = 0;
    uint8_t ucResponseVorlaErrorParam_ = 0;
    int32_t eResponse_ = VLCPMControlPointResponseNone;
    uint16_t usStrainTicks_ = 0;
    int8_t scTemperature_ = 0;
    float reportedCrankLength_ = 0;
    int16_t ssOffsetCompensation_ = 0;
    uint16_t ucManufactureID_ = 0;
    std::vector<uint8_t> manufactureData_;
    // Read by requests on the caller's thread, set by decoding on the Bluetooth queue.
    std::atomic<bool> useStagesLegacyCrankLength_{false};

  private:
    void decodeOffsetCompensation(const Bytes& r);
};

class VLVorlaCPMLegacyControlPointCh : public VLCPMControlPointCh {
  public:
    const char* className() const override { return "VLVorlaCPMLegacyControlPointCh"; }
    void processCPMCommandResponse() override;

  protected:
    std::optional<uint8_t> answeredRequestOpcode() const override;
    double crankLengthTenthsPerUnit() const override { return 1.0; }
};
