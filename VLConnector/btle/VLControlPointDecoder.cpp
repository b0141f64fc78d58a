#include "VLConnector/btle/VLControlPointDecoder.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "VLConnector/core/VLAPIDebugLog.h"
#include "platform/runtime/DispatchQueue.h"

namespace {

const char* endName(VLControlPointRequestEnd end) {
    switch (end) {
        case VLControlPointRequestEnd::TimedOut:
            return "timed out";
        case VLControlPointRequestEnd::Replaced:
            return "replaced";
        case VLControlPointRequestEnd::Refused:
            return "refused";
        case VLControlPointRequestEnd::Unanswered:
            return "unanswered";
        case VLControlPointRequestEnd::NotSent:
            break;
    }
    return "not sent";
}

thread_local bool askingForLibrary = false;
thread_local bool askingInStead = false;
thread_local bool tellingRefusalAtTheLink = false;

// The request whose packet this thread is writing now, and whose it is.
struct RequestWrite {
    const VLControlPointDecoder* writer = nullptr;
    uint64_t id = 0;
    uint64_t tag = 0;  // of a write that carries no request (id 0)
};
thread_local RequestWrite writingNow;

}  // namespace

VLControlPointDecoder::AskedByLibrary::AskedByLibrary() : outer_(askingForLibrary) {
    askingForLibrary = true;
}

VLControlPointDecoder::AskedByLibrary::~AskedByLibrary() {
    askingForLibrary = outer_;
}

bool VLControlPointDecoder::isAskingForLibrary() {
    return askingForLibrary;
}

VLControlPointDecoder::AskedInStead::AskedInStead() : outer_(askingInStead) {
    askingInStead = true;
}

VLControlPointDecoder::AskedInStead::~AskedInStead() {
    askingInStead = outer_;
}

bool VLControlPointDecoder::isAskingInStead() {
    return askingInStead;
}

bool VLControlPointDecoder::isTellingRefusalAtTheLink() {
    return tellingRefusalAtTheLink;
}

VLControlPointDecoder::VLControlPointDecoder() = default;

VLControlPointDecoder::Request::Request(uint64_t id, Bytes packet, RequestEncoder encoder,
                                        bool autoRetry, bool byLibrary, std::vector<Ask> asks)
    : id(id),
      packet(std::move(packet)),
      encoder(std::move(encoder)),
      autoRetry(autoRetry),
      byLibrary(byLibrary),
      asks(std::move(asks)) {}

VLControlPointDecoder::~VLControlPointDecoder() {
    if (!requests_.empty()) {
        // Not ended through endRequestsWithConnection() (a control point its owner let go of
        // without ending its connection): nobody is left to tell.
        VL_DEBUG_LOG("%s: %zu request(s) dropped with the control point", description().c_str(),
                     requests_.size());
    }
    if (boundTimer_)
        boundTimer_->invalidate();
    if (!responseTimer_)
        return;
    responseTimer_->cancel();
    auto main = platform::DispatchQueue::main();
    if (!main->isCurrent()) {
        // The timer may be firing on the main thread right now: let it go there.
        auto holder = std::make_shared<std::unique_ptr<VLTimer>>(std::move(responseTimer_));
        main->async([holder] { holder->reset(); });
    }
}

void VLControlPointDecoder::withTimerOnMain(std::function<void(VLControlPointDecoder&)> op) {
    std::weak_ptr<VLCharacteristicDecoder> weak = weak_from_this();
    auto run = [weak, op = std::move(op)] {
        if (auto base = weak.lock())
            op(static_cast<VLControlPointDecoder&>(*base));
    };
    auto main = platform::DispatchQueue::main();
    if (main->isCurrent()) {
        run();
    } else {
        main->async(std::move(run));
    }
}

void VLControlPointDecoder::updateTimerOnMain(bool restart) {
    // What is kept now decides, not what was kept when this was asked for: a request asked on
    // another thread meanwhile may have been written and want its timer.
    bool waiting;
    {
        std::lock_guard<std::mutex> lock(commandMutex_);
        waiting = !requests_.empty();
    }
    if (!waiting) {
        if (responseTimer_)
            responseTimer_->cancel();
        updateBoundTimerOnMain();
        return;
    }
    if (!responseTimer_) {
        std::weak_ptr<VLCharacteristicDecoder> weak = weak_from_this();
        responseTimer_ = VLTimer::timerWithBlock(
            [weak] {
                if (auto b = weak.lock()) {
                    auto& cp = static_cast<VLControlPointDecoder&>(*b);
                    cp.timerDidExpire(*cp.responseTimer_);
                }
            },
            kResponseTimeout, false);
    }
    if (restart || !responseTimer_->isRunning()) {
        responseTimer_->cancel();
        responseTimer_->start();
    }
    updateBoundTimerOnMain();
}

std::optional<platform::MonoTime> VLControlPointDecoder::nextBoundLocked() const {
    std::optional<platform::MonoTime> next;
    for (const auto& request : requests_) {
        for (int ask = request.firstOpenAsk(); ask < request.askCount(); ++ask) {
            const auto bound = askBoundLocked(request.asks[ask]);
            if (bound && (!next || *bound < *next))
                next = bound;
        }
    }
    return next;
}

std::optional<platform::MonoTime> VLControlPointDecoder::askBoundLocked(const Ask& ask) const {
    const auto timeout = platform::seconds(kRequestTimeout);
    if (linkAway_)
        return std::max(ask.askedAt, awaySince_) + timeout;
    if (!ask.since)
        return std::nullopt;
    const auto timeOnLinks = platform::seconds(kRequestTimeOnLinks);
    return *ask.since + std::min(timeout, timeOnLinks - ask.timeOnEarlierLinks);
}

void VLControlPointDecoder::updateBoundTimerOnMain() {
    std::optional<platform::MonoTime> due;
    {
        std::lock_guard<std::mutex> lock(commandMutex_);
        due = nextBoundLocked();
    }
    if (boundTimer_ && boundTimer_->isValid() && due && *due == boundDue_)
        return;
    if (boundTimer_) {
        boundTimer_->invalidate();
        boundTimer_.reset();
    }
    if (!due)
        return;
    boundDue_ = *due;
    std::weak_ptr<VLCharacteristicDecoder> weak = weak_from_this();
    const auto wait = std::max(*due - platform::Clock::now(), platform::Duration::zero());
    boundTimer_ = platform::Timer::scheduled(wait, false, [weak] {
        if (auto base = weak.lock())
            static_cast<VLControlPointDecoder&>(*base).boundReached();
    });
}

void VLControlPointDecoder::boundReached() {
    Unanswered ended;
    {
        std::lock_guard<std::mutex> lock(commandMutex_);
        endOverdueLocked(ended);
    }
    // Told, the next one goes out (the report pumps then).
    if (!ended.empty())
        reportUnanswered(std::move(ended));
    updateBoundTimerOnMain();
}

std::optional<int64_t> VLControlPointDecoder::fieldValue(double scaled, int64_t lowest,
                                                         int64_t highest) {
    if (!std::isfinite(scaled))
        return std::nullopt;
    const double whole = std::trunc(scaled);
    if (whole < static_cast<double>(lowest) || whole > static_cast<double>(highest))
        return std::nullopt;
    return static_cast<int64_t>(whole);
}

