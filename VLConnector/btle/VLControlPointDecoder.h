#pragma once
// Base of every control point: a characteristic to which opcode-prefixed requests are written
// and from which answers arrive. Splits each value into the opcode and the response payload, and
// carries the requests, one rule for every control point:
//
// - Every request asked is kept, in the order asked: also while the link is down and while an
//   earlier request waits for its answer. The first is written as soon as the link's control
//   point can take it (now, or once bound on the next link), each later one once the one before
//   it has ended.
// - A setpoint asked while an older one of the same kind still waits its turn (not yet written on
//   this link) supersedes it (each control point says which requests are such: supersedes()):
//   the older ends as replaced and the newer goes last, so that however long the link is away
//   the device ends at the last value asked, after everything asked before it.
// - A request whose bytes depend on what the device has said (a unit it reported, say) keeps its
//   value and is encoded each time it is written, by the control point writing it (an encoder,
//   beginNewCommandTransmit(RequestEncoder, ...)); one that control point cannot carry then ends
//   unsent.
// - A request written waits kResponseTimeout (5.0 s) for its answer, its own timer. With
//   auto-retry it is then written again, up to kMaxWrites writes on one link; without it, once.
//   One whose every write sets a count anew (writtenOnlyOnce()) is written once, on one link,
//   and waits as long for its answer.
//   With no answer after its last write it ends with its time-out, and the next one goes out.
//   One written only once whose link drops ends unanswered at the drop (linkDropped()); one
//   without auto-retry whose link drops is written anew on a link back within its answer time,
//   and ends unanswered (not timed out) when the link is still away then.
//   A request's time is its own: it runs from its own first write on the link (never from its
//   ask: those before it may take their whole time first), and it ends at kRequestTimeout after
//   that write at the latest. A link away waits for no request longer than kRequestTimeout,
//   from the drop (or from its ask, when later): a link back within it has the request written
//   anew, with its whole time there; still away then, every request kept ends, unanswered when
//   written on some link (the device may have carried it out), else unsent. On all its links
//   together a request waits at most kRequestTimeOnLinks for its answer, then ends timed out.
//   A request asked again is one request with more asks, and each ask has these bounds of its
//   own, from its own ask and its own first write: the earlier ask ends at its bound, the later
//   ones go on. Each of these bounds holds to the moment: a timer is due at the next one (from the loss of
//   the link, as its peripheral tells, also when the drop is noticed only later).
// - Each request ends once: with its answer (each control point says which answer is whose:
//   answeredRequestOpcode(), answerMatchesKeptRequest(), on the value or index the answer
//   carries where it carries one), with its time-out, replaced by a newer setpoint, ended by the
//   control point itself (stopCommandTransmit(), cancelRequests(), which tell nobody: their
//   caller does), or unsent when the control point is reset or its connection ends for good
//   (endRequestsWithConnection()). A time-out, a replacement and an unsent request reach
//   requestDidEndUnanswered() on the main thread, once, where each profile tells its application
//   (by default the owner's handler, setUnansweredRequestHandler()); nothing more is written
//   until they have been told. A write the device answers
//   with an error (a write with response refused at the link) ends its own request at once, as
//   refused with that error (requestWasRefused()), and nothing else: it is written no more, the
//   next one goes out once the refusal is told (a request its owner asks in the refused one's
//   stead then takes its turn, and the askers hear their ends in the order they asked), and the
//   refused write is no write still awaiting an answer.
// - The request in flight asked again (the very same packet) with nothing waiting behind it is
//   written again at once and its writes counted anew: each ask is answered once, so it ends
//   with its second answer (or each ask left unanswered ends with its time-out). Asked again
//   before it was written on this link, it is written once more as soon as its first write is
//   answered. Asked again while others wait behind it, it is a request of its own and goes last
//   (a setpoint replacing one of its kind still waiting): joined to the first, its answer would
//   come before theirs, and the device would end at an older word than the last one asked.
//   An answer of another opcode may settle an ask all the same (a step the request needs,
//   refused: answerSettlesAskOf()); the request still ends with its own. The answer that ended
//   an earlier request, said again, settles nothing: it is that answer's repeat.
// - An answer ends only the write it answers. The writes of an ended request that are still
//   unanswered are counted (for kLateAnswerWindow after the last of them, on that link): an
//   answer that is theirs is a late answer (answersEndedRequest()), ends nothing and is told to
//   nobody; so is an answer that answers no write at all (the device answering one write twice,
//   or another connection's write: every connection to a device hears every answer).
//   Where answers name only their opcode, the writes are answered in the order written,
//   so a late answer is never taken for the next request of that opcode. A request ended by an
//   answer already told once (an earlier answer said again, it may be) is told that answer;
//   its own, should it come after with other bytes and no request of its opcode in flight, is
//   its late answer, told to nobody (a device saying each answer twice, its refusals' reasons
//   changing from write to write). Once a device is seen saying an answer twice, each answer
//   it gives owes its repeat (for kResponseTimeout beyond the longest the device took to say
//   one again, a delay learnt only up to kResponseTimeout, as the same bytes heard later may be
//   another connection's answer): the repeat is no news, also while a request of its opcode waits, which then
//   ends with its own answer; a device that repeats only some answers keeps that belief until
//   kMissedRepeatsToForget answers in a row went unrepeated. Where a successful
//   answer names the value (answersNameValue()), a refusal is never a late answer. Where an
//   answer carries the value the device took (answerCarriesValue()), that value decides: the
//   value of the request in flight answers it (also where a write of a request that ended
//   unanswered carried the same; an answered one's extra write is answered first), a
//   value only an ended write carried (or that ended it) is that write's late answer, and where
//   the device may take another value than asked (a trainer that clamps a target to what it
//   can do: deviceMayTakeAnotherValue()) a value no write carried ends
//   the request in flight, as the value the device took; with none of that opcode in flight,
//   it is the late answer of an ended write that may take another value.
// - A request kept answers YES; NO is only for one refused at once (kMaxRequests wait already,
//   or a value the control point cannot carry), and nothing of it is ever written, nor does it
//   replace anything. A control point made anew on a new link takes over every request of the
//   old one (takeOverCommandTransmit()); one asked of the old one afterwards goes to the new one.
//   It writes nothing until the ends the old one has still to tell are told.
//
// Requests may be asked from any thread, also while an answer is handled (the next one then goes
// out once the decoder lock is let go); the answer timer, its rewrites and the reports run on the
// main thread. Create control points with make() or initWithCharacteristic() (they are shared).

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "VLConnector/btle/VLCharacteristicDecoder.h"
#include "VLConnector/core/VLError.h"
#include "VLConnector/core/VLTimer.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Timer.h"

