#pragma once
// SC Control Point (0x2A55): sets the sensor's cumulative wheel revolutions (the odometer). A
// request is kept, written in its turn and again every 5 s until its answer arrives, also over a
// new link (see VLControlPointDecoder); a newer one replaces one still waiting its turn.

#include <cstdint>

#include "VLConnector/btle/VLControlPointDecoder.h"

class VLCSCControlPointCh : public VLControlPointDecoder {
  public:
    static constexpr uint16_t kCharacteristicNumber = 0x2A55;
    static constexpr uint8_t kOpSetCumulativeValue = 0x01;
    static constexpr uint8_t kOpResponse = 0x10;
    static constexpr uint8_t kResultSuccess = 0x01;

    VLCSCControlPointCh();
    const char* className() const override { return "VLCSCControlPointCh"; }
    bool decodeCharacteristicData() override;
    void reset() override;

    // Set Cumulative Value: 01 and the revolutions, little-endian. NO without a bound
    // characteristic, else YES: kept, it goes out in its turn.
    bool requestOdometerReset(uint32_t revolutions);
    void processCSCCommandResponse();

    bool didReceiveResetResponse() const { return didReceiveResetResponse_; }
    bool bResetSuccess() const { return bResetSuccess_; }

  protected:
    std::optional<uint8_t> answeredRequestOpcode() const override;
    bool supersedes(const Bytes& newer, const Bytes& waiting) const override;
    bool writtenOnlyOnce(const Bytes& packet) const override;

  private:
    bool didReceiveResetResponse_ = false;
    bool bResetSuccess_ = false;
};
