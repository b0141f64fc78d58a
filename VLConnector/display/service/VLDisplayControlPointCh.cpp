#include "VLConnector/display/service/VLDisplayControlPointCh.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "VLConnector/core/VLAPIDebugLog.h"

namespace {
// What an answer, taken, says of the value its request set (a setting the display took says the
// value it holds: the one asked, unless it changed it): whether it is that very value; none when
// it tells no value to know it by (a refusal, a request that sets nothing said back, a setting
// taken without its value in the answer).
std::optional<bool> saysTheValueAsked(std::span<const uint8_t> request,
                                      std::span<const uint8_t> answer) {
    size_t values = 0;
    switch (request[0]) {
        case 0x02:  // backlight
        case 0x03:  // page shown
        case 0x0A:  // inverted
        case 0x10:  // sleep
        case 0x13:  // notification flags
            values = 1;
            break;
        case 0x0E:  // formats
            values = 4;
            break;
        default:
            return std::nullopt;
    }
    if (answer.size() < 2 + values || answer[1] != 0x01 || request.size() < 1 + values)
        return std::nullopt;
    auto told = answer.subspan(2, values);
    return std::equal(told.begin(), told.end(), request.begin() + 1);
}

// Whether a request sets nothing (it asks what the display holds, or its versions).
bool isQuestion(std::span<const uint8_t> request) {
    return request.size() == 1;
}

// Whether an answer, taken, tells a value other than the one the request set.
bool tellsOtherThanAsked(std::span<const uint8_t> request, std::span<const uint8_t> answer) {
    return saysTheValueAsked(request, answer) == false;
}
}  // namespace

VLDisplayControlPointCh::VLDisplayControlPointCh() {
    setCharacteristicType(kCharacteristicNumber);
}

VLDisplayControlPointCh::~VLDisplayControlPointCh() {
    std::lock_guard<std::mutex> lock(boundMutex_);
    if (boundTimer_)
        boundTimer_->invalidate();
}

std::vector<int64_t> VLDisplayControlPointCh::supportedConfigVersions() const {
    std::lock_guard<std::mutex> lock(valuesMutex_);
    return supportedConfigVersions_;
}

std::optional<VLDisplayDate> VLDisplayControlPointCh::date() const {
    std::lock_guard<std::mutex> lock(valuesMutex_);
    return date_;
}

std::optional<VLDisplayTimeZone> VLDisplayControlPointCh::timeZone() const {
    std::lock_guard<std::mutex> lock(valuesMutex_);
    return timeZone_;
}

std::optional<bool> VLDisplayControlPointCh::sleepOnDisconnectTaken() const {
    std::lock_guard<std::mutex> lock(valuesMutex_);
    return sleepOnDisconnectTaken_;
}

bool VLDisplayControlPointCh::awaitsAnswer(uint8_t opcode,
                                           std::optional<VLDisplayAsker> asker) const {
    std::lock_guard<std::mutex> lock(valuesMutex_);
    return std::any_of(awaitingAnswers_.begin(), awaitingAnswers_.end(), [&](const Awaited& a) {
        return !a.lapsed && a.request.at(0) == opcode && (!asker || a.asker == *asker);
    });
}

namespace {
// The control point whose next write, on this thread, is the service's own request.
thread_local const VLDisplayControlPointCh* serviceAsksOf = nullptr;
// Whether the answer told on this thread ends its request without the display's word.
thread_local bool tellingEndWithoutAnswer = false;
}  // namespace

bool VLDisplayControlPointCh::tellingAnEndWithoutAnswer() {
    return tellingEndWithoutAnswer;
}

namespace {
// The control point whose next write, on this thread, runs `asItGoes` as it goes out.
thread_local const VLDisplayControlPointCh* hookOf = nullptr;
thread_local const std::function<void()>* hook = nullptr;
}  // namespace

bool VLDisplayControlPointCh::askThen(const std::function<bool()>& request,
                                      const std::function<void()>& asItGoes) {
    const auto* outerOf = std::exchange(hookOf, this);
    const auto* outer = std::exchange(hook, &asItGoes);
    bool asked = request();
    hookOf = outerOf;
    hook = outer;
    return asked;
}