// How a request ended without its answer.
enum class VLControlPointRequestEnd {
    TimedOut,  // written, written again, never answered
    // Could not be carried to the device: the control point was reset or its connection ended
    // before it was written, the link stayed away for its whole time, or the control point of a
    // new link (or the unit the device now says it takes) cannot carry it.
    NotSent,
    // Written, but the control point was reset, its connection ended or its link stayed away
    // before its answer: the device may have carried it out.
    Unanswered,
    // Superseded, before it was written, by a newer setpoint of the same kind.
    Replaced,
    // The device answered its write with an error (at the link, not in its own answer form):
    // refused, and written no more.
    Refused,
};

class VLControlPointDecoder : public VLCharacteristicDecoder, public VLTimerDelegate {
  public:
    // How long a written request waits for its answer before it is written again.
    static constexpr double kResponseTimeout = 5.0;
    // Writes of an auto-retried request on one link before it ends with its time-out.
    static constexpr int kMaxWrites = 6;
    // Requests kept at most; one more is refused (a setpoint that supersedes one kept is not
    // one more).
    static constexpr size_t kMaxRequests = 64;
    // How long after its last write an ended request's unanswered writes may still be answered.
    static constexpr double kLateAnswerWindow = kResponseTimeout * kMaxWrites;
    // How long a request may wait for its answer from its own first write on a link.
    static constexpr double kRequestTimeout = kResponseTimeout * kMaxWrites;
    // How long a request may wait for its answer on all its links together: a link back has it
    // written anew with its whole time, but a link dropping again and again keeps it no longer.
    static constexpr double kRequestTimeOnLinks = 2 * kRequestTimeout;
    // A device seen saying its answers twice is taken to say them once again only after this
    // many answers in a row went unrepeated (some devices repeat only now and then).
    static constexpr size_t kMissedRepeatsToForget = 3;

    using UnansweredRequestHandler =
        std::function<void(VLControlPointDecoder&, const Bytes& packet, VLControlPointRequestEnd)>;
    using RefusedRequestHandler = std::function<void(VLControlPointDecoder&, const Bytes& packet,
                                                     const platform::ble::Error& error)>;
    // The bytes of a request that keeps its value, made for `writer` (the control point that
    // writes it: this one, or the one of a new link that took it over) each time it is written;
    // none when `writer` cannot carry the value. Runs under the requests' lock: it must not ask
    // the control point for anything but the state it encodes by.
    using RequestEncoder = std::function<std::optional<Bytes>(const VLControlPointDecoder& writer)>;