bool VLControlPointDecoder::decodeCharacteristicData() {
    hasCommandResponse_ = false;
    answersKeptRequest_ = false;
    answeredRequest_.reset();
    answersEndedRequest_ = false;
    answersNoRequest_ = false;
    answersLibraryRequest_ = false;
    settlesAskInFlight_ = false;
    auto value = characteristicValue();
    if (value.empty())
        return false;
    ucOpCode_ = value[0];
    commandResponse_.reset();
    // Every byte after the opcode is payload, however long the value.
    if (value.size() > 1) {
        commandResponse_ = Bytes(value.begin() + 1, value.end());
        hasCommandResponse_ = true;
    }
    setHasData(true);
    commandResponseParseOffset_ = 0;
    learnFromValue();
    // Only the answer to the request in flight ends it; the next one then goes out.
    bool frontEnded = false;
    if (auto request = answeredRequestOpcode()) {
        std::lock_guard<std::mutex> lock(commandMutex_);
        frontEnded = matchAnswerLocked(*request);
    }
    if (frontEnded)
        schedulePump();
    return true;
}

bool VLControlPointDecoder::matchAnswerLocked(uint8_t opcode) {
    const auto now = platform::Clock::now();
    const auto window = platform::seconds(kLateAnswerWindow);
    std::erase_if(endedWrites_, [&](const EndedWrites& e) {
        return e.unanswered <= 0 || now - e.lastWrite > window;
    });
    std::erase_if(lastAnswers_, [&](const LastAnswer& a) { return now - a.at > window; });
    // The whole value, as the device said it.
    Bytes value(1, ucOpCode_);
    if (commandResponse_) {
        for (uint8_t byte : *commandResponse_)
            value.push_back(byte);
    }
    // A device that says each answer twice: the repeat owed is no news, whatever waits now (its
    // own answer, the same bytes it may be, still comes). A repeat is owed for a write's answer
    // time beyond the longest the device took to say one again; one not said by then is missed.
    // A device may repeat only some answers: it is taken for one that no longer repeats only
    // once the last kMissedRepeatsToForget answers it gave were all left unrepeated.
    const auto owedFor = std::min(platform::seconds(kLateAnswerWindow),
                                  platform::seconds(kResponseTimeout) + longestRepeatDelay_);
    for (auto it = owedRepeats_.begin(); it != owedRepeats_.end();) {
        if (now - it->at <= owedFor) {
            ++it;
            continue;
        }
        if (it->at > lastRepeatedAnswerAt_)
            missedRepeats_.push_back(it->at);
        it = owedRepeats_.erase(it);
    }
    if (missedRepeats_.size() >= kMissedRepeatsToForget) {
        repeatsAnswers_ = false;
        missedRepeats_.clear();
    }
    if (repeatsAnswers_) {
        auto owed = std::find_if(owedRepeats_.begin(), owedRepeats_.end(),
                                 [&](const LastAnswer& a) { return a.value == value; });
        // The device says an answer again within the longest it took to (once that is known):
        // a request of the answer's opcode written on this link later than that after the
        // answer owing its repeat was heard has these bytes for its own answer. That answer was
        // another connection's, it may be (every connection to a device hears every answer, and
        // the same ask is answered with the same bytes), and its "repeat" is the answer to our
        // own write.
        if (owed != owedRepeats_.end() && !requests_.empty() &&
            longestRepeatDelay_ > platform::Duration::zero()) {
            const Request& inFlight = requests_.front();
            if (!inFlight.packet.empty() && inFlight.packet[0] == opcode && inFlight.issued > 0 &&
                inFlight.lastWrite - owed->at > longestRepeatDelay_) {
                owedRepeats_.erase(owed);
                owed = owedRepeats_.end();
            }
        }
        if (owed != owedRepeats_.end()) {
            noteRepeatLocked(owed->at, now);
            owedRepeats_.erase(owed);
            answersNoRequest_ = true;
            return false;
        }
        if (owedRepeats_.size() >= kMaxRequests)
            owedRepeats_.pop_front();
        owedRepeats_.push_back(LastAnswer{value, now});
    }
    Request* front = nullptr;
    bool settled = false;
    if (!requests_.empty() && !requests_.front().packet.empty() &&
        requests_.front().packet[0] == opcode)
        front = &requests_.front();
    const bool byValue = answerCarriesValue();
    const bool frontMatches = front && answerMatchesKeptRequest(front->packet);
    // The oldest ended write this answer may be the late answer of. Naming a value, it is
    // theirs only where it is not the request in flight's own value rather.
    auto late = std::find_if(endedWrites_.begin(), endedWrites_.end(), [&](const EndedWrites& e) {
        if (e.packet.empty() || e.packet[0] != opcode || (!byValue && e.answeredByValue))
            return false;
        // The library gave a request of its own up, unanswered, and asks the very same again (a
        // calibration started anew): an answer to a write of either answers the same question,
        // and is the new one's. Its first write may well have been lost: taken for the ended
        // one's, the new one's own answer would be waited for a rewrite longer than the library
        // waits for it.
        if (e.byLibrary && !e.answeredOnce && front && front->byLibrary &&
            front->packet == e.packet && (front->issued > 0 || front->writing))
            return false;
        // Ended by an answer said again: its own answer is one that differs from it, coming
        // when no request of its opcode waits (one that does takes what comes, as ever).
        if (e.endedByRepeatOf)
            return !front && *e.endedByRepeatOf != value && answerMatchesKeptRequest(e.packet);
        // Writes answered in order: an answered request's extra write is answered before the
        // request in flight, also with the same value. A request that ended without any answer
        // (its time-out) had its writes lost, most likely: the value the request in flight asked
        // for is its own answer.
        if (byValue && frontMatches && (e.packet != front->packet || !e.answeredOnce))
            return false;
        if (answerMatchesKeptRequest(e.packet))
            return true;
        if (byValue && e.taken && commandResponse_ && *e.taken == *commandResponse_)
            return true;
        // No request of this opcode in flight: a value no write carried is the one the device
        // took for an ended write that may take another (clamped), not news for anybody. Its
        // first answer may have named another such value: what the device can do may change
        // between two writes (a trainer's brake limit), and each write is answered with what
        // it took then.
        return byValue && !front && deviceMayTakeAnotherValue(e.packet);
    });
    // An ended write of the answer's own opcode still unanswered (a step asked and given up
    // before, a refusal of which names nothing): the answer may well be that write's.
    const bool endedWriteOfOpcode =
        std::any_of(endedWrites_.begin(), endedWrites_.end(), [&](const EndedWrites& e) {
            return !e.packet.empty() && e.packet[0] == opcode && e.unanswered > 0;
        });
    // The very answer that ended a request lately, said again: with nothing of its opcode in
    // flight, a repeat (the device says its answers twice), news for nobody.
    const bool saidAgain =
        std::any_of(lastAnswers_.begin(), lastAnswers_.end(),
                    [&](const LastAnswer& a) { return a.value == value; });
    if (!front && !requests_.empty() && !endedWriteOfOpcode && !saidAgain) {
        // An answer of another opcode that tells the asker of the request in flight its fate
        // (a step it needs refused): an ask is settled (the asker may ask again), the request
        // itself waits on for its own answer. One that may be the answer of an ended write of
        // its own opcode is that write's, and settles nothing; nor does an earlier request's
        // answer said again (a refused mode change repeated while a spindown start waits).
        Request& kept = requests_.front();
        if (kept.answered < kept.askCount() && answerSettlesAskOf(kept.packet)) {
            ++kept.answered;
            settled = true;
            settlesAskInFlight_ = true;
            answersLibraryRequest_ = kept.byLibrary;
        }
    }
    bool toFront = false;
    bool taken = false;
    // Only a request written on this link can have its answer: before, the answer is another
    // connection's, to its own write of the same.
    const bool frontWritten = front && (front->issued > 0 || front->writing);
    // Answers come in the order of the writes: an ended request's writes were first.
    if (late == endedWrites_.end() && frontWritten) {
        if (frontMatches) {
            toFront = true;
        } else if (byValue && deviceMayTakeAnotherValue(front->packet)) {
            // A value no write carried: the one the device took for the request in flight.
            toFront = true;
            taken = true;
        }
    }
    if (!toFront) {
        if (late != endedWrites_.end()) {
            --late->unanswered;
            answersEndedRequest_ = true;
            if (late->endedByRepeatOf && !repeatsAnswers_) {
                // The request ended with an earlier answer said again, and this is its own: the
                // device says its answers twice, this one too.
                repeatsAnswers_ = true;
                owedRepeats_.push_back(LastAnswer{value, now});
            }
            // Said again, it is no news either.
            if (lastAnswers_.size() >= kMaxRequests)
                lastAnswers_.pop_front();
            lastAnswers_.push_back(LastAnswer{std::move(value), now});
        } else if (auto said = std::find_if(
                       lastAnswers_.rbegin(), lastAnswers_.rend(),
                       [&](const LastAnswer& a) { return a.value == value; });
                   !settled && said != lastAnswers_.rend()) {
            // The very answer that ended a request, said again: that request was told its end.
            // With nothing it could answer, a repeat: the device says its answers twice.
            answersNoRequest_ = true;
            if (!front) {
                repeatsAnswers_ = true;
                noteRepeatLocked(said->at, now);
            }
        } else if (!settled && !answerMayComeUnasked()) {
            // No write of this control point waits for it: the answer to a write of another
            // connection to the device (each hears every answer), told to its asker there.
            answersNoRequest_ = true;
        }
        return false;
    }
    // The very answer that ended a request lately: said again by the device, it may be, and the
    // request in flight's own answer still to come. Before the request in flight was written
    // on this link, it is that repeat, and no news. A write under way counts as written: its
    // answer may come on the radio's thread before the write call has returned.
    const bool saidBefore =
        std::any_of(lastAnswers_.begin(), lastAnswers_.end(),
                    [&](const LastAnswer& a) { return a.value == value; });
    if (saidBefore && writesMade(*front) == 0) {
        answersNoRequest_ = true;
        return false;
    }
    answersKeptRequest_ = true;
    answeredRequest_ = front->packet;
    answersLibraryRequest_ = front->byLibrary;
    std::optional<Bytes> repeatOf;
    if (saidBefore)
        repeatOf = value;
    if (lastAnswers_.size() >= kMaxRequests)
        lastAnswers_.pop_front();
    lastAnswers_.push_back(LastAnswer{std::move(value), now});
    if (++front->answered < front->askCount()) {
        // Asked again: the next answer is the other ask's. Asked before the write just
        // answered went out, no write of it is left unanswered: it goes out again now.
        if (front->issued > front->answered)
            return false;
        front->writes = 0;
        return true;
    }
    Request done = std::move(requests_.front());
    requests_.pop_front();
    if (repeatOf && !byValue && writesMade(done) > 0 && writesMade(done) <= done.answered) {
        // Every write of it counts as answered, yet its own answer may still come.
        if (endedWrites_.size() >= kMaxRequests)
            endedWrites_.pop_front();
        EndedWrites owed{done.id, done.packet, std::nullopt, false, true, std::move(repeatOf),
                         1, done.lastWrite};
        endedWrites_.push_back(std::move(owed));
    }
    retireLocked(done, done.answered, byValue, taken ? commandResponse_ : std::nullopt);
    return true;
}