bool VLDisplayControlPointCh::writeUnconfirmed(uint8_t opcode) const {
    std::lock_guard<std::mutex> lock(valuesMutex_);
    auto oldest =
        std::find_if(awaitingAnswers_.begin(), awaitingAnswers_.end(),
                     [&](const Awaited& a) { return !a.lapsed && a.request.at(0) == opcode; });
    return oldest != awaitingAnswers_.end() &&
           std::find(writesAwaitingResult_.begin(), writesAwaitingResult_.end(), oldest->write) !=
               writesAwaitingResult_.end();
}

bool VLDisplayControlPointCh::askInWriteOrder(const std::function<bool()>& request) {
    std::lock_guard<std::recursive_mutex> order(issueMutex_);
    return request();
}

bool VLDisplayControlPointCh::askAsService(const std::function<bool()>& request) {
    const auto* outer = std::exchange(serviceAsksOf, this);
    bool asked = request();
    serviceAsksOf = outer;
    return asked;
}

bool VLDisplayControlPointCh::setBacklightOn(uint8_t value) {
    return request({0x02, value});
}

bool VLDisplayControlPointCh::showPageWithBinaryKey(uint8_t key, uint8_t timeout) {
    return request({0x03, key, timeout});
}

bool VLDisplayControlPointCh::getBacklightState() {
    return request({0x05});
}

bool VLDisplayControlPointCh::getVisablePage() {
    return request({0x06});
}

bool VLDisplayControlPointCh::setDeviceDate(VLDisplayDate date, VLDisplayTimeZone zone) {
    // A date that names no whole second a clock can count (not a number, or beyond 2^63
    // seconds either way) would set the display to some other time: refused.
    constexpr double kCountable = 9223372036854775808.0;  // 2^63
    double whole = std::trunc(date);
    if (!(whole > -kCountable && whole < kCountable)) {
        VL_DEBUG_LOG("ERROR: display date %g refused: no second a clock counts", date);
        return false;
    }
    auto seconds = static_cast<uint32_t>(static_cast<int64_t>(whole) & 0xFFFFFFFF);
    auto offset = static_cast<uint32_t>(zone.secondsFromGMT);
    const uint8_t bytes[] = {0x07,
                             0x00,
                             static_cast<uint8_t>(seconds),
                             static_cast<uint8_t>(seconds >> 8),
                             static_cast<uint8_t>(seconds >> 16),
                             static_cast<uint8_t>(seconds >> 24),
                             static_cast<uint8_t>(offset),
                             static_cast<uint8_t>(offset >> 8),
                             static_cast<uint8_t>(offset >> 16),
                             static_cast<uint8_t>(offset >> 24)};
    // The date is the display's once it answers that it took it (decodeResponse): until then,
    // and after a refusal, it keeps the one before. It goes with its write, in the order
    // written (issueWrite), so that each answer finds the date it answers.
    std::lock_guard<std::recursive_mutex> order(issueMutex_);
    dateBeingWritten_ = AskedDate{date, zone};
    bool written = request(bytes);
    dateBeingWritten_.reset();
    return written;
}

bool VLDisplayControlPointCh::getDeviceDate() {
    return request({0x08});
}

bool VLDisplayControlPointCh::setDisplayInverted(bool inverted) {
    return request({0x0A, uint8_t(inverted ? 1 : 0)});
}

bool VLDisplayControlPointCh::getDisplayInverted() {
    return request({0x0B});
}

bool VLDisplayControlPointCh::getSupportedConfigVersions() {
    return request({0x0C});
}

bool VLDisplayControlPointCh::setAutoPageScrollWithDelay(double seconds) {
    // Negative and not-a-number delays switch scrolling off.
    double ms = std::isnan(seconds) || seconds <= 0 ? 0 : std::trunc(seconds * 1000.0);
    uint16_t value = ms >= 65535.0 ? 0xFFFF : static_cast<uint16_t>(ms);
    return request(
        {0x0D, 0x00, static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)});
}