    // While one lives, the requests asked on its thread are the library's own (the steps of a
    // calibration run on the application's connection), not the application's: the answer that
    // ends one is marked answersLibraryRequest(), for the library to take and no application
    // delegate to hear; one that ends without its answer is told to nobody (the library keeps
    // its own time for them); a library request and an application's one are never joined.
    class AskedByLibrary {
      public:
        AskedByLibrary();
        ~AskedByLibrary();
        AskedByLibrary(const AskedByLibrary&) = delete;
        AskedByLibrary& operator=(const AskedByLibrary&) = delete;

      private:
        bool outer_;
    };
    // Whether this thread asks for the library now (an AskedByLibrary lives on it).
    static bool isAskingForLibrary();

    // While one lives, a request asked on its thread stands in for one just answered (the same
    // command asked again in another form the device may take, once it refused the first): it
    // takes that one's turn, next after the request in flight, before those asked after the one
    // it stands in for. Asked last, the device would carry out later requests first, and their
    // askers would hear their answers before the answer of the one asked before them.
    class AskedInStead {
      public:
        AskedInStead();
        ~AskedInStead();
        AskedInStead(const AskedInStead&) = delete;
        AskedInStead& operator=(const AskedInStead&) = delete;

      private:
        bool outer_;
    };
    // Whether a request asked on this thread now takes the turn of one just answered.
    static bool isAskingInStead();
    // Whether the end told on this thread now is that of a request whose write the device
    // refused at the link: the device did not answer it in its own form (a refusal there may
    // mean "not this form, try the older one"; a write refused at the link says nothing of it).
    static bool isTellingRefusalAtTheLink();
    // The error with which the device refused a write at the link, as an application is told
    // it: the radio's code and text, in "CBATTErrorDomain" for an attribute protocol error and
    // in "CBErrorDomain" for a link or radio error. Never an error of the device's own answer
    // form (its result codes), which would say the device refused the request in that form.
    static VLError writeRefusalError(const platform::ble::Error& error);

    VLControlPointDecoder();
    ~VLControlPointDecoder() override;

    // Subclasses call this first, then read ucOpCode() and the payload.
    bool decodeCharacteristicData() override;
    // Ends every request kept, unsent (told through requestDidEndUnanswered); the answers still
    // due to their writes on this link are late answers.
    void reset() override;
    // The link went down (it may come back, and the requests kept go on on the next one): the
    // request in flight whose writes set a count anew (writtenOnlyOnce()), written on this link,
    // ends unanswered now, told once on the main thread (its answer can no longer come, it is
    // never written again, and the device may have carried it out). The next one goes out on
    // the next link.
    void linkDropped();
    // The connection has ended for good (not a relink: a control point of a new link takes the
    // requests over, one bound again keeps them): every request kept ends unsent, each told once
    // through requestDidEndUnanswered on the main thread (now when called there), this control
    // point kept until then; one asked afterwards is refused (NO).
    void endRequestsWithConnection();
    // The connection is ending: from now on every request asked is refused (NO), before the
    // ends of the requests kept are told (an owner told of them may ask again at once).
    void refuseRequestsFromNowOn();
    const char* className() const override { return "VLControlPointDecoder"; }

    // The whole number a command field carries for `scaled` (the value already in the field's
    // unit), truncated toward zero; none when [lowest, highest] does not hold it. A control
    // point refuses such a command (NO, nothing written): sent wrapped, the value would reach
    // the device as quite another one.
    static std::optional<int64_t> fieldValue(double scaled, int64_t lowest, int64_t highest);