void VLControlPointDecoder::noteRepeatLocked(platform::MonoTime answeredAt,
                                             platform::MonoTime now) {
    // Only a repeat within a write's answer time teaches how late the device repeats: the same
    // bytes heard later are as likely another connection's answer to its own ask, and a delay
    // learnt from them would have every later answer of ours taken for a repeat owed.
    if (now - answeredAt <= platform::seconds(kResponseTimeout))
        longestRepeatDelay_ = std::max(longestRepeatDelay_, now - answeredAt);
    lastRepeatedAnswerAt_ = std::max(lastRepeatedAnswerAt_, answeredAt);
    // The answers before this one that went unrepeated no longer count against the belief.
    std::erase_if(missedRepeats_, [&](platform::MonoTime at) { return at <= answeredAt; });
}

int VLControlPointDecoder::writesMade(const Request& request) {
    // The write under way is counted once its call returns; its answer may come before.
    return request.issued + (request.writing ? 1 : 0);
}

void VLControlPointDecoder::retireLocked(Request& request, int answered, bool answeredByValue,
                                         std::optional<Bytes> taken) {
    const int unanswered = request.issued - answered;
    if (unanswered <= 0)
        return;
    // Where a successful answer names the value, a late one does too: a refusal, naming none,
    // is the request in flight's, not a write's that ended (at its time-out, say) long before.
    answeredByValue = answeredByValue || answersNameValue(request.packet);
    if (endedWrites_.size() >= kMaxRequests)
        endedWrites_.pop_front();
    endedWrites_.push_back(EndedWrites{request.id, std::move(request.packet), std::move(taken),
                                       answeredByValue, answered > 0, std::nullopt, unanswered,
                                       request.lastWrite, request.byLibrary});
}

void VLControlPointDecoder::endAsksLocked(Request& request, VLControlPointRequestEnd end,
                                          Unanswered& ended) const {
    endAsksLocked(request, end, ended, request.askCount() - request.firstOpenAsk());
}

void VLControlPointDecoder::endAsksLocked(Request& request, VLControlPointRequestEnd end,
                                          Unanswered& ended, int count) const {
    // The library keeps its own time for its requests: nobody is told, unless the control
    // point tells the library too.
    if (request.byLibrary && !tellsLibraryEnds())
        return;
    const int first = request.firstOpenAsk();
    for (int ask = first; ask < std::min(first + count, request.askCount()); ++ask) {
        // An ask joined after its last write was never carried to the device; one written (on
        // an earlier link, it may be) may have been carried out, whatever ends it now.
        const bool askWritten = ask < request.asksWritten;
        auto told = end;
        if (!askWritten && end == VLControlPointRequestEnd::Unanswered)
            told = VLControlPointRequestEnd::NotSent;
        else if (askWritten && end == VLControlPointRequestEnd::Replaced)
            told = VLControlPointRequestEnd::Unanswered;
        ended.push_back(AskEnd{request.packet, told, request.byLibrary});
    }
}

void VLControlPointDecoder::endFirstAsksLocked(Request& request, int count,
                                               VLControlPointRequestEnd end, Unanswered& ended) {
    endAsksLocked(request, end, ended, count);
    const int first = request.firstOpenAsk();
    const int last = std::min(first + count, request.askCount());
    const int writtenAmongThem = std::max(0, std::min(request.asksWritten, last) - first);
    request.asks.erase(request.asks.begin() + first, request.asks.begin() + last);
    request.asksWritten -= writtenAmongThem;
}