bool VLDisplayControlPointCh::setDateFormat(int32_t dateFormat, int32_t timeFormat,
                                            int32_t startDayOfWeek, int32_t watchfaceStyle) {
    const uint8_t bytes[] = {0x0E, static_cast<uint8_t>(dateFormat),
                             static_cast<uint8_t>(timeFormat), static_cast<uint8_t>(startDayOfWeek),
                             static_cast<uint8_t>(watchfaceStyle)};
    return request(bytes);
}

bool VLDisplayControlPointCh::getDateTimeFormats() {
    return request({0x0F});
}

bool VLDisplayControlPointCh::setShouldSleepOnDisconnect(bool sleep) {
    return request({0x10, uint8_t(sleep ? 1 : 0)});
}

bool VLDisplayControlPointCh::playSoundWithBinaryKey(uint8_t key, uint8_t source, uint8_t repeat) {
    return request({0x12, key, source, repeat});
}

bool VLDisplayControlPointCh::setNotificationDisplay(
    uint8_t flags,
    const std::shared_ptr<VLDisplayControlPointNotificationCountDisplayConfig>& config) {
    std::vector<uint8_t> bytes{0x13, flags, 0};
    if (config) {
        const auto& instances = config->countDisplayInstances;
        // The count byte says how many triples follow; at most four fit the packet.
        size_t sent = std::min<size_t>(instances.size(), 4);
        bytes[2] = static_cast<uint8_t>(sent);
        for (size_t i = 0; i < sent; ++i) {
            bytes.push_back(instances[i].pageKey);
            bytes.push_back(instances[i].valueKey);
            bytes.push_back(instances[i].iconKey);
        }
    }
    return request(bytes);
}

bool VLDisplayControlPointCh::getNotificationDisplay() {
    return request({0x14});
}

bool VLDisplayControlPointCh::request(std::span<const uint8_t> bytes) {
    // Counted as it goes out (issueWrite): what was written, in the order written.
    return !bytes.empty() && writeBytes(bytes.data(), bytes.size());
}

void VLDisplayControlPointCh::issueWrite(
    const std::shared_ptr<platform::ble::Peripheral>& peripheral,
    const std::shared_ptr<platform::ble::Characteristic>& characteristic,
    std::span<const uint8_t> bytes, platform::ble::WriteType type) {
    // Counted before the radio has it, so that an answer coming at once finds its request, and
    // in the order the radio has them: two threads asking at once would otherwise count one
    // request first and write the other first, and a write's result would be charged to the
    // request of the other write. Held only from the counting to the issue: the decoder's lock
    // was let go already.
    bool refusedAtOnce = false;
    {
        std::lock_guard<std::recursive_mutex> order(issueMutex_);
        if (!bytes.empty()) {
            // What the asker keeps of this write, kept as it goes out, in the order of the
            // writes (its own write only: not what the radio's report of it sets off).
            if (hookOf == this && hook) {
                const auto* asItGoes = std::exchange(hook, nullptr);
                hookOf = nullptr;
                (*asItGoes)();
            }
            // Only the one write the service asks is its own: whatever the radio's report
            // of it sets off on this thread is not.
            const bool services = serviceAsksOf == this;
            if (services)
                serviceAsksOf = nullptr;
            Awaited awaited{++writesCounted_,
                            services ? VLDisplayAsker::Service : VLDisplayAsker::Application,
                            std::vector<uint8_t>(bytes.begin(), bytes.end()), std::nullopt,
                            platform::Clock::now()};
            if (bytes[0] == 0x07)
                awaited.date = std::exchange(dateBeingWritten_, std::nullopt);
            std::lock_guard<std::mutex> lock(valuesMutex_);
            if (type == platform::ble::WriteType::WithResponse)
                writesAwaitingResult_.push_back(awaited.write);
            awaitingAnswers_.push_back(std::move(awaited));
        }
        const auto outer = issuingThread_.exchange(std::this_thread::get_id());
        VLCharacteristicDecoder::issueWrite(peripheral, characteristic, bytes, type);
        issuingThread_ = outer;
        if (outer == std::thread::id())  // the outermost write tells
            refusedAtOnce = std::exchange(refusedWhileIssuing_, false);
    }
    armBoundTimer();
    // A refusal the radio reported from within the write is told once the order is let go.
    if (refusedAtOnce && !isLockedByThisThread())
        tellAnswers();
}