    // Written once, waiting kResponseTimeout for its answer.
    bool beginNewCommandTransmit(std::span<const uint8_t> packet);
    // Keeps the request behind those asked before it (see above). YES: it is kept and goes
    // out in its turn; NO (nothing kept, nothing replaced) when kMaxRequests wait already, or when
    // asked of a control point whose requests went to a new link's that has ended too.
    bool beginNewCommandTransmit(std::span<const uint8_t> packet, bool withAutoRetry);
    // The same for a request encoded when written; NO as well when this control point cannot
    // carry its value now.
    bool beginNewCommandTransmit(const RequestEncoder& encoder, bool withAutoRetry);
    // The request in flight has ended (its answer, by the control point's own reckoning): it is
    // written no more, and the next one goes out.
    void stopCommandTransmit();
    // Ends every request kept whose packet `which` picks, the one in flight included; how many.
    // `which` runs under the requests' lock: it must not ask this control point for anything.
    size_t cancelRequests(const std::function<bool(const Bytes&)>& which);
    // The same, adding to `unansweredAsks` the packet once for each ask of them not answered yet
    // (a request asked again while in flight is one request with two asks), in order: for a
    // caller that tells each ask its end.
    size_t cancelRequests(const std::function<bool(const Bytes&)>& which,
                          std::vector<Bytes>& unansweredAsks);
    // Ends every request kept that `which` picks and the caller asked itself (the library's own
    // within an AskedByLibrary, else the application's); the others' requests go on. An
    // application's request ends unsent, told once through requestDidEndUnanswered; how many.
    size_t cancelOwnRequests(const std::function<bool(const Bytes&)>& which);
    // The answer to the request in flight comes in parts (records before the final answer):
    // its timer starts again from now.
    void restartAnswerTimer();
    // For a control point made anew on a new link: every request `previous` kept goes on here,
    // in order, with what they have gathered so far (takeOverRequestState); the first is written
    // as soon as this control point is bound (on the main thread's next turn when it is). A
    // request asked of `previous` from now on comes here. VLBTLEServiceProcessor::bindDecoder does
    // this for every control point it makes anew; a control point bound again to a new link writes
    // its first request the same way.
    void takeOverCommandTransmit(VLControlPointDecoder& previous);
    // Told once for each request that ended without its answer (time-out or unsent), on the
    // main thread, without any lock held: the owner tells its application.
    void setUnansweredRequestHandler(UnansweredRequestHandler handler);
    // Told instead of the unanswered handler (there with VLControlPointRequestEnd::Refused) for a
    // request whose write the device refused, with the device's error.
    void setRefusedRequestHandler(RefusedRequestHandler handler);
    // The device's answer to a write with response of this control point, on the Bluetooth
    // queue (the owning service passes it on): an error refuses the request that write was of.
    // Answers come in the order of the writes; each write is counted as due before it is issued,
    // so that a radio reporting its result at once, on any thread, charges the right one.
    void didWriteValue(const platform::ble::Error* error);
    virtual void didReceivePacketACK() {}
    void timerDidExpire(VLTimer& timer) override;

    bool hasCommandResponse() const { return hasCommandResponse_; }
    const std::optional<Bytes>& commandResponse() const { return commandResponse_; }
    uint8_t ucOpCode() const { return ucOpCode_; }
    // The request in flight (the first of those kept); none when none is kept.
    std::optional<Bytes> commandPacket() const;
    // Every request kept, the one in flight first.
    std::vector<Bytes> requestPackets() const;
    // The request in flight is written again until answered.
    bool isRetrying() const;
    // The value just decoded is the answer to the request in flight (which has ended with it).
    // Answers to earlier requests, to other connections' requests, events and records are not:
    // a request goes on being written until its own answer arrives.
    bool answersKeptRequest() const { return answersKeptRequest_; }
    // The request the value just decoded answers (answersKeptRequest()), as last written.
    const std::optional<Bytes>& answeredRequest() const { return answeredRequest_; }
    // The value just decoded is the late answer to a write of a request that has ended already
    // (answered, timed out, replaced or cancelled): it was told once, and is told no more.
    bool answersEndedRequest() const { return answersEndedRequest_; }
    // The value just decoded is an answer that ended a request lately, given again by the device
    // (within kLateAnswerWindow, on this link) where no request kept here waits for it: that
    // request was told its end already, and the repeat is told to nobody. So is an answer that
    // no write of this control point waits for (another connection's, to its own write), unless
    // the control point says such an answer may come unasked (answerMayComeUnasked()).
    bool answersNoRequest() const { return answersNoRequest_; }
    // The value just decoded is an answer that must not be told: it ends nothing kept here.
    bool answersNothingWaiting() const { return answersEndedRequest_ || answersNoRequest_; }
    // The value just decoded answers a request the library asked itself (AskedByLibrary): it is
    // the library's answer, not the application's.
    bool answersLibraryRequest() const { return answersLibraryRequest_; }
    // The value just decoded, of another opcode than the request in flight, is that request's
    // asker's answer all the same (answerSettlesAskOf(): a step it needs, refused), though the
    // request waits on for its own; answersLibraryRequest() tells whose ask it is.
    bool settlesAskInFlight() const { return settlesAskInFlight_; }

    // Payload reader; throws VLUnpackBytesException ("commandResponse is nil" without a payload,
    // the byte reader's own names when bytes are missing).
    uint64_t commandResponseParsingBytesAvailableCount() const;
    uint8_t commandResponseParseUint8();
    uint16_t commandResponseParseUint16();
    uint32_t commandResponseParseUint32();
    Bytes commandResponseTakeRemainingData();
    void commandResponseResetParseOffset() { commandResponseParseOffset_ = 0; }

