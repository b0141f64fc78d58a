#pragma once
// Base of every control point: a characteristic to which opcode-prefixed command packets are
// written and from which answers arrive. Splits each value into the opcode and the response
// payload, and can keep the last packet and write it again every 5.0 s until stopped.
//
// Commands may come from any thread; the rewrite timer runs on the main thread, and starting or
// stopping it from elsewhere is passed there in order. Create control points with make() or
// initWithCharacteristic() (they are shared).

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "VLConnector/btle/VLCharacteristicDecoder.h"
#include "VLConnector/core/VLTimer.h"

class VLControlPointDecoder : public VLCharacteristicDecoder, public VLTimerDelegate {
  public:
    // Interval of the rewrite of a kept packet.
    static constexpr double kResponseTimeout = 5.0;

    VLControlPointDecoder();
    ~VLControlPointDecoder() override;

    // Subclasses call this first, then read ucOpCode() and the payload.
    bool decodeCharacteristicData() override;
    void reset() override;
    const char* className() const override { return "VLControlPointDecoder"; }

    bool beginNewCommandTransmit(std::span<const uint8_t> packet);
    // Keeps the packet (also when the write failed, so the rewrite tries again), writes it, and
    // with auto-retry writes it again every 5.0 s until stopCommandTransmit, reset or the next
    // command. Answers whether the first write was issued.
    bool beginNewCommandTransmit(std::span<const uint8_t> packet, bool withAutoRetry);
    void stopCommandTransmit();
    // For a control point made anew on a new link: the packet `previous` kept goes on here (and
    // stops there). With auto-retry it is written again at the next expiry, so a request that
    // the link took with it is still answered.
    void takeOverCommandTransmit(VLControlPointDecoder& previous);
    virtual void didReceivePacketACK() {}
    void timerDidExpire(VLTimer& timer) override;

    bool hasCommandResponse() const { return hasCommandResponse_; }
    const std::optional<Bytes>& commandResponse() const { return commandResponse_; }
    uint8_t ucOpCode() const { return ucOpCode_; }
    std::optional<Bytes> commandPacket() const;
    bool isRetrying() const;

    // Payload reader; throws VLUnpackBytesException ("commandResponse is nil" without a payload,
    // the byte reader's own names when bytes are missing).
    uint64_t commandResponseParsingBytesAvailableCount() const;
    uint8_t commandResponseParseUint8();
    uint16_t commandResponseParseUint16();
    uint32_t commandResponseParseUint32();
    Bytes commandResponseTakeRemainingData();
    void commandResponseResetParseOffset() { commandResponseParseOffset_ = 0; }

  private:
    const Bytes& payloadOrThrow() const;
    // Runs `op` on the main thread (now when already there): the response timer lives there.
    void withTimerOnMain(std::function<void(VLControlPointDecoder&)> op);

    bool hasCommandResponse_ = false;
    std::optional<Bytes> commandResponse_;
    uint8_t ucOpCode_ = 0;
    mutable std::mutex commandMutex_;  // guards the kept packet and the retry flag
    std::optional<Bytes> commandPacket_;
    bool retrying_ = false;
    // One-shot, 5.0 s; created, started, cancelled and fired on the main thread only.
    std::unique_ptr<VLTimer> responseTimer_;
    uint64_t commandResponseParseOffset_ = 0;
};
