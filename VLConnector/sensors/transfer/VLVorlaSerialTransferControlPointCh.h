#pragma once
// The serial transfer control point (0xE00A): switches a device's ANT radio on and off for the
// host, asks the bridge firmware's version and carries serial packets of at most 18 bytes.

#include <optional>

#include "VLConnector/btle/VLControlPointDecoder.h"

class VLVorlaSerialTransferControlPointCh : public VLControlPointDecoder {
  public:
    static constexpr uint16_t kCharacteristicNumber = 0xE00A;
    static constexpr size_t kMaxPacketPayload = 18;

    VLVorlaSerialTransferControlPointCh();

    bool sendEnableAntRequest();
    bool sendDisableAntRequest();
    bool sendRequestBridgeVersion();
    bool transmitSerialPacket(const std::vector<uint8_t>& payload);

    bool decodeCharacteristicData() override;
    void reset() override;
    const char* className() const override { return "VLVorlaSerialTransferControlPointCh"; }

    bool isAntEnabled() const { return isAntEnabled_; }
    bool didEnableANT() const { return didEnableANT_; }
    bool didDisableANT() const { return didDisableANT_; }
    bool didReceiveBridgeVersion() const { return didReceiveBridgeVersion_; }
    bool didReceiveSerialPacket() const { return didReceiveSerialPacket_; }
    const std::optional<std::vector<uint8_t>>& serialPacket() const { return serialPacket_; }
    uint8_t ucBridgeVersion() const { return ucBridgeVersion_; }
    uint8_t ucANTChannelStart() const { return ucANTChannelStart_; }

  private:
    bool isAntEnabled_ = false;
    bool didEnableANT_ = false;
    bool didDisableANT_ = false;
    bool didReceiveBridgeVersion_ = false;
    bool didReceiveSerialPacket_ = false;
    std::optional<std::vector<uint8_t>> serialPacket_;
    uint8_t ucBridgeVersion_ = 1;
    uint8_t ucANTChannelStart_ = 0;
};