  protected:
    // cancelOwnRequests for a control point that tells each ask its end itself: nothing is
    // told here.
    size_t cancelOwnRequestsUntold(const std::function<bool(const Bytes&)>& which);
    // The opcode of the request that the value just decoded answers, or none (an event, a
    // record, a value too short to be an answer). Each control point knows its answer layout;
    // the base matches it against the request in flight.
    virtual std::optional<uint8_t> answeredRequestOpcode() const { return std::nullopt; }
    // Whether an answer naming the opcode of the request in flight answers that very packet: where
    // the answer carries what it answers (the value set, the index read), it must be the one of
    // the packet, else it answers an earlier request of the same opcode. Yes unless a control
    // point says otherwise.
    virtual bool answerMatchesKeptRequest(const Bytes& /*kept*/) const { return true; }
    // Whether the answer just decoded names the value the device took (the target it set, the
    // item it read), so that the value, not the order of the writes, tells which write it
    // answers. No unless a control point says so.
    virtual bool answerCarriesValue() const { return false; }
    // Whether the device may answer a request of this kind with another value than asked (it
    // clamps a target to its range): such an answer, naming a value no write carried, ends the
    // request in flight. No unless a control point says so.
    virtual bool deviceMayTakeAnotherValue(const Bytes& /*kept*/) const { return false; }
    // Whether the device's successful answer to `kept` names the value it took: a late answer to
    // one of its writes then names it too, and an answer that names none (a refusal) is never
    // taken for one. No unless a control point says so.
    virtual bool answersNameValue(const Bytes& /*kept*/) const { return false; }
    // Whether the answer just decoded, of another opcode than `kept` (the request in flight),
    // tells the asker of `kept` its fate all the same (a step the request needs, refused). Such
    // an answer settles an ask of the request but never ends it: the request ends with its own
    // answer. No unless a control point says so.
    virtual bool answerSettlesAskOf(const Bytes& /*kept*/) const { return false; }
    // Whether the library's own requests that end without their answer (time-out, unsent,
    // refused at the link, the connection's end) are told too, through requestDidEndUnanswered
    // within an AskedByLibrary (isAskingForLibrary() holds there): where the library waits for
    // them on its own delegate path, not with a time of its own. No unless a control point says
    // so.
    virtual bool tellsLibraryEnds() const { return false; }
    // Whether the answer just decoded may come with no write of this control point asking for it
    // and still be news for its owner (the device answering a request that reached it another
    // way). No unless a control point says so: an answer no write here waits for is the answer
    // to another connection's write, told to nobody here (answersNoRequest()).
    virtual bool answerMayComeUnasked() const { return false; }
    // Takes from the value just decoded what the requests still kept are encoded by (a unit the
    // device reports, say), before the answer ends its request: once it has ended, the next one
    // may be encoded and written on another thread at once. Nothing in the base.
    virtual void learnFromValue() {}
    // Whether `newer`, asked now, supersedes `waiting`, a request kept and not yet written on this
    // link: a setpoint of the same kind, where the device needs the newest value, not the
    // history. No unless a control point says so.
    virtual bool supersedes(const Bytes& /*newer*/, const Bytes& /*waiting*/) const {
        return false;
    }
    // Whether each write of `packet` sets something on the device anew (a count, which the
    // device goes on counting from): once written, it is never written again without being
    // asked again, as a rewrite would set back what the device counted since the first write.
    // It waits for its answer as long as one written again would (kRequestTimeout), and ends
    // unanswered when the link goes before its answer. No unless a control point says so.
    virtual bool writtenOnlyOnce(const Bytes& /*packet*/) const { return false; }
    // Whether the very request kept, asked again before its answer with nothing behind it, is one
    // request with it: written again, each ask answered once. No where each asking is a procedure
    // of its own with its own answer (a record report): it then waits its turn like any other.
    virtual bool joinsRepeatedRequest() const { return true; }
    // Takes over what `previous` gathered for its requests (values of a read that takes
    // several answers), also when it keeps none: the next step of such a read may be asked
    // for on the new link only. Nothing in the base.
    virtual void takeOverRequestState(VLControlPointDecoder& /*previous*/) {}
    // A request ended without its answer; on the main thread, no lock held. Base: the handler.
    virtual void requestDidEndUnanswered(const Bytes& packet, VLControlPointRequestEnd end);
    // A request's write was refused by the device; on the main thread, no lock held. Base: the
    // refused handler, else requestDidEndRefused, with isTellingRefusalAtTheLink() holding.
    virtual void requestWasRefused(const Bytes& packet, const platform::ble::Error& error);
    // The refused request's end, where no refused handler is set. Base: requestDidEndUnanswered
    // with VLControlPointRequestEnd::Refused (the link's error left out).
    virtual void requestDidEndRefused(const Bytes& packet, const platform::ble::Error& error);

