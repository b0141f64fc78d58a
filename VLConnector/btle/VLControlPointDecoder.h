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
#include <vector>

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

    // The whole number a command field carries for `scaled` (the value already in the field's
    // unit), truncated toward zero; none when [lowest, highest] does not hold it. A control
    // point refuses such a command (NO, nothing written): sent wrapped, the value would reach
    // the device as quite another one.
    static std::optional<int64_t> fieldValue(double scaled, int64_t lowest, int64_t highest);

    bool beginNewCommandTransmit(std::span<const uint8_t> packet);
    // Keeps the packet (also when the write failed, so the rewrite tries again), writes it, and
    // with auto-retry writes it again every 5.0 s until stopCommandTransmit, reset or the next
    // command. Answers whether the first write was issued.
    bool beginNewCommandTransmit(std::span<const uint8_t> packet, bool withAutoRetry);
    void stopCommandTransmit();
    // For a control point made anew on a new link: the packet `previous` kept goes on here (and
    // stops there), with what the request has gathered so far (takeOverRequestState). A request
    // still waiting for its answer (auto-retry) is written at once when this control point is
    // bound, else as soon as it is, and then every 5.0 s as usual, so a request that the link
    // took with it, or that was made while the link was down, is answered without waiting for
    // the rewrite. VLBTLEServiceProcessor::bindDecoder does this for every control point it
    // makes anew; a control point bound again to a new link writes its waiting request the same
    // way.
    void takeOverCommandTransmit(VLControlPointDecoder& previous);
    // Runs `action` now when no retried request is pending, else once the pending one has been
    // answered or stopped (on the main thread): a control point's own request at binding time
    // (setting the device's clock) must not replace a request taken over from the last link.
    void runWhenNoRequestPending(std::function<void()> action);
    virtual void didReceivePacketACK() {}
    void timerDidExpire(VLTimer& timer) override;

    bool hasCommandResponse() const { return hasCommandResponse_; }
    const std::optional<Bytes>& commandResponse() const { return commandResponse_; }
    uint8_t ucOpCode() const { return ucOpCode_; }
    std::optional<Bytes> commandPacket() const;
    bool isRetrying() const;
    // The value just decoded is the answer to the kept request (and so ended its rewrites).
    // Answers to earlier requests, to other connections' requests, events and records are not:
    // a request goes on being written until its own answer arrives.
    bool answersKeptRequest() const { return answersKeptRequest_; }

    // Payload reader; throws VLUnpackBytesException ("commandResponse is nil" without a payload,
    // the byte reader's own names when bytes are missing).
    uint64_t commandResponseParsingBytesAvailableCount() const;
    uint8_t commandResponseParseUint8();
    uint16_t commandResponseParseUint16();
    uint32_t commandResponseParseUint32();
    Bytes commandResponseTakeRemainingData();
    void commandResponseResetParseOffset() { commandResponseParseOffset_ = 0; }

  protected:
    // The opcode of the request that the value just decoded answers, or none (an event, a
    // record, a value too short to be an answer). Each control point knows its answer layout;
    // the base matches it against the kept request.
    virtual std::optional<uint8_t> answeredRequestOpcode() const { return std::nullopt; }
    // Whether an answer naming the kept request's opcode answers that very packet (a read of
    // one of several values, for example). Yes unless a control point says otherwise.
    virtual bool answerMatchesKeptRequest(const Bytes& /*kept*/) const { return true; }
    // Takes over what `previous` gathered for its requests (values of a read that takes
    // several answers), also when no request is kept: the next step of such a read may be
    // asked for on the new link only. Nothing in the base.
    virtual void takeOverRequestState(VLControlPointDecoder& /*previous*/) {}
    // The request `previous` kept, as this control point writes it; none when it has no such
    // request (then nothing is taken over). A control point of another dialect of the same
    // device says so here: its packet written as it is would ask for something else.
    virtual std::optional<Bytes> takenOverRequest(const Bytes& kept,
                                                  const VLControlPointDecoder& /*previous*/) const {
        return kept;
    }

  protected:
    // The characteristic can take writes: a request still waiting for its answer goes out now.
    void didBindCharacteristic() override;

  private:
    // Writes the kept request now and restarts its rewrite timer, when it waits for an answer.
    void writeWaitingRequest();
    const Bytes& payloadOrThrow() const;
    // The kept request has ended: the actions waiting for it run.
    void runActionsWaitingForNoRequest();
    // Runs `op` on the main thread (now when already there): the response timer lives there.
    void withTimerOnMain(std::function<void(VLControlPointDecoder&)> op);

    bool hasCommandResponse_ = false;
    std::optional<Bytes> commandResponse_;
    uint8_t ucOpCode_ = 0;
    mutable std::mutex commandMutex_;  // guards the kept packet and the retry flag
    std::optional<Bytes> commandPacket_;
    bool retrying_ = false;
    std::vector<std::function<void()>> waitingForNoRequest_;
    bool answersKeptRequest_ = false;
    // One-shot, 5.0 s; created, started, cancelled and fired on the main thread only.
    std::unique_ptr<VLTimer> responseTimer_;
    uint64_t commandResponseParseOffset_ = 0;
};