void VLDisplayControlPointCh::armBoundTimer() {
    std::optional<platform::MonoTime> due;
    {
        std::lock_guard<std::mutex> lock(valuesMutex_);
        for (const auto& a : awaitingAnswers_) {
            const auto bound = a.writtenAt + platform::seconds(kAnswerTimeout) +
                               (a.lapsed ? platform::seconds(kLateAnswerWindow)
                                         : platform::Duration::zero());
            if (!due || bound < *due)
                due = bound;
        }
        for (const auto& [opcode, refusal] : heldRefusals_) {
            const auto bound = refusal.at + platform::seconds(kRepeatWindow);
            if (!due || bound < *due)
                due = bound;
        }
    }
    std::lock_guard<std::mutex> lock(boundMutex_);
    if (boundTimer_ && boundTimer_->isValid() && due == boundDue_)
        return;
    if (boundTimer_)
        boundTimer_->invalidate();
    boundTimer_.reset();
    boundDue_ = due;
    if (!due)
        return;
    std::weak_ptr<VLCharacteristicDecoder> weak = weak_from_this();
    const auto wait = std::max(*due - platform::Clock::now(), platform::Duration::zero());
    boundTimer_ = platform::Timer::scheduled(wait, false, [weak] {
        if (auto base = weak.lock())
            static_cast<VLDisplayControlPointCh&>(*base).boundReached();
    });
}