    // The characteristic can take writes: the request in flight goes out (again) on this link.
    void didBindCharacteristic() override;
    // Counts every write with response as due before it is issued, in the order issued.
    void issueWrite(const std::shared_ptr<platform::ble::Peripheral>& peripheral,
                    const std::shared_ptr<platform::ble::Characteristic>& characteristic,
                    std::span<const uint8_t> bytes, platform::ble::WriteType type) override;
    // Writes `bytes`, which carry no request kept here (a transfer's packet, say), as
    // writeToCharacteristic does; should the device refuse the write, unkeptWriteWasRefused hears
    // of it with `tag`.
    bool writeUnkept(std::span<const uint8_t> bytes, uint64_t tag);
    // The device refused a write of this control point that carried no request kept here (one
    // the control point wrote itself), written with `tag` (0 for one written otherwise); on the
    // Bluetooth queue, no lock held. Nothing in the base.
    virtual void unkeptWriteWasRefused(const Bytes& /*packet*/, uint64_t /*tag*/,
                                       const platform::ble::Error& /*error*/) {}

  private:
    size_t cancelOwnRequests(const std::function<bool(const Bytes&)>& which, bool tell);
    // One asking of a request, with its own time: a request asked again is one request with
    // more asks, and each ask waits for its answer (and for a link away) its own time.
    struct Ask {
        // When it was asked: with the link away, it waits for the link from then at the earliest.
        platform::MonoTime askedAt{};
        // Its time-out counts from here: the first write on the current link that carried it
        // (none before).
        std::optional<platform::MonoTime> since;
        // How long it waited for its answer on the links before the current one (from its first
        // write on each to that link's loss).
        platform::Duration timeOnEarlierLinks{};
    };
    struct Request {
        // A new request carrying `asks`, never written: so are the asks of a request asked again
        // after its last write, split off into a request of their own.
        Request(uint64_t id, Bytes packet, RequestEncoder encoder, bool autoRetry, bool byLibrary,
                std::vector<Ask> asks);
        uint64_t id = 0;
        Bytes packet;            // as last encoded
        RequestEncoder encoder;  // empty: the packet is the request
        bool autoRetry = false;
        bool byLibrary = false;  // asked within an AskedByLibrary
        // Writes issued on the current link; 0 until it is written there. Counted anew when
        // asked again, for its retries.
        int writes = 0;
        bool writing = false;  // a thread is writing it now
        // Its asks, in the order asked (the same request asked again while in flight is one more
        // ask): the first `answered` have taken their answers (the ask settled by an answer of
        // another opcode may be the last: the request then waits on for its own answer).
        std::vector<Ask> asks;
        int answered = 0;
        // Every write issued on the current link, with the time of the last.
        int issued = 0;
        bool written = false;  // issued on some link: the device may have carried it out
        // Asks it had at its last write issued: an ask joined after that (the link gone, say)
        // never reached the device.
        int asksWritten = 0;
        platform::MonoTime lastWrite{};
        int askCount() const { return static_cast<int>(asks.size()); }
        // The asks still to be told their end: from the first not answered (the last, when each
        // was settled).
        int firstOpenAsk() const { return std::min(answered, askCount() - 1); }
    };
    // An ended request with writes not answered yet on this link: their answers may still come.
    struct EndedWrites {
        uint64_t id = 0;
        Bytes packet;
        std::optional<Bytes> taken;  // the answer that ended it, where it named another value
        // Its answer named the value it answered: so will its late ones, and an answer that
        // names none (a refusal) is not theirs.
        bool answeredByValue = false;
        bool answeredOnce = false;  // a write of it was answered: the others may still be
        // It ended with an answer that was told once already (the device may have said an
        // earlier answer again): its own answer may still come, and is then the one that differs
        // from this one, with no request of its opcode in flight.
        std::optional<Bytes> endedByRepeatOf;
        int unanswered = 0;
        platform::MonoTime lastWrite{};
        bool byLibrary = false;  // the library's own request
    };
    // An ask to be told its end; one of the library's is told within an AskedByLibrary.
    struct AskEnd {
        Bytes packet;
        VLControlPointRequestEnd end;
        bool byLibrary = false;
    };
    using Unanswered = std::vector<AskEnd>;
    // Tells `ask` its end (requestDidEndUnanswered), as the library's where it is.
    void tellEnd(const AskEnd& ask);