void VLControlPointDecoder::tellEnd(const AskEnd& ask) {
    std::optional<AskedByLibrary> forLibrary;
    if (ask.byLibrary)
        forLibrary.emplace();
    requestDidEndUnanswered(ask.packet, ask.end);
}

VLControlPointRequestEnd VLControlPointDecoder::cutShortEnd(const Request& request) {
    return request.written ? VLControlPointRequestEnd::Unanswered
                           : VLControlPointRequestEnd::NotSent;
}

bool VLControlPointDecoder::writeRequest(uint64_t id, const Bytes& packet) {
    const RequestWrite outer = writingNow;
    writingNow = {this, id, 0};
    const bool issued = writeToCharacteristic(packet);
    writingNow = outer;
    return issued;
}

bool VLControlPointDecoder::writeUnkept(std::span<const uint8_t> bytes, uint64_t tag) {
    const RequestWrite outer = writingNow;
    writingNow = {this, 0, tag};
    const bool issued = writeToCharacteristic(bytes);
    writingNow = outer;
    return issued;
}

void VLControlPointDecoder::issueWrite(
    const std::shared_ptr<platform::ble::Peripheral>& peripheral,
    const std::shared_ptr<platform::ble::Characteristic>& characteristic,
    std::span<const uint8_t> bytes, platform::ble::WriteType type) {
    // Counted before the radio has it: its result may come on another thread before the write
    // call returns.
    std::lock_guard<std::recursive_mutex> order(issueMutex_);
    if (type == platform::ble::WriteType::WithResponse) {
        std::lock_guard<std::mutex> lock(commandMutex_);
        // Bounded: a radio that tells no result of a write would let it grow.
        if (writeResultsDue_.size() >= kMaxRequests)
            writeResultsDue_.pop_front();
        const bool mine = writingNow.writer == this;
        writeResultsDue_.push_back({mine ? writingNow.id : 0, Bytes(bytes.begin(), bytes.end()),
                                    mine ? writingNow.tag : 0});
    }
    VLCharacteristicDecoder::issueWrite(peripheral, characteristic, bytes, type);
}

void VLControlPointDecoder::noteIssuedLocked(uint64_t id, bool issued,
                                             std::optional<platform::MonoTime> lostAt) {
    if (requests_.empty() || requests_.front().id != id)
        return;
    Request& front = requests_.front();
    front.writing = false;
    const bool wasAway = linkAway_;
    setLinkAwayLocked(!issued, lostAt);
    if (!issued)
        return;
    ++front.writes;
    ++front.issued;
    front.written = true;
    front.asksWritten = front.askCount();
    front.lastWrite = platform::Clock::now();
    // Back without a new binding: each ask's time counts from its first write since.
    if (wasAway)
        closeLinkTime(front, awaySince_);
    for (auto& ask : front.asks) {
        if (!ask.since)
            ask.since = front.lastWrite;
    }
}

void VLControlPointDecoder::closeLinkTime(Request& request, platform::MonoTime linkEnd) {
    for (auto& ask : request.asks) {
        if (ask.since && linkEnd > *ask.since)
            ask.timeOnEarlierLinks += linkEnd - *ask.since;
        ask.since.reset();
    }
}

void VLControlPointDecoder::setLinkAwayLocked(bool away, std::optional<platform::MonoTime> since) {
    if (away && !linkAway_) {
        const auto now = platform::Clock::now();
        awaySince_ = since ? std::min(*since, now) : now;
    }
    linkAway_ = away;
}

std::optional<platform::MonoTime> VLControlPointDecoder::linkLostAt() const {
    const auto link = peripheral();
    if (!link)
        return std::nullopt;
    return link->connectionLostAt();
}

void VLControlPointDecoder::reset() {
    VLCharacteristicDecoder::reset();
    hasCommandResponse_ = false;
    commandResponse_.reset();
    ucOpCode_ = 0;
    commandResponseParseOffset_ = 0;
    Unanswered ended;
    {
        std::lock_guard<std::mutex> lock(commandMutex_);
        for (auto& request : requests_) {
            endAsksLocked(request, cutShortEnd(request), ended);
            // Its writes on this link may still be answered: such an answer is a late one, never
            // the answer of a request asked after the reset (a new link forgets them).
            retireLocked(request, request.answered);
        }
        requests_.clear();
    }
    if (ended.empty())
        return;
    schedulePump();
    reportUnanswered(std::move(ended));
}

void VLControlPointDecoder::refuseRequestsFromNowOn() {
    std::lock_guard<std::mutex> lock(commandMutex_);
    connectionEnded_ = true;
}

void VLControlPointDecoder::endRequestsWithConnection() {
    Unanswered ended;
    {
        std::lock_guard<std::mutex> lock(commandMutex_);
        connectionEnded_ = true;
        for (auto& request : requests_)
            endAsksLocked(request, cutShortEnd(request), ended);
        requests_.clear();
        endedWrites_.clear();
        writeResultsDue_.clear();
    }
    // Its timer stops: nothing is kept.
    withTimerOnMain([](VLControlPointDecoder& self) { self.updateTimerOnMain(false); });
    if (ended.empty())
        return;
    for (const auto& ask : ended) {
        VL_DEBUG_LOG("%s: request 0x%02X ends with the connection", description().c_str(),
                     ask.packet.empty() ? 0 : ask.packet[0]);
    }
    // Told while the owner's delegates are still there; the control point lives until then.
    auto self = std::static_pointer_cast<VLControlPointDecoder>(shared_from_this());
    auto tell = [self, ended = std::move(ended)] {
        for (const auto& ask : ended)
            self->tellEnd(ask);
    };
    auto main = platform::DispatchQueue::main();
    if (main->isCurrent() && !isLockedByThisThread())
        tell();
    else
        main->async(std::move(tell));
}

bool VLControlPointDecoder::beginNewCommandTransmit(std::span<const uint8_t> packet) {
    return beginNewCommandTransmit(packet, false);
}

bool VLControlPointDecoder::beginNewCommandTransmit(std::span<const uint8_t> packet,
                                                    bool withAutoRetry) {
    return keep(Bytes(packet.begin(), packet.end()), {}, withAutoRetry);
}

bool VLControlPointDecoder::beginNewCommandTransmit(const RequestEncoder& encoder,
                                                    bool withAutoRetry) {
    // Encoded now as well: what is kept is what would be written now, and a value that cannot be
    // carried even now is refused at once.
    auto packet = encoder ? encoder(*this) : std::nullopt;
    if (!packet)
        return false;
    return keep(std::move(*packet), encoder, withAutoRetry);
}

