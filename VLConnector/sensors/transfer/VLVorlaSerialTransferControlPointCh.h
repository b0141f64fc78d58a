#pragma once
// The serial transfer control point (0xE00A): switches a device's ANT radio on and off for the
// host, asks the bridge firmware's version and carries serial packets of at most 18 bytes. An
// incoming packet is handed on only whole: one that arrives short of its announced length is
// completed from the following notifications, or dropped whole when they do not complete it.

#include <optional>
#include <span>
#include <vector>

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

    // The device's answer to a write with response of this control point (didWriteValue()):
    // the packet of the write it refused at the link, none when it took it.
    std::optional<std::vector<uint8_t>> didWriteValueRefusing(const platform::ble::Error* error);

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

  protected:
    void unkeptWriteWasRefused(const Bytes& packet, uint64_t tag,
                               const platform::ble::Error& error) override;

  private:
    // A serial packet whose length byte announces more than its notification carried: held
    // until the following notifications bring the rest, never handed on cut.
    struct HeldFrame {
        size_t length = 0;
        std::vector<uint8_t> bytes;
    };
    // Whether `value` brings (part of) the rest of the held frame; a value that stands as a
    // packet or answer of its own, or that is longer than what is missing, does not.
    bool continuesHeldFrame(std::span<const uint8_t> value) const;
    void dropHeldFrame(const char* why);

    std::optional<HeldFrame> heldFrame_;
    // The packet of the write just refused, while didWriteValueRefusing runs.
    std::optional<std::vector<uint8_t>> refused_;
    bool isAntEnabled_ = false;
    bool didEnableANT_ = false;
    bool didDisableANT_ = false;
    bool didReceiveBridgeVersion_ = false;
    bool didReceiveSerialPacket_ = false;
    std::optional<std::vector<uint8_t>> serialPacket_;
    uint8_t ucBridgeVersion_ = 1;
    uint8_t ucANTChannelStart_ = 0;
};