    // Under commandMutex_: an answer given at `answeredAt` was said again now.
    void noteRepeatLocked(platform::MonoTime answeredAt, platform::MonoTime now);
    // Writes of `request` issued on this link, the one being written now included.
    static int writesMade(const Request& request);
    // Under commandMutex_: `request` ends here, having taken `answered` answers in all; its
    // writes still unanswered are kept for their late answers.
    void retireLocked(Request& request, int answered, bool answeredByValue = false,
                      std::optional<Bytes> taken = std::nullopt);
    // Under commandMutex_: each ask of `request` not answered ends with `end` (one that never
    // reached the device, unanswered, ends unsent; one that reached it, replaced, ends
    // unanswered: the device may have carried it out).
    void endAsksLocked(Request& request, VLControlPointRequestEnd end, Unanswered& ended) const;
    // The same for the first `count` of them only.
    void endAsksLocked(Request& request, VLControlPointRequestEnd end, Unanswered& ended,
                       int count) const;
    // Under commandMutex_: the first `count` asks not answered of `request`, which has later
    // ones, end with `end` (as endAsksLocked tells them) and leave it; the others go on.
    void endFirstAsksLocked(Request& request, int count, VLControlPointRequestEnd end,
                            Unanswered& ended);
    // Under commandMutex_: the moment `ask` runs out of its time: on its link (kRequestTimeout
    // from its first write there, kRequestTimeOnLinks on all its links), or, with the link away,
    // waiting for it; none when its time does not run (not written on this link).
    std::optional<platform::MonoTime> askBoundLocked(const Ask& ask) const;
    // Under commandMutex_: the answer just decoded (to a request of `opcode`) taken by the request
    // in flight (true) or by an ended request's write; false when it is neither's.
    bool matchAnswerLocked(uint8_t opcode);
    // The write of request `id` was issued
    // (or could not be: the link lost at `lostAt`, when its peripheral tells).
    void noteIssuedLocked(uint64_t id, bool issued,
                          std::optional<platform::MonoTime> lostAt = std::nullopt);
    // Writes the request `id`'s packet; whether it was issued.
    bool writeRequest(uint64_t id, const Bytes& packet);
    // How a request kept ends when its control point is reset or its connection ends.
    static VLControlPointRequestEnd cutShortEnd(const Request& request);
    // Under commandMutex_: every ask whose time has run out (askBoundLocked) ends (into
    // `ended`): with its time-out on a link up; with the link away, unanswered when written on
    // some link, else unsent. A request ends with its last ask; one whose later asks go on keeps
    // them, each its own time.
    void endOverdueLocked(Unanswered& ended);
    // A request written on a link, with asks joined after its last write (never written): the
    // written asks end (unanswered), the later ones stay as a request of their own, each ask
    // with the time it was asked at, to be written on a link to come. False when it has none such. `retire` keeps
    // its writes' late answers known to this control point.
    bool keepOnlyLaterAsksLocked(Request& request, Unanswered& ended, bool retire);
    // Under commandMutex_: the link is away (from `since`, or now, if it was not) or can take
    // writes.
    void setLinkAwayLocked(bool away, std::optional<platform::MonoTime> since = std::nullopt);
    // When the link of this control point was lost, as its peripheral tells (none when it does
    // not say). Asks the binding: never under commandMutex_.
    std::optional<platform::MonoTime> linkLostAt() const;
    // Under commandMutex_: the earliest moment a request kept runs out of its time (on its link,
    // on all its links, or waiting for a link away); none when no request's time runs.
    std::optional<platform::MonoTime> nextBoundLocked() const;
    // On the main thread: the bound timer is due at the next bound, or stops when none is.
    void updateBoundTimerOnMain();
    // On the main thread, at a bound: the requests whose time ran out end, told once, and the
    // next one goes out.
    void boundReached();
    // Under the lock of the control point whose link ended at `linkEnd`: the request's time on
    // that link counts as time on an earlier link, and its time starts anew at its next write.
    static void closeLinkTime(Request& request, platform::MonoTime linkEnd);