bool VLControlPointDecoder::keep(Bytes packet, const RequestEncoder& encoder, bool withAutoRetry) {
    const bool byLibrary = askingForLibrary;
    bool first = false;
    bool frontEnded = false;
    bool takenOver = false;
    std::shared_ptr<VLControlPointDecoder> successor;
    Unanswered replaced;
    {
        std::lock_guard<std::mutex> lock(commandMutex_);
        // Written on this link already (or being written): the front is in flight.
        const auto inFlight = [](const Request& r) { return r.writes > 0 || r.writing; };
        if (connectionEnded_) {
            VL_DEBUG_LOG("%s: the connection has ended; refused", description().c_str());
            return false;
        }
        if (takenOver_) {
            takenOver = true;
            successor = successor_.lock();
        } else if (requests_.size() == 1 && joinsRepeatedRequest() &&
                   !requests_.front().writing && requests_.front().autoRetry == withAutoRetry &&
                   requests_.front().byLibrary == byLibrary &&
                   requests_.front().packet == packet &&
                   (!supersedes(packet, packet) || inFlight(requests_.front()))) {
            // The very request kept, alone, asked again: it is written again at once, its writes
            // counted anew, and, in flight, it ends once both asks are answered. With others
            // waiting behind it, it is not: answered now, the second ask would overtake what was
            // asked before it, and the device would be left with an older word than the last;
            // it takes its turn last (below), a setpoint replacing one of its kind still waiting.
            // Asked again before its first write here, it goes out now and once more when
            // answered, for the other ask.
            // The new ask waits its own time, from its own first write; the earlier ones keep
            // theirs.
            requests_.front().asks.push_back(Ask{platform::Clock::now()});
            requests_.front().writes = 0;
            first = true;
        } else {
            std::vector<bool> supersededAt(requests_.size(), false);
            size_t superseded = 0;
            for (size_t i = 0; i < requests_.size(); ++i) {
                if (i == 0 && inFlight(requests_[i]))
                    continue;
                if (supersedes(packet, requests_[i].packet)) {
                    supersededAt[i] = true;
                    ++superseded;
                }
            }
            if (requests_.size() - superseded >= kMaxRequests) {
                VL_DEBUG_LOG("%s: %zu requests wait already; refused", description().c_str(),
                             requests_.size());
                return false;
            }
            // Only once it is taken does the newer one end those it supersedes.
            std::deque<Request> kept;
            for (size_t i = 0; i < requests_.size(); ++i) {
                if (!supersededAt[i]) {
                    kept.push_back(std::move(requests_[i]));
                    continue;
                }
                frontEnded = frontEnded || i == 0;
                endAsksLocked(requests_[i], VLControlPointRequestEnd::Replaced, replaced);
                retireLocked(requests_[i], requests_[i].answered);
            }
            requests_.swap(kept);
            Request request(nextRequestId_++, std::move(packet), encoder, withAutoRetry,
                            byLibrary, {Ask{platform::Clock::now()}});
            if (askingInStead) {
                // The turn of the request it stands in for: next after the one in flight.
                const bool behindFront = !requests_.empty() && inFlight(requests_.front());
                requests_.insert(requests_.begin() + (behindFront ? 1 : 0), std::move(request));
                first = !behindFront || frontEnded;
            } else {
                requests_.push_back(std::move(request));
                first = requests_.size() == 1 || frontEnded;
            }
        }
    }
    if (takenOver) {
        // Asked of this control point after a new link's took its requests over: it goes
        // there, behind them (nowhere when that link has ended too).
        if (!successor)
            return false;
        if (encoder)
            return successor->beginNewCommandTransmit(encoder, withAutoRetry);
        return successor->beginNewCommandTransmit(packet, withAutoRetry);
    }
    if (!replaced.empty())
        reportUnanswered(std::move(replaced));
    if (first)
        pumpNowOrLater();
    return true;
}

void VLControlPointDecoder::stopCommandTransmit() {
    {
        std::lock_guard<std::mutex> lock(commandMutex_);
        if (requests_.empty())
            return;
        // Ended by its answer, as the control point reckons it.
        retireLocked(requests_.front(), requests_.front().answered + 1);
        requests_.pop_front();
    }
    pumpNowOrLater();
}

size_t VLControlPointDecoder::cancelRequests(const std::function<bool(const Bytes&)>& which) {
    std::vector<Bytes> unansweredAsks;
    return cancelRequests(which, unansweredAsks);
}

size_t VLControlPointDecoder::cancelRequests(const std::function<bool(const Bytes&)>& which,
                                             std::vector<Bytes>& unansweredAsks) {
    size_t cancelled = 0;
    bool firstEnded = false;
    {
        std::lock_guard<std::mutex> lock(commandMutex_);
        for (auto it = requests_.begin(); it != requests_.end();) {
            if (!which(it->packet)) {
                ++it;
                continue;
            }
            firstEnded = firstEnded || it == requests_.begin();
            Unanswered asks;
            endAsksLocked(*it, VLControlPointRequestEnd::NotSent, asks);
            for (auto& ask : asks)
                if (!ask.byLibrary)
                    unansweredAsks.push_back(std::move(ask.packet));
            // Ended by the control point itself, in favour of one asked in its place: only an
            // answer naming it is its late one; one that names nothing is the new one's.
            retireLocked(*it, it->answered, true);
            it = requests_.erase(it);
            ++cancelled;
        }
    }
    if (firstEnded)
        pumpNowOrLater();
    return cancelled;
}

size_t VLControlPointDecoder::cancelOwnRequests(const std::function<bool(const Bytes&)>& which) {
    return cancelOwnRequests(which, true);
}

size_t VLControlPointDecoder::cancelOwnRequestsUntold(
    const std::function<bool(const Bytes&)>& which) {
    return cancelOwnRequests(which, false);
}

size_t VLControlPointDecoder::cancelOwnRequests(const std::function<bool(const Bytes&)>& which,
                                                bool tell) {
    const bool byLibrary = askingForLibrary;
    size_t cancelled = 0;
    bool firstEnded = false;
    Unanswered ended;
    {
        std::lock_guard<std::mutex> lock(commandMutex_);
        for (auto it = requests_.begin(); it != requests_.end();) {
            if (it->byLibrary != byLibrary || !which(it->packet)) {
                ++it;
                continue;
            }
            firstEnded = firstEnded || it == requests_.begin();
            if (tell)
                endAsksLocked(*it, VLControlPointRequestEnd::NotSent, ended);
            // Told here, nothing is asked in its place: an answer of its opcode may be the late
            // answer of any of its writes. Untold, its asker ends it for one asked in its place,
            // as cancelRequests does: only an answer naming it is its late one.
            retireLocked(*it, it->answered, !tell);
            it = requests_.erase(it);
            ++cancelled;
        }
    }
    if (firstEnded)
        pumpNowOrLater();
    if (!ended.empty())
        reportUnanswered(std::move(ended));
    return cancelled;
}

void VLControlPointDecoder::restartAnswerTimer() {
    withTimerOnMain([](VLControlPointDecoder& self) {
        bool written;
        {
            std::lock_guard<std::mutex> lock(self.commandMutex_);
            written = !self.requests_.empty() && self.requests_.front().writes > 0;
        }
        if (written)
            self.updateTimerOnMain(true);
    });
}

void VLControlPointDecoder::setUnansweredRequestHandler(UnansweredRequestHandler handler) {
    std::lock_guard<std::mutex> lock(commandMutex_);
    unansweredHandler_ = std::move(handler);
}

void VLControlPointDecoder::setRefusedRequestHandler(RefusedRequestHandler handler) {
    std::lock_guard<std::mutex> lock(commandMutex_);
    refusedHandler_ = std::move(handler);
}

