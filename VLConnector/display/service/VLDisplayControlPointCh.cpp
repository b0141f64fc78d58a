#include "VLConnector/display/service/VLDisplayControlPointCh.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "VLConnector/core/VLAPIDebugLog.h"

VLDisplayControlPointCh::VLDisplayControlPointCh() {
    setCharacteristicType(kCharacteristicNumber);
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

bool VLDisplayControlPointCh::sleepOnDisconnectAwaitingAnswer() const {
    std::lock_guard<std::mutex> lock(valuesMutex_);
    return awaitingAnswers_[0x10] != 0;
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
            std::lock_guard<std::mutex> lock(valuesMutex_);
            ++awaitingAnswers_[bytes[0]];
            if (bytes[0] == 0x07 && dateBeingWritten_)
                datesAwaitingAnswer_.push_back(*std::exchange(dateBeingWritten_, std::nullopt));
            if (type == platform::ble::WriteType::WithResponse)
                writesAwaitingResult_.push_back(bytes[0]);
        }
        const auto outer = issuingThread_.exchange(std::this_thread::get_id());
        VLCharacteristicDecoder::issueWrite(peripheral, characteristic, bytes, type);
        issuingThread_ = outer;
        if (outer == std::thread::id())  // the outermost write tells
            refusedAtOnce = std::exchange(refusedWhileIssuing_, false);
    }
    // A refusal the radio reported from within the write is told once the order is let go.
    if (refusedAtOnce && !isLockedByThisThread())
        tellAnswers();
}

void VLDisplayControlPointCh::didWriteValue(bool refused) {
    uint8_t opcode = 0;
    {
        std::lock_guard<std::mutex> lock(valuesMutex_);
        if (writesAwaitingResult_.empty())
            return;
        opcode = writesAwaitingResult_.front();
        writesAwaitingResult_.pop_front();
    }
    if (!refused)
        return;
    // The display never had the request and never answers it: it is answered here as the
    // display answers a request it refuses (with what is known, unchanged), so that whoever
    // asked hears its end. Decoded as an answer is, under the decoder's lock, and told without.
    const uint8_t refusal[] = {opcode, 0x00};
    const bool decoding = isLockedByThisThread();
    if (!decoding && !lockBeforeTimeout(1.0)) {
        takeAwaitedAnswer(opcode);
        return;
    }
    decodeResponse(refusal);
    if (!decoding)
        unlock();
    if (issuingThread_.load() == std::this_thread::get_id()) {
        refusedWhileIssuing_ = true;  // told as the write ends (issueWrite)
        return;
    }
    if (!decoding)
        tellAnswers();  // otherwise told as the decode under way ends
}