void VLDisplayControlPointCh::boundReached() {
    // A refusal held past the moment a repeat takes is its request's own.
    bool held = false;
    {
        std::lock_guard<std::mutex> lock(valuesMutex_);
        held = !heldRefusals_.empty();
    }
    if (held && lockBeforeTimeout(1.0)) {
        const bool taken = takeHeldRefusals(platform::Clock::now());
        unlock();
        if (taken)
            tellAnswers();
    }
    std::vector<Awaited> ended;
    {
        std::lock_guard<std::mutex> lock(valuesMutex_);
        const auto now = platform::Clock::now();
        const auto timeout = platform::seconds(kAnswerTimeout);
        const auto window = platform::seconds(kLateAnswerWindow);
        std::erase_if(awaitingAnswers_, [&](const Awaited& a) {
            return a.lapsed && now >= a.writtenAt + timeout + window;
        });
        for (auto& a : awaitingAnswers_) {
            if (!a.lapsed && now >= a.writtenAt + timeout) {
                a.lapsed = true;
                ended.push_back(a);
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(boundMutex_);
        boundDue_.reset();
    }
    armBoundTimer();
    tellEndsWithoutAnswer(ended);
}

void VLDisplayControlPointCh::linkDropped() {
    std::vector<Awaited> ended;
    {
        std::lock_guard<std::mutex> lock(valuesMutex_);
        for (auto& a : awaitingAnswers_)
            if (!a.lapsed)
                ended.push_back(std::move(a));
        awaitingAnswers_.clear();
        writesAwaitingResult_.clear();
        heldRefusals_.clear();
    }
    {
        std::lock_guard<std::mutex> lock(boundMutex_);
        if (boundTimer_)
            boundTimer_->invalidate();
        boundTimer_.reset();
        boundDue_.reset();
    }
    tellEndsWithoutAnswer(ended);
}

void VLDisplayControlPointCh::endRequestsWithConnection() {
    // The link may still be up: each request stays, told, so that its answer, should it come,
    // is taken for no later request.
    std::vector<Awaited> ended;
    {
        std::lock_guard<std::mutex> lock(valuesMutex_);
        for (auto& a : awaitingAnswers_) {
            if (!a.lapsed) {
                a.lapsed = true;
                ended.push_back(a);
            }
        }
    }
    armBoundTimer();
    tellEndsWithoutAnswer(ended);
}

void VLDisplayControlPointCh::tellEndsWithoutAnswer(const std::vector<Awaited>& ended) {
    if (ended.empty())
        return;
    // Decoded as an answer is, under the decoder's lock, and told without.
    const bool decoding = isLockedByThisThread();
    if (!decoding && !lockBeforeTimeout(1.0))
        return;
    endingWithoutAnswer_ = true;
    for (const auto& request : ended)
        decodeAnswer(request, false, {});
    endingWithoutAnswer_ = false;
    if (decoding)
        return;  // told as the decode under way ends
    unlock();
    tellAnswers();
}

void VLDisplayControlPointCh::didWriteValue(bool refused) {
    std::optional<Awaited> request;
    {
        std::lock_guard<std::mutex> lock(valuesMutex_);
        if (writesAwaitingResult_.empty())
            return;
        uint64_t write = writesAwaitingResult_.front();
        writesAwaitingResult_.pop_front();
        if (!refused)
            return;
        auto found = std::find_if(awaitingAnswers_.begin(), awaitingAnswers_.end(),
                                  [&](const Awaited& a) { return a.write == write; });
        if (found == awaitingAnswers_.end())
            return;
        const bool told = found->lapsed;
        request = std::move(*found);
        awaitingAnswers_.erase(found);
        if (told)
            return;
    }
    // The display never had the request and never answers it: it is answered here as the
    // display answers a request it refuses (with what is known, unchanged), so that whoever
    // asked hears its end. Decoded as an answer is, under the decoder's lock, and told without.
    const bool decoding = isLockedByThisThread();
    if (!decoding && !lockBeforeTimeout(1.0))
        return;
    decodeAnswer(*request, false, {});
    if (!decoding)
        unlock();
    if (issuingThread_.load() == std::this_thread::get_id()) {
        refusedWhileIssuing_ = true;  // told as the write ends (issueWrite)
        return;
    }
    if (!decoding)
        tellAnswers();  // otherwise told as the decode under way ends
}

std::optional<VLDisplayControlPointCh::Awaited> VLDisplayControlPointCh::takeAwaitedAnswer(
    std::span<const uint8_t> answer, bool repeated) {
    const uint8_t opcode = answer[0];
    auto of = [opcode](const Awaited& a) { return a.request.at(0) == opcode; };
    std::lock_guard<std::mutex> lock(valuesMutex_);
    auto found = std::find_if(awaitingAnswers_.begin(), awaitingAnswers_.end(), of);
    if (found == awaitingAnswers_.end())
        return std::nullopt;
    if (found->lapsed) {
        // A request told unanswered at its time-out keeps its place for its late answer. An
        // answer saying the value a later request set is that request's, unless an earlier one
        // set that value too: the display answers in order, so those before it that set
        // another value are never answered now. Where a lapsed request set the same value, the
        // display holds it whichever of the two this answers: the later request hears it, and
        // the lapsed one stays, as long as the later one would have, for the answer that may
        // still follow. So with a question (a request that sets nothing): the value a question
        // is told is what the display holds, whichever question it answers.
        auto keepsTheAnswer = [&](const Awaited& a) {
            return saysTheValueAsked(a.request, answer) == true ||
                   (isQuestion(a.request) && answer.size() > 1 && answer[1] == 0x01);
        };
        auto later = std::find_if(std::next(found), awaitingAnswers_.end(), [&](const Awaited& a) {
            return of(a) && !a.lapsed && keepsTheAnswer(a);
        });
        if (later != awaitingAnswers_.end()) {
            const uint64_t write = later->write;
            const auto writtenAt = later->writtenAt;
            for (auto& a : awaitingAnswers_)
                if (of(a) && a.lapsed && a.write < write)
                    a.writtenAt = std::max(a.writtenAt, writtenAt);
            std::erase_if(awaitingAnswers_, [&](const Awaited& a) {
                return of(a) && a.lapsed && a.write < write && !keepsTheAnswer(a);
            });
            found = std::find_if(awaitingAnswers_.begin(), awaitingAnswers_.end(),
                                 [&](const Awaited& a) { return a.write == write; });
            auto request = std::move(*found);
            awaitingAnswers_.erase(found);
            return request;
        }
    }
    if (repeated && tellsOtherThanAsked(found->request, answer))
        return std::nullopt;
    auto request = std::move(*found);
    awaitingAnswers_.erase(found);
    return request;
}

bool VLDisplayControlPointCh::decodeCharacteristicData() {
    auto value = characteristicValue();
    if (value.empty())
        return false;
    if (value[0] == 0x09) {
        decodeResponse(value.subspan(1));
    } else if (value[0] == 0x01 && value.size() >= 6) {
        timestamp_ = static_cast<uint16_t>(value[1] | (value[2] << 8));
        pageIndex_ = value[3];
        buttonState_ = static_cast<uint16_t>(value[4] | (value[5] << 8));
    }
    setHasData(true);
    return true;
}


void VLDisplayControlPointCh::decodeResponse(std::span<const uint8_t> bytes) {
    if (bytes.size() < 2)
        return;
    // Each request is answered once: an answer no request waits for (a display that answers
    // twice, or on its own) is no news. Nor is, from a display that says back the settings it
    // takes, its last answer again when it says another value than the setting waiting for
    // its answer asked: that is the answer before, told twice, and the setting's own answer is
    // still to come. A display heard saying its answers twice owes, a moment after each, its
    // repeat: the same answer then is that repeat, also where it tells no value to know it by
    // (a refusal).
    const uint8_t opcode = bytes[0];
    auto& last = lastAnswers_[opcode];
    const bool same =
        std::equal(last.bytes.begin(), last.bytes.end(), bytes.begin(), bytes.end());
    const auto now = platform::Clock::now();
    if (same && saysAnswersTwice_) {
        auto owed = repeatOwedUntil_.find(opcode);
        if (owed != repeatOwedUntil_.end() && now <= owed->second) {
            repeatOwedUntil_.erase(owed);
            return;
        }
    }
    // A refusal held (said again once the next request of its kind had been written) is settled
    // by this answer of its kind. The same refusal again: one of the two is the other said
    // again, and the one request waiting was refused either way; it hears this one. Another
    // answer while one request waits: that request's own, so the refusal held was the one
    // before said again. In both, a display that has one request waiting and says three answers
    // for two says its answers twice. With more requests waiting, another answer may be the
    // next one's: the refusal held is taken first, as it would have been.
    bool mayHold = true;
    std::optional<HeldRefusal> held;
    {
        std::lock_guard<std::mutex> lock(valuesMutex_);
        if (auto found = heldRefusals_.find(opcode); found != heldRefusals_.end()) {
            held = std::move(found->second);
            heldRefusals_.erase(found);
        }
    }
    if (held) {
        mayHold = false;
        const size_t waiting = waitingOf(opcode);
        if (waiting <= 1)
            saysAnswersTwice_ = true;
        else if (!same)
            takeAnswer(held->bytes, held->at, false);
    }
    // A refusal said again a moment after the one before, by a display not yet heard saying
    // its answers twice, while a request of its kind waits, is that request's refusal or the
    // one before said again. Before the radio has even confirmed that request's write, it is
    // most likely the one before said again: it is taken for none, once, and that request hears
    // its own answer or, none coming, ends at its time-out as refused, which is true whichever
    // request the refusal answered. Once the write is confirmed it is held for what the display
    // says next (above), at most the moment a repeat takes; nothing coming, it is that
    // request's own.
    if (mayHold && same && bytes[1] != 0x01 && !saysAnswersTwice_ && !last.heldBack &&
        now <= last.at + platform::seconds(kRepeatWindow) && waitingOf(opcode) > 0) {
        last.heldBack = true;
        if (writeUnconfirmed(opcode))
            return;
        {
            std::lock_guard<std::mutex> lock(valuesMutex_);
            heldRefusals_[opcode] =
                HeldRefusal{std::vector<uint8_t>(bytes.begin(), bytes.end()), now};
        }
        armBoundTimer();
        return;
    }
    takeAnswer(bytes, now, same && last.echoed);
}

void VLDisplayControlPointCh::takeAnswer(std::span<const uint8_t> bytes, platform::MonoTime at,
                                         bool again) {
    const uint8_t opcode = bytes[0];
    auto& last = lastAnswers_[opcode];
    const bool same =
        std::equal(last.bytes.begin(), last.bytes.end(), bytes.begin(), bytes.end());
    auto request = takeAwaitedAnswer(bytes, again);
    if (!request) {
        if (same)
            saysAnswersTwice_ = true;
        return;
    }
    last.bytes.assign(bytes.begin(), bytes.end());
    last.echoed = !tellsOtherThanAsked(request->request, bytes);
    last.at = at;
    last.heldBack = false;
    if (saysAnswersTwice_)
        repeatOwedUntil_[opcode] = at + platform::seconds(kRepeatWindow);
    // A request told unanswered at its time-out is answered late: what its answer says the
    // display holds is the display's truth all the same, and is taken; its asker heard its end
    // then, and hears nothing more.
    decodeAnswer(*request, bytes[1] == 0x01, bytes.subspan(2), !request->lapsed);
}

size_t VLDisplayControlPointCh::waitingOf(uint8_t opcode) const {
    std::lock_guard<std::mutex> lock(valuesMutex_);
    return static_cast<size_t>(
        std::count_if(awaitingAnswers_.begin(), awaitingAnswers_.end(),
                      [&](const Awaited& a) { return !a.lapsed && a.request.at(0) == opcode; }));
}

bool VLDisplayControlPointCh::takeHeldRefusals(platform::MonoTime now) {
    std::vector<HeldRefusal> due;
    {
        std::lock_guard<std::mutex> lock(valuesMutex_);
        for (auto it = heldRefusals_.begin(); it != heldRefusals_.end();) {
            if (now >= it->second.at + platform::seconds(kRepeatWindow)) {
                due.push_back(std::move(it->second));
                it = heldRefusals_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& refusal : due)
        takeAnswer(refusal.bytes, refusal.at, false);
    return !due.empty();
}

void VLDisplayControlPointCh::decodeAnswer(const Awaited& request, bool ok,
                                           std::span<const uint8_t> payload, bool tell) {
    const uint8_t opcode = request.request.at(0);
    // What the display holds now, as the answer tells it: its payload, or, when a setting it
    // took comes back without one, the setting asked. None when it took nothing, or told
    // nothing of what it holds.
    auto told = [&](size_t bytes) -> std::span<const uint8_t> {
        if (!ok)
            return {};
        if (payload.size() >= bytes)
            return payload;
        auto asked = std::span<const uint8_t>(request.request).subspan(1);
        return asked.size() >= bytes ? asked : std::span<const uint8_t>{};
    };
    // What the answer tells is taken now, as decoded; the delegate hears it once the decoder's
    // lock is let go (decodeAndTellAnswers), unless it is not to be told.
    auto queue = [&](Answer answer) {
        if (tell)
            queueAnswer(request.asker, std::move(answer));
    };
    switch (opcode) {
        case 0x02:
        case 0x05:
            if (auto value = told(1); !value.empty())
                backlight_ = value[0] != 0;
            queue([on = backlight_](auto& d, VLDisplayAsker asker) {
                d.displayControlPointDidRespondBacklightOn(on, asker);
            });
            break;
        case 0x03:
        case 0x06:
            if (auto value = told(1); !value.empty())
                pageIndex_ = value[0];
            queue([key = pageIndex_.load()](auto& d, VLDisplayAsker asker) {
                d.displayControlPointDidRespondPageVisableWithBinaryKey(key, asker);
            });
            break;
        case 0x07:
        case 0x08:
            // The date asked is taken when the display says it took it; the payload carries
            // no date.
            if (ok && request.date) {
                std::lock_guard<std::mutex> lock(valuesMutex_);
                date_ = request.date->date;
                timeZone_ = request.date->zone;
            }
            queue([date = date(), zone = timeZone()](auto& d, VLDisplayAsker asker) {
                d.displayControlPointDidRespondDate(date, zone, asker);
            });
            break;
        case 0x0A:
        case 0x0B:
            if (auto value = told(1); !value.empty())
                inverted_ = value[0] != 0;
            queue([inverted = inverted_](auto& d, VLDisplayAsker asker) {
                d.displayControlPointDidRespondDisplayInverted(inverted, asker);
            });
            break;
        case 0x0C:
            if (ok && !payload.empty()) {
                // A count beyond the bytes received is cut to what arrived.
                size_t n = std::min<size_t>(payload[0], payload.size() - 1);
                std::vector<int64_t> versions;
                for (size_t i = 1; i <= n; ++i)
                    versions.push_back(payload[i]);
                std::lock_guard<std::mutex> lock(valuesMutex_);
                supportedConfigVersions_ = std::move(versions);
            }
            queue([versions = supportedConfigVersions()](auto& d, VLDisplayAsker asker) {
                d.displayControlPointDidRespondSupportedConfigVersions(versions, asker);
            });
            break;
        case 0x0D:
            queue([](auto& d, VLDisplayAsker asker) {
                d.displayControlPointDidRespondAutoPageScrollWithDelay(0.0, asker);
            });
            break;
        case 0x0E:
        case 0x0F:
            if (auto value = told(4); !value.empty()) {
                dateFormat_ = value[0];
                timeFormat_ = value[1];
                startDayOfWeek_ = value[2];
                watchfaceStyle_ = value[3];
            }
            queue([date = dateFormat_, time = timeFormat_, day = startDayOfWeek_,
                   face = watchfaceStyle_](auto& d, VLDisplayAsker asker) {
                d.displayControlPointDidRespondDateFormat(date, time, day, face, asker);
            });
            break;
        case 0x10:
            if (auto value = told(1); !value.empty()) {
                sleepOnDisconnect_ = value[0] != 0;
                std::lock_guard<std::mutex> lock(valuesMutex_);
                sleepOnDisconnectTaken_ = sleepOnDisconnect_;
            }
            queue([sleep = sleepOnDisconnect_](auto& d, VLDisplayAsker asker) {
                d.displayControlPointDidRespondSleepOnDisconnect(sleep, asker);
            });
            break;
        case 0x12:
            queue([key = payload.empty() ? uint8_t{0} : payload[0],
                   source = payload.size() > 1 ? payload[1] : uint8_t{0}](auto& d,
                                                                          VLDisplayAsker asker) {
                d.displayControlPointDidReponsdPlaySoundWithBinaryKey(key, source, asker);
            });
            break;
        case 0x13:
        case 0x14:
            if (auto value = told(1); !value.empty()) {
                notificationFlags_ = value[0];
                notificationFlagsKnown_ = true;
            }
            queue([flags = notificationFlags_](auto& d, VLDisplayAsker asker) {
                d.displayControlPointDidRespondNotificationDisplay(flags, asker);
            });
            break;
        default:
            break;
    }
}

void VLDisplayControlPointCh::queueAnswer(VLDisplayAsker asker, Answer answer) {
    answers_.queue([this, asker, answer = std::move(answer), unanswered = endingWithoutAnswer_] {
        // Whoever is the delegate now: once it has been cleared, nobody hears more.
        std::shared_ptr<VLDisplayControlPointChDelegate> delegate;
        {
            std::lock_guard<std::mutex> lock(delegateMutex_);
            delegate = delegate_.lock();
        }
        if (!delegate)
            return;
        struct Telling {
            bool outer;
            ~Telling() { tellingEndWithoutAnswer = outer; }
        } telling{std::exchange(tellingEndWithoutAnswer, unanswered)};
        answer(*delegate, asker);
    });
}

void VLDisplayControlPointCh::decodeAndTellAnswers() {
    decodeCharacteristicDataUsingLock();
    tellAnswers();
}

void VLDisplayControlPointCh::tellAnswers() {
    answers_.tell();
}

void VLDisplayControlPointCh::reset() {
    buttonState_ = 255;
    pageIndex_ = 255;
    {
        std::lock_guard<std::mutex> lock(valuesMutex_);
        awaitingAnswers_.clear();
        writesAwaitingResult_.clear();
        lastAnswers_.clear();
        heldRefusals_.clear();
    }
    saysAnswersTwice_ = false;
    repeatOwedUntil_.clear();
    VLCharacteristicDecoder::reset();
}