void VLControlPointDecoder::didWriteValue(const platform::ble::Error* error) {
    std::optional<Bytes> refused;
    size_t refusedAsks = 0;
    bool refusedByLibrary = false;
    bool frontEnded = false;
    std::optional<Bytes> unkept;
    uint64_t unkeptTag = 0;
    {
        std::lock_guard<std::mutex> lock(commandMutex_);
        if (writeResultsDue_.empty())
            return;
        const uint64_t id = writeResultsDue_.front().id;
        if (id == 0) {
            unkept = std::move(writeResultsDue_.front().packet);
            unkeptTag = writeResultsDue_.front().tag;
        }
        writeResultsDue_.pop_front();
        if (!error)
            return;
        auto it = std::find_if(requests_.begin(), requests_.end(),
                               [id](const Request& r) { return r.id == id; });
        if (it != requests_.end()) {
            // The refused write will never be answered in the device's own form; its other
            // writes may still be (a late answer then).
            if (it->issued > 0)
                --it->issued;
            const bool anotherWriteDue =
                std::any_of(writeResultsDue_.begin(), writeResultsDue_.end(),
                            [id](const WriteDue& due) { return due.id == id; });
            if (anotherWriteDue && it->askCount() - it->answered > 1) {
                // Asked again and written again: this refusal is the first open ask's; the other
                // waits for the fate of its own write.
                it->asks.erase(it->asks.begin() + it->answered);
                if (it->answered < it->asksWritten)
                    --it->asksWritten;
                if (!it->byLibrary || tellsLibraryEnds()) {
                    refused = it->packet;
                    refusedAsks = 1;
                    refusedByLibrary = it->byLibrary;
                }
            } else {
                Unanswered asks;
                endAsksLocked(*it, VLControlPointRequestEnd::Refused, asks);
                if (!asks.empty()) {
                    refused = it->packet;
                    refusedAsks = asks.size();
                    refusedByLibrary = it->byLibrary;
                }
                retireLocked(*it, it->answered);
                frontEnded = it == requests_.begin();
                requests_.erase(it);
            }
            if (refused)
                ++endsToTell_;
        } else {
            auto ended = std::find_if(endedWrites_.begin(), endedWrites_.end(),
                                      [id](const EndedWrites& e) { return e.id == id; });
            if (ended != endedWrites_.end())
                --ended->unanswered;
        }
    }
    VL_DEBUG_LOG("%s: a write refused by the device: %s", description().c_str(),
                 error->message.c_str());
    if (unkept)
        unkeptWriteWasRefused(*unkept, unkeptTag, *error);
    if (refused) {
        // Each ask the refusal ended is told once; only then does the next request go out: one
        // its owner asks in the refused one's stead takes its turn, and a later request's answer
        // is not told before the refusal of one asked before it.
        // The control point lives until it is told (see reportUnanswered()).
        auto kept = std::static_pointer_cast<VLControlPointDecoder>(shared_from_this());
        platform::DispatchQueue::main()->async(
            [kept, packet = std::move(*refused), error = *error, refusedAsks, refusedByLibrary] {
                auto& self = *kept;
                std::optional<AskedByLibrary> forLibrary;
                if (refusedByLibrary)
                    forLibrary.emplace();
                for (size_t ask = 0; ask < refusedAsks; ++ask)
                    self.requestWasRefused(packet, error);
                {
                    std::lock_guard<std::mutex> lock(self.commandMutex_);
                    --self.endsToTell_;
                }
                self.pumpNowOrLater();
                self.pumpSuccessors();
            });
        return;
    }
    if (frontEnded)
        pumpNowOrLater();
}

VLError VLControlPointDecoder::writeRefusalError(const platform::ble::Error& error) {
    const bool attribute = error.code < platform::ble::kErrorNotConnected;
    return VLError{attribute ? "CBATTErrorDomain" : "CBErrorDomain", error.code, error.message};
}

void VLControlPointDecoder::requestWasRefused(const Bytes& packet,
                                              const platform::ble::Error& error) {
    RefusedRequestHandler handler;
    {
        std::lock_guard<std::mutex> lock(commandMutex_);
        handler = refusedHandler_;
    }
    struct Telling {
        bool outer = std::exchange(tellingRefusalAtTheLink, true);
        ~Telling() { tellingRefusalAtTheLink = outer; }
    } telling;
    if (handler)
        handler(*this, packet, error);
    else
        requestDidEndRefused(packet, error);
}

void VLControlPointDecoder::requestDidEndRefused(const Bytes& packet,
                                                 const platform::ble::Error&) {
    requestDidEndUnanswered(packet, VLControlPointRequestEnd::Refused);
}

void VLControlPointDecoder::requestDidEndUnanswered(const Bytes& packet,
                                                    VLControlPointRequestEnd end) {
    UnansweredRequestHandler handler;
    {
        std::lock_guard<std::mutex> lock(commandMutex_);
        handler = unansweredHandler_;
    }
    if (handler)
        handler(*this, packet, end);
}

void VLControlPointDecoder::reportUnanswered(Unanswered ended) {
    for (const auto& ask : ended) {
        VL_DEBUG_LOG("%s: request 0x%02X %s", description().c_str(),
                     ask.packet.empty() ? 0 : ask.packet[0], endName(ask.end));
    }
    // Later, on the main thread: the owner may take this decoder's lock, which a reset holds.
    // Nothing is written until then: the answer of a request written next (which a radio may
    // bring before its write call returns) is never told before these ends.
    {
        std::lock_guard<std::mutex> lock(commandMutex_);
        ++endsToTell_;
    }
    // The control point lives until they are told, also when its owner has let go of it (a
    // new link's took its requests over, and waits for these ends).
    auto kept = std::static_pointer_cast<VLControlPointDecoder>(shared_from_this());
    platform::DispatchQueue::main()->async([kept, ended = std::move(ended)] {
        auto& self = *kept;
        for (const auto& ask : ended)
            self.tellEnd(ask);
        {
            std::lock_guard<std::mutex> lock(self.commandMutex_);
            --self.endsToTell_;
        }
        self.pumpNowOrLater();
        self.pumpSuccessors();
    });
}

void VLControlPointDecoder::takeOverCommandTransmit(VLControlPointDecoder& previous) {
    if (&previous == this)
        return;
    std::deque<Request> taken;
    UnansweredRequestHandler handler;
    RefusedRequestHandler refusedHandler;
    {
        std::lock_guard<std::mutex> lock(previous.commandMutex_);
        taken.swap(previous.requests_);
        const auto linkEnd = previous.linkAway_ ? previous.awaySince_ : platform::Clock::now();
        for (auto& request : taken)
            closeLinkTime(request, linkEnd);
        previous.takenOver_ = true;
        previous.successor_ = std::static_pointer_cast<VLControlPointDecoder>(shared_from_this());
        handler = previous.unansweredHandler_;
        refusedHandler = previous.refusedHandler_;
    }
    // Its timer stops: it keeps nothing.
    previous.pumpNowOrLater();
    takeOverRequestState(previous);
    Unanswered ended;
    std::deque<Request> kept;
    for (auto& request : taken) {
        if (request.written && writtenOnlyOnce(request.packet) &&
            !keepOnlyLaterAsksLocked(request, ended, false)) {
            // Written on the old link, maybe carried out: never written again (asks joined
            // after its last write go out here).
            endAsksLocked(request, VLControlPointRequestEnd::Unanswered, ended);
            continue;
        }
        // A request that keeps its value is encoded for this control point (a dialect of its
        // own, a unit the device told the last link); one it cannot carry ends unsent.
        if (request.encoder) {
            auto packet = request.encoder(*this);
            if (!packet) {
                endAsksLocked(request, VLControlPointRequestEnd::NotSent, ended);
                continue;
            }
            request.packet = std::move(*packet);
        }
        kept.push_back(std::move(request));
    }
    {
        std::lock_guard<std::mutex> lock(commandMutex_);
        predecessor_ = std::static_pointer_cast<VLControlPointDecoder>(previous.shared_from_this());
        if (!unansweredHandler_)
            unansweredHandler_ = std::move(handler);
        if (!refusedHandler_)
            refusedHandler_ = std::move(refusedHandler);
        // Asked before anything asked here: they go first, each written anew on this link.
        requests_.insert(requests_.begin(), kept.begin(), kept.end());
        // Their time-outs count from their first writes on this link.
        setLinkAwayLocked(false);
        for (auto& request : requests_) {
            request.id = nextRequestId_++;
            request.writes = 0;
            request.issued = 0;
            request.writing = false;
            for (auto& ask : request.asks)
                ask.since.reset();
        }
    }
    // On the main thread's next turn: the new link's owner may first end what it redoes
    // itself (a clock setting, for one).
    schedulePump();
    if (!ended.empty())
        reportUnanswered(std::move(ended));
}