    // Keeps a request (both beginNewCommandTransmit forms).
    bool keep(Bytes packet, const RequestEncoder& encoder, bool withAutoRetry);
    // Under commandMutex_: the front request's bytes made for a write now. A request at the
    // front that cannot be carried now ends unsent (into `ended`) and the next one is the front.
    void encodeFrontLocked(Unanswered& ended);
    // Writes the request in flight when it has not gone out on this link, and keeps its timer
    // (on the main thread). schedulePump() runs it later on the main thread, pumpNowOrLater() now
    // unless this thread holds the decoder lock.
    void pump();
    void schedulePump();
    void pumpNowOrLater();
    // Whether a control point of an earlier link has ends still to tell.
    bool predecessorHasEndsToTell() const;
    // Its ends told: the control points of later links, which waited for them, write now.
    void pumpSuccessors();
    // Tells requestDidEndUnanswered (on the main thread) of each.
    void reportUnanswered(Unanswered ended);
    const Bytes& payloadOrThrow() const;
    // Runs `op` on the main thread (now when already there): the response timer lives there.
    void withTimerOnMain(std::function<void(VLControlPointDecoder&)> op);
    // On the main thread: the timer runs while a request is kept, started anew with `restart`
    // (a write), and stops when none is.
    void updateTimerOnMain(bool restart);

    bool hasCommandResponse_ = false;
    std::optional<Bytes> commandResponse_;
    uint8_t ucOpCode_ = 0;
    // Guards the requests, the successor and the handler.
    mutable std::mutex commandMutex_;
    std::deque<Request> requests_;
    uint64_t nextRequestId_ = 1;
    bool pumpScheduled_ = false;
    // Ends still to be told on the main thread (refusals at the link, time-outs, unsent,
    // replaced): no request is written until they are, so that one asked after an ended one is
    // never told before it.
    int endsToTell_ = 0;
    // The last write could not be issued (or the link is known gone): the link is away, since
    // awaySince_, and no request waits for it longer than kRequestTimeout.
    bool linkAway_ = false;
    platform::MonoTime awaySince_{};
    // Set once a control point on a new link took the requests over: later ones go there.
    bool takenOver_ = false;
    // Set once the connection has ended: nothing more is kept.
    bool connectionEnded_ = false;
    std::weak_ptr<VLControlPointDecoder> successor_;
    // The control point of the link before, whose requests this one took over: the ends it
    // has still to tell come before anything this one writes.
    std::weak_ptr<VLControlPointDecoder> predecessor_;
    UnansweredRequestHandler unansweredHandler_;
    bool answersKeptRequest_ = false;
    std::optional<Bytes> answeredRequest_;
    bool answersEndedRequest_ = false;
    bool answersNoRequest_ = false;
    bool answersLibraryRequest_ = false;
    bool settlesAskInFlight_ = false;
    // The answers (whole values) that ended requests lately, oldest first: a repeat of one
    // that no request takes is no news.
    struct LastAnswer {
        Bytes value;
        platform::MonoTime at{};
    };
    std::deque<LastAnswer> lastAnswers_;
    // The device was seen saying an answer twice (its repeat with nothing it could answer, or a
    // request's own answer after the request ended with the one before said again): every
    // answer it gives is then said again, and each repeat owed is no news (on this link).
    bool repeatsAnswers_ = false;
    std::deque<LastAnswer> owedRepeats_;
    // The longest the device took to say an answer again (on any link), within a write's
    // answer time.
    platform::Duration longestRepeatDelay_{};
    // When the last answer said again was first given, and when the answers given after it
    // were whose repeats were missed.
    platform::MonoTime lastRepeatedAnswerAt_{};
    std::vector<platform::MonoTime> missedRepeats_;
    // Ended requests whose writes may still be answered, oldest first.
    std::deque<EndedWrites> endedWrites_;
    // Each write with response on this link whose result has not come, in the order issued:
    // the request it carried (0: none kept here) and its bytes.
    struct WriteDue {
        uint64_t id = 0;
        Bytes packet;
        uint64_t tag = 0;  // of an unkept write (writeUnkept)
    };
    std::deque<WriteDue> writeResultsDue_;
    // Held from a write's counting to its issue, so that writes are counted in the order issued
    // (recursive: a radio that reports at once may have the next write issued from its report).
    std::recursive_mutex issueMutex_;
    RefusedRequestHandler refusedHandler_;
    // One-shot, 5.0 s; created, started, cancelled and fired on the main thread only.
    std::unique_ptr<VLTimer> responseTimer_;
    // One-shot, due when the next request runs out of its time (nextBoundLocked()), so that
    // none waits a moment longer than its bound; on the main thread only.
    std::shared_ptr<platform::Timer> boundTimer_;
    platform::MonoTime boundDue_{};
    uint64_t commandResponseParseOffset_ = 0;
};