bool VLDisplayControlPointCh::takeAwaitedAnswer(uint8_t opcode, std::optional<AskedDate>* asked) {
    std::lock_guard<std::mutex> lock(valuesMutex_);
    auto& awaiting = awaitingAnswers_[opcode];
    if (awaiting == 0)
        return false;
    --awaiting;
    if (opcode == 0x07 && !datesAwaitingAnswer_.empty()) {
        if (asked)
            *asked = datesAwaitingAnswer_.front();
        datesAwaitingAnswer_.pop_front();
    }
    return true;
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
    uint8_t opcode = bytes[0];
    // Each request is answered once: an answer no request waits for (a display that answers
    // twice, or on its own) is no news.
    std::optional<AskedDate> askedDate;
    if (!takeAwaitedAnswer(opcode, &askedDate))
        return;
    bool ok = bytes[1] == 0x01;
    auto payload = bytes.subspan(2);
    // What the answer tells is taken now, as decoded; the delegate hears it once the decoder's
    // lock is let go (decodeAndTellAnswers).
    auto byte0 = [&](auto fallback) { return payload.empty() ? fallback : payload[0]; };
    switch (opcode) {
        case 0x02:
        case 0x05:
            if (ok && !payload.empty())
                backlight_ = payload[0] != 0;
            queueAnswer([on = backlight_](VLDisplayControlPointChDelegate& d) {
                d.displayControlPointDidRespondBacklightOn(on);
            });
            break;
        case 0x03:
        case 0x06:
            if (ok && !payload.empty())
                pageIndex_ = payload[0];
            queueAnswer([key = pageIndex_.load()](VLDisplayControlPointChDelegate& d) {
                d.displayControlPointDidRespondPageVisableWithBinaryKey(key);
            });
            break;
        case 0x07:
        case 0x08:
            // The date asked is taken when the display says it took it; the payload carries
            // no date.
            if (ok && askedDate) {
                std::lock_guard<std::mutex> lock(valuesMutex_);
                date_ = askedDate->date;
                timeZone_ = askedDate->zone;
            }
            queueAnswer([date = date(), zone = timeZone()](VLDisplayControlPointChDelegate& d) {
                d.displayControlPointDidRespondDate(date, zone);
            });
            break;
        case 0x0A:
        case 0x0B:
            if (ok && !payload.empty())
                inverted_ = payload[0] != 0;
            queueAnswer([inverted = inverted_](VLDisplayControlPointChDelegate& d) {
                d.displayControlPointDidRespondDisplayInverted(inverted);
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
            queueAnswer(
                [versions = supportedConfigVersions()](VLDisplayControlPointChDelegate& d) {
                    d.displayControlPointDidRespondSupportedConfigVersions(versions);
                });
            break;
        case 0x0D:
            queueAnswer([](VLDisplayControlPointChDelegate& d) {
                d.displayControlPointDidRespondAutoPageScrollWithDelay(0.0);
            });
            break;
        case 0x0E:
        case 0x0F:
            if (ok && payload.size() >= 4) {
                dateFormat_ = payload[0];
                timeFormat_ = payload[1];
                startDayOfWeek_ = payload[2];
                watchfaceStyle_ = payload[3];
            }
            queueAnswer([date = dateFormat_, time = timeFormat_, day = startDayOfWeek_,
                         face = watchfaceStyle_](VLDisplayControlPointChDelegate& d) {
                d.displayControlPointDidRespondDateFormat(date, time, day, face);
            });
            break;
        case 0x10:
            if (ok && !payload.empty()) {
                sleepOnDisconnect_ = payload[0] != 0;
                std::lock_guard<std::mutex> lock(valuesMutex_);
                sleepOnDisconnectTaken_ = sleepOnDisconnect_;
            }
            queueAnswer([sleep = sleepOnDisconnect_](VLDisplayControlPointChDelegate& d) {
                d.displayControlPointDidRespondSleepOnDisconnect(sleep);
            });
            break;
        case 0x12:
            queueAnswer([key = byte0(uint8_t{0}), source = payload.size() > 1 ? payload[1] : 0](
                            VLDisplayControlPointChDelegate& d) {
                d.displayControlPointDidReponsdPlaySoundWithBinaryKey(key, source);
            });
            break;
        case 0x13:
        case 0x14:
            if (ok && !payload.empty()) {
                notificationFlags_ = payload[0];
                notificationFlagsKnown_ = true;
            }
            queueAnswer([flags = notificationFlags_](VLDisplayControlPointChDelegate& d) {
                d.displayControlPointDidRespondNotificationDisplay(flags);
            });
            break;
        default:
            break;
    }
}

void VLDisplayControlPointCh::queueAnswer(Answer answer) {
    answers_.queue([this, answer = std::move(answer)] {
        // Whoever is the delegate now: once it has been cleared, nobody hears more.
        std::shared_ptr<VLDisplayControlPointChDelegate> delegate;
        {
            std::lock_guard<std::mutex> lock(delegateMutex_);
            delegate = delegate_.lock();
        }
        if (delegate)
            answer(*delegate);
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
        awaitingAnswers_.fill(0);
        writesAwaitingResult_.clear();
        datesAwaitingAnswer_.clear();
    }
    VLCharacteristicDecoder::reset();
}