bool VLControlPointDecoder::predecessorHasEndsToTell() const {
    std::shared_ptr<VLControlPointDecoder> earlier;
    {
        std::lock_guard<std::mutex> lock(commandMutex_);
        earlier = predecessor_.lock();
    }
    // One lock at a time, walking back link by link.
    while (earlier) {
        std::shared_ptr<VLControlPointDecoder> before;
        {
            std::lock_guard<std::mutex> lock(earlier->commandMutex_);
            if (earlier->endsToTell_ > 0)
                return true;
            before = earlier->predecessor_.lock();
        }
        earlier = std::move(before);
    }
    return false;
}

void VLControlPointDecoder::pumpSuccessors() {
    std::shared_ptr<VLControlPointDecoder> later;
    {
        std::lock_guard<std::mutex> lock(commandMutex_);
        if (!takenOver_)
            return;
        later = successor_.lock();
    }
    while (later) {
        later->pumpNowOrLater();
        std::lock_guard<std::mutex> lock(later->commandMutex_);
        later = later->takenOver_ ? later->successor_.lock() : nullptr;
    }
}

void VLControlPointDecoder::linkDropped() {
    // The requests kept wait for the link from now, up to their bound (asked once the lock
    // below is let go).
    struct ArmBound {
        VLControlPointDecoder& self;
        ~ArmBound() {
            self.withTimerOnMain(
                [](VLControlPointDecoder& cp) { cp.updateBoundTimerOnMain(); });
        }
    } armBound{*this};
    // Told a moment after the loss, maybe: the requests' time away counts from the loss.
    const auto lostAt = linkLostAt();
    Unanswered ended;
    {
        std::lock_guard<std::mutex> lock(commandMutex_);
        setLinkAwayLocked(true, lostAt);
        if (requests_.empty())
            return;
        Request& front = requests_.front();
        if (front.writes == 0 || front.writing || !writtenOnlyOnce(front.packet))
            return;  // not written on this link yet, or written anew on the next
        endAsksLocked(front, VLControlPointRequestEnd::Unanswered, ended);
        requests_.pop_front();
    }
    if (ended.empty()) {
        // The library's own request: nobody is told, the next one waits for the next link.
        pumpNowOrLater();
        return;
    }
    // The next one goes out once this end is told.
    reportUnanswered(std::move(ended));
}

void VLControlPointDecoder::didBindCharacteristic() {
    Unanswered ended;
    {
        std::lock_guard<std::mutex> lock(commandMutex_);
        // Writes of the old link are answered on it, or never.
        endedWrites_.clear();
        lastAnswers_.clear();
        owedRepeats_.clear();
        writeResultsDue_.clear();
        const auto linkEnd = linkAway_ ? awaySince_ : platform::Clock::now();
        setLinkAwayLocked(false);
        if (requests_.empty())
            return;
        Request& front = requests_.front();
        if (front.written && writtenOnlyOnce(front.packet) &&
            !keepOnlyLaterAsksLocked(front, ended, false)) {
            // Written on the old link, maybe carried out: never written again (asks joined
            // after its last write go out on this one).
            endAsksLocked(front, VLControlPointRequestEnd::Unanswered, ended);
            requests_.pop_front();
        } else {
            // A new link: the request in flight goes out on it at once, with all its writes,
            // and its time-out counts from its first write there.
            front.writes = 0;
            front.issued = 0;
            closeLinkTime(front, linkEnd);
        }
    }
    if (!ended.empty()) {
        // The next one goes out once this end is told.
        reportUnanswered(std::move(ended));
        return;
    }
    pumpNowOrLater();
}

void VLControlPointDecoder::pumpNowOrLater() {
    // A caller decoding under this decoder's lock (an answer asking for the next request) would
    // wait for itself in the write: it goes out once the lock is let go.
    if (isLockedByThisThread())
        schedulePump();
    else
        pump();
}

void VLControlPointDecoder::schedulePump() {
    {
        std::lock_guard<std::mutex> lock(commandMutex_);
        if (pumpScheduled_)
            return;
        pumpScheduled_ = true;
    }
    std::weak_ptr<VLCharacteristicDecoder> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak] {
        if (auto base = weak.lock())
            static_cast<VLControlPointDecoder&>(*base).pump();
    });
}

void VLControlPointDecoder::encodeFrontLocked(Unanswered& ended) {
    while (!requests_.empty() && requests_.front().encoder) {
        Request& front = requests_.front();
        if (auto packet = front.encoder(*this)) {
            front.packet = std::move(*packet);
            return;
        }
        endAsksLocked(front, VLControlPointRequestEnd::NotSent, ended);
        retireLocked(front, front.answered);
        requests_.pop_front();
    }
}

void VLControlPointDecoder::pump() {
    Unanswered ended;
    Bytes packet;
    uint64_t id = 0;
    {
        // The request to write is chosen once no answer is being decoded on another thread: an
        // answer that ends the request in flight may have its handler ask one in that one's stead
        // (the next part of a read, a request in its older form), which then goes next.
        struct DecodeDone {
            VLControlPointDecoder& self;
            bool held = !self.isLockedByThisThread() && self.lockBeforeTimeout(1.0);
            ~DecodeDone() {
                if (held)
                    self.unlock();
            }
        } decodeDone{*this};
        // The ends the control points of earlier links have still to tell come first (they
        // pump this one once told).
        const bool earlierEndsToTell = predecessorHasEndsToTell();
        std::lock_guard<std::mutex> lock(commandMutex_);
        pumpScheduled_ = false;
        // Written once the ends before it are told (they pump then).
        if (endsToTell_ > 0 || earlierEndsToTell)
            return;
        if (!requests_.empty()) {
            // Written on this link already (or being written by another thread): its own
            // timer runs.
            if (requests_.front().writes > 0 || requests_.front().writing)
                return;
            encodeFrontLocked(ended);
        }
        // One that ended unsent is told before the next goes out (its report pumps then).
        if (ended.empty() && !requests_.empty()) {
            Request& first = requests_.front();
            first.writing = true;
            packet = first.packet;
            id = first.id;
        }
    }
    if (!ended.empty()) {
        reportUnanswered(std::move(ended));
        return;
    }
    if (id == 0) {
        withTimerOnMain([](VLControlPointDecoder& self) { self.updateTimerOnMain(false); });
        return;
    }
    // A link that cannot take it (down, lock busy) gets it at the binding or the next expiry.
    const bool issued = writeRequest(id, packet);
    // Not issued: the link may have been lost before now; the bound counts from then.
    const auto lostAt = issued ? std::nullopt : linkLostAt();
    {
        std::lock_guard<std::mutex> lock(commandMutex_);
        noteIssuedLocked(id, issued, lostAt);
    }
    withTimerOnMain([](VLControlPointDecoder& self) { self.updateTimerOnMain(true); });
}

void VLControlPointDecoder::endOverdueLocked(Unanswered& ended) {
    const auto now = platform::Clock::now();
    for (auto it = requests_.begin(); it != requests_.end();) {
        // Each ask has its own bound, the earlier ask's first: those run out form the front of
        // the asks still open.
        const int first = it->firstOpenAsk();
        int overdue = 0;
        while (first + overdue < it->askCount()) {
            const auto bound = askBoundLocked(it->asks[first + overdue]);
            if (!bound || now < *bound)
                break;
            ++overdue;
        }
        if (overdue == 0) {
            ++it;
            continue;
        }
        // On a link up, they have waited their whole time for the answer. With the link away,
        // they waited their whole time for it: one written on some link may have been carried
        // out (unanswered), one never written ends unsent.
        const auto end = linkAway_ ? VLControlPointRequestEnd::Unanswered
                                   : VLControlPointRequestEnd::TimedOut;
        if (first + overdue < it->askCount()) {
            // Later asks go on, each its own time. With every ask written ended, those left
            // never reached the device: a request of their own, to be written on a link to come.
            endFirstAsksLocked(*it, overdue, end, ended);
            if (linkAway_ && it->asksWritten <= it->answered)
                keepOnlyLaterAsksLocked(*it, ended, true);
            ++it;
            continue;
        }
        endAsksLocked(*it, end, ended);
        retireLocked(*it, it->answered);
        it = requests_.erase(it);
    }
}

bool VLControlPointDecoder::keepOnlyLaterAsksLocked(Request& request, Unanswered& ended,
                                                    bool retire) {
    const int written = std::max(request.asksWritten, request.answered);
    const int later = request.askCount() - written;
    if (!request.written || later <= 0)
        return false;
    // Never written, each keeps the time it was asked at.
    Request rest(nextRequestId_++, request.packet, request.encoder, request.autoRetry,
                 request.byLibrary, {request.asks.end() - later, request.asks.end()});
    if (written > request.answered) {
        request.asks.resize(written);
        endAsksLocked(request, VLControlPointRequestEnd::Unanswered, ended);
    }
    // Its writes may still be answered late, on the link they went out on.
    if (retire)
        retireLocked(request, request.answered);
    request = std::move(rest);
    return true;
}

void VLControlPointDecoder::timerDidExpire(VLTimer& /*timer*/) {
    Unanswered ended;
    Bytes packet;
    uint64_t id = 0;
    // Asked before the requests' lock is taken: the binding has a lock of its own.
    const auto link = peripheral();
    const bool linkGone = !link || !link->isConnected();
    // Noticed only now, the link may have gone up to a whole answer time ago: its bound counts
    // from the loss.
    const auto lostAt = link ? link->connectionLostAt() : std::nullopt;
    {
        std::lock_guard<std::mutex> lock(commandMutex_);
        if (requests_.empty())
            return;
        if (linkGone)
            setLinkAwayLocked(true, lostAt);
        const uint64_t inFlight = requests_.front().id;
        if (Request& first = requests_.front();
            linkGone && first.writes > 0 && (!first.autoRetry || writtenOnlyOnce(first.packet))) {
            // Written on a link now gone and not written again there: its answer never comes.
            // It ends unanswered (the device may have carried it out), not timed out: a link
            // back before now had it written anew.
            endAsksLocked(first, VLControlPointRequestEnd::Unanswered, ended);
            requests_.pop_front();
        }
        endOverdueLocked(ended);
        if (requests_.empty() || requests_.front().id != inFlight) {
            // The one in flight ended with its time-out: the next goes out (below).
        } else if (Request& first = requests_.front();
                   first.writes >= (first.autoRetry ? kMaxWrites : 1)) {
            endAsksLocked(first, VLControlPointRequestEnd::TimedOut, ended);
            retireLocked(first, first.answered);
            requests_.pop_front();
        } else if (first.writes > 0 && writtenOnlyOnce(first.packet)) {
            // Not written again: it waits on for its answer until its time runs out.
        } else if (Request& first = requests_.front(); !first.writing && endsToTell_ == 0) {
            // (With ends still to tell, it goes out once they are told.)
            // Written again as it would be written now.
            const uint64_t front = first.id;
            encodeFrontLocked(ended);
            if (!requests_.empty() && requests_.front().id == front) {
                requests_.front().writing = true;
                packet = requests_.front().packet;
                id = front;
            }
        }
    }
    if (!ended.empty()) {
        reportUnanswered(std::move(ended));
        if (id == 0) {
            pump();  // the next one
            return;
        }
    }
    if (id != 0) {
        const bool issued = writeRequest(id, packet);
        const auto lostAt = issued ? std::nullopt : linkLostAt();
        std::lock_guard<std::mutex> lock(commandMutex_);
        noteIssuedLocked(id, issued, lostAt);
    }
    updateTimerOnMain(true);
}

std::optional<VLControlPointDecoder::Bytes> VLControlPointDecoder::commandPacket() const {
    std::lock_guard<std::mutex> lock(commandMutex_);
    if (requests_.empty())
        return std::nullopt;
    return requests_.front().packet;
}

std::vector<VLControlPointDecoder::Bytes> VLControlPointDecoder::requestPackets() const {
    std::lock_guard<std::mutex> lock(commandMutex_);
    std::vector<Bytes> packets;
    for (const auto& request : requests_)
        packets.push_back(request.packet);
    return packets;
}

bool VLControlPointDecoder::isRetrying() const {
    std::lock_guard<std::mutex> lock(commandMutex_);
    return !requests_.empty() && requests_.front().autoRetry;
}

const VLControlPointDecoder::Bytes& VLControlPointDecoder::payloadOrThrow() const {
    if (!commandResponse_)
        throw VLUnpackBytesException("commandResponse is nil");
    return *commandResponse_;
}

uint64_t VLControlPointDecoder::commandResponseParsingBytesAvailableCount() const {
    if (!commandResponse_)
        return 0;
    return commandResponse_->size() > commandResponseParseOffset_
               ? commandResponse_->size() - commandResponseParseOffset_
               : 0;
}

uint8_t VLControlPointDecoder::commandResponseParseUint8() {
    return unpackUInt8UsingOffsetVariable(payloadOrThrow(), commandResponseParseOffset_);
}

uint16_t VLControlPointDecoder::commandResponseParseUint16() {
    return unpackUInt16UsingOffsetVariable(payloadOrThrow(), commandResponseParseOffset_);
}

uint32_t VLControlPointDecoder::commandResponseParseUint32() {
    return unpackUInt32UsingOffsetVariable(payloadOrThrow(), commandResponseParseOffset_);
}

VLControlPointDecoder::Bytes VLControlPointDecoder::commandResponseTakeRemainingData() {
    const Bytes& payload = payloadOrThrow();
    Bytes rest;
    if (commandResponseParseOffset_ < payload.size()) {
        rest.assign(payload.begin() + static_cast<std::ptrdiff_t>(commandResponseParseOffset_),
                    payload.end());
    }
    commandResponseParseOffset_ = payload.size();
    return rest;
}
