#pragma once
// The display control point (0xE006): backlight, shown page, clock, inversion, formats, sleep,
// auto scroll, sounds and the phone-notification count display; the display's answers (0x09)
// and its state reports (0x01: page and buttons).

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "VLConnector/btle/VLCharacteristicDecoder.h"
#include "VLConnector/display/service/VLInOrderTeller.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Timer.h"

// One place where the display shows a count of phone notifications (binary keys; icon 255 when
// there is none).
struct VLDisplayControlPointNotificationCountDisplayInstance {
    uint8_t pageKey = 255;
    uint8_t valueKey = 255;
    uint8_t iconKey = 255;
};

struct VLDisplayControlPointNotificationCountDisplayConfig {
    std::vector<VLDisplayControlPointNotificationCountDisplayInstance> countDisplayInstances;
};

// Seconds since 2001-01-01 00:00:00 UTC, and a zone as its offset from UTC in seconds.
using VLDisplayDate = double;
struct VLDisplayTimeZone {
    int32_t secondsFromGMT = 0;
    bool operator==(const VLDisplayTimeZone&) const = default;
};

// Who asked a request of the control point: the application (through the display service), or
// the service of its own accord (what it gives the display as a link comes up, after a screen
// went up, before the link goes). The application hears the answers to its own requests only.
enum class VLDisplayAsker : uint8_t { Application, Service };

// Every answer comes with who asked the request it answers.
class VLDisplayControlPointChDelegate {
  public:
    virtual ~VLDisplayControlPointChDelegate() = default;
    virtual void displayControlPointDidRespondBacklightOn(bool on, VLDisplayAsker asker) = 0;
    virtual void displayControlPointDidRespondDisplayInverted(bool inverted,
                                                              VLDisplayAsker asker) = 0;
    virtual void displayControlPointDidRespondPageVisableWithBinaryKey(uint8_t key,
                                                                       VLDisplayAsker asker) = 0;
    virtual void displayControlPointDidRespondDate(std::optional<VLDisplayDate> date,
                                                   std::optional<VLDisplayTimeZone> zone,
                                                   VLDisplayAsker asker) = 0;
    virtual void displayControlPointDidRespondSupportedConfigVersions(
        const std::vector<int64_t>& versions, VLDisplayAsker asker) = 0;
    virtual void displayControlPointDidRespondAutoPageScrollWithDelay(double delay,
                                                                      VLDisplayAsker asker) = 0;
    virtual void displayControlPointDidRespondDateFormat(int32_t dateFormat, int32_t timeFormat,
                                                         int32_t startDayOfWeek,
                                                         int32_t watchfaceStyle,
                                                         VLDisplayAsker asker) = 0;
    virtual void displayControlPointDidRespondSleepOnDisconnect(bool sleep,
                                                                VLDisplayAsker asker) = 0;
    virtual void displayControlPointDidReponsdPlaySoundWithBinaryKey(uint8_t key, uint8_t source,
                                                                     VLDisplayAsker asker) = 0;
    virtual void displayControlPointDidRespondNotificationDisplay(uint8_t flags,
                                                                  VLDisplayAsker asker) = 0;
};

class VLDisplayControlPointCh : public VLCharacteristicDecoder {
  public:
    static constexpr uint16_t kCharacteristicNumber = 0xE006;
    // A request the display has not answered this long after its write is told as one it
    // refused (what is known, unchanged). Its answer, should it still come within
    // kLateAnswerWindow after that, ends nothing more.
    static constexpr double kAnswerTimeout = 30.0;
    static constexpr double kLateAnswerWindow = 30.0;
    // How long after an answer the display that says its answers twice may say it again.
    static constexpr double kRepeatWindow = 5.0;

    VLDisplayControlPointCh();
    ~VLDisplayControlPointCh() override;

    // The result of a write on the characteristic (writes with response are answered in the
    // order written): the request of a refused write waits for no answer, and is told to the
    // delegate as one the display refused.
    void didWriteValue(bool refused);
    // The link went (or the connection ends): no request written on it will be answered now.
    // Each still waiting is told, once, as one the display refused.
    void linkDropped();
    // The connection ends, its link maybe still up: each request still waiting is told, once,
    // as one the display refused.
    void endRequestsWithConnection();
    // Whether the answer being told on this thread ends its request without the display's word
    // (its link went, or it never answered in time): the delegate may keep what was asked.
    static bool tellingAnEndWithoutAnswer();

    bool setBacklightOn(uint8_t value);
    bool showPageWithBinaryKey(uint8_t key, uint8_t timeout);
    bool getBacklightState();
    bool getVisablePage();
    bool setDeviceDate(VLDisplayDate date, VLDisplayTimeZone zone);
    bool getDeviceDate();
    bool setDisplayInverted(bool inverted);
    bool getDisplayInverted();
    bool getSupportedConfigVersions();
    bool setAutoPageScrollWithDelay(double seconds);
    bool setDateFormat(int32_t dateFormat, int32_t timeFormat, int32_t startDayOfWeek,
                       int32_t watchfaceStyle);
    bool getDateTimeFormats();
    bool setShouldSleepOnDisconnect(bool sleep);
    bool playSoundWithBinaryKey(uint8_t key, uint8_t source, uint8_t repeat);
    bool setNotificationDisplay(
        uint8_t flags,
        const std::shared_ptr<VLDisplayControlPointNotificationCountDisplayConfig>& config);
    bool getNotificationDisplay();

    // Asks `request` (one request of this control point, made on this thread within the call)
    // as the service's own: its answer reaches the delegate as the service's.
    bool askAsService(const std::function<bool()>& request);
    // Asks `request` (one request of this control point, made on this thread within the call)
    // and runs `asItGoes` as its write goes out: in the order the writes go out, before the
    // radio has it (a refusal at the link may be told from within the write). Not run when the
    // request is never written.
    bool askThen(const std::function<bool()>& request, const std::function<void()>& asItGoes);
    // Asks `request` (requests of this control point, made on this thread within the call) with
    // the order of the writes held: what it reads to build its bytes is read after every write
    // asked before it has gone out, and before any asked after it (a setting sent again reads
    // the newest asked, not one a write overtook).
    bool askInWriteOrder(const std::function<bool()>& request);

    // Decodes the characteristic's value under the decoder's lock, then tells the delegate the
    // answer it carried with no lock held: in its answer the delegate may ask the display again,
    // or wait for a thread that does. Answers are told one thread at a time, in the order they
    // came, each once; one that comes while another is being told is told after it.
    void decodeAndTellAnswers();
    // Tells the delegate the answers decoded and not yet told (decodeAndTellAnswers in two
    // steps, for a caller that brings its own state up to date with what was decoded before
    // the delegate hears of it).
    void tellAnswers();

    bool decodeCharacteristicData() override;
    void reset() override;
    const char* className() const override { return "VLDisplayControlPointCh"; }

    // Set by the service on binding and cleared as it goes, on whichever thread that is, while
    // the answers are decoded on the Bluetooth queue.
    void setDelegate(std::weak_ptr<VLDisplayControlPointChDelegate> d) {
        std::lock_guard<std::mutex> lock(delegateMutex_);
        delegate_ = std::move(d);
    }
    uint16_t buttonState() const { return buttonState_; }
    uint8_t pageIndex() const { return pageIndex_; }
    bool backlight() const { return backlight_; }
    bool inverted() const { return inverted_; }
    bool sleepOnDisconnect() const { return sleepOnDisconnect_; }
    // The sleep flag the display last said it took, none before it has said so.
    std::optional<bool> sleepOnDisconnectTaken() const;
    // Whether a sleep request written on this link still waits for its answer.
    bool sleepOnDisconnectAwaitingAnswer() const { return awaitsAnswer(0x10); }
    // Whether a request of the opcode (asked by `asker`, or by anyone) written on this link
    // still waits for its answer.
    bool awaitsAnswer(uint8_t opcode, std::optional<VLDisplayAsker> asker = std::nullopt) const;
    uint16_t timestamp() const { return timestamp_; }
    std::vector<int64_t> supportedConfigVersions() const;
    std::optional<VLDisplayDate> date() const;
    std::optional<VLDisplayTimeZone> timeZone() const;
    int32_t dateFormat() const { return dateFormat_; }
    int32_t timeFormat() const { return timeFormat_; }
    int32_t startDayOfWeek() const { return startDayOfWeek_; }
    int32_t watchfaceStyle() const { return watchfaceStyle_; }
    uint8_t notificationFlags() const { return notificationFlags_; }
    // Whether the display told its notification flags on this link (none are known before).
    bool notificationFlagsKnown() const { return notificationFlagsKnown_; }

  protected:
    // Counts each request as it goes out (every write of this control point is one).
    void issueWrite(const std::shared_ptr<platform::ble::Peripheral>& peripheral,
                    const std::shared_ptr<platform::ble::Characteristic>& characteristic,
                    std::span<const uint8_t> bytes, platform::ble::WriteType type) override;

  private:
    // A date asked of the display, kept from its write until the display answers it.
    struct AskedDate {
        VLDisplayDate date = 0;
        VLDisplayTimeZone zone;
    };
    // A request written and not answered yet: its write's number, who asked it and what (its
    // bytes; a date request's date as asked, too).
    // A request lapsed when told unanswered at its time-out; it stays only so that its late
    // answer is not taken for a later request's (its window counted from `writtenAt`, moved on
    // to a later request's write when that request took an answer that may have been its).
    struct Awaited {
        uint64_t write = 0;
        VLDisplayAsker asker = VLDisplayAsker::Application;
        std::vector<uint8_t> request;
        std::optional<AskedDate> date;
        platform::MonoTime writtenAt{};
        bool lapsed = false;
    };
    void decodeResponse(std::span<const uint8_t> bytes);
    // Whether the oldest request of the opcode waiting for its answer waits for its write's
    // result too.
    bool writeUnconfirmed(uint8_t opcode) const;
    // Takes what the answer (`ok`: taken; `payload`: what it told) of the request tells, and,
    // when `tell`, queues it for the delegate.
    void decodeAnswer(const Awaited& request, bool ok, std::span<const uint8_t> payload,
                      bool tell = true);
    // Tells each request as one the display refused, its end having come without its answer.
    void tellEndsWithoutAnswer(const std::vector<Awaited>& ended);
    // Arms the timer for the next request to run out of its time (none: no timer).
    void armBoundTimer();
    // The timer's work: the requests out of time are told, the lapsed ones past their window
    // forgotten.
    void boundReached();
    // Writes a request whose first byte is its opcode; its answer is then awaited.
    bool request(std::span<const uint8_t> bytes);
    bool request(std::initializer_list<uint8_t> bytes) {
        return request(std::span<const uint8_t>(bytes.begin(), bytes.size()));
    }
    // The request `answer` answers (it waits no more): the oldest of its opcode still waiting,
    // as the display answers its requests in the order it received them, or a later one whose
    // value it says where the oldest lapsed at its time-out; none when none waits, or when a
    // `repeated` answer (one that came twice) is not the oldest's answer.
    std::optional<Awaited> takeAwaitedAnswer(std::span<const uint8_t> answer, bool repeated);
    // Takes `answer` (come at `at`) for the request it answers, and decodes it (under the
    // decoder's lock); `again`: the answer before, said again (takeAwaitedAnswer).
    void takeAnswer(std::span<const uint8_t> answer, platform::MonoTime at, bool again);
    // The requests of the opcode written on this link still waiting for their answers.
    size_t waitingOf(uint8_t opcode) const;
    // Takes each refusal held past its moment for the request it then answers (under the
    // decoder's lock); whether one was.
    bool takeHeldRefusals(platform::MonoTime now);
    using Answer = std::function<void(VLDisplayControlPointChDelegate&, VLDisplayAsker)>;
    // Queues an answer decoded (under the decoder's lock) for the delegate, with who asked.
    void queueAnswer(VLDisplayAsker asker, Answer answer);

    mutable std::mutex delegateMutex_;
    std::weak_ptr<VLDisplayControlPointChDelegate> delegate_;
    VLInOrderTeller answers_{"the display control point's delegate"};
    std::atomic<uint16_t> buttonState_{255};
    std::atomic<uint8_t> pageIndex_{255};
    bool backlight_ = false;
    bool inverted_ = false;
    bool sleepOnDisconnect_ = false;
    uint16_t timestamp_ = 0;
    mutable std::mutex valuesMutex_;  // the dates and versions are read from other threads
    std::vector<int64_t> supportedConfigVersions_{1};
    // The date the display took last: it counts once the display answers its request with
    // success, never at the ask.
    std::optional<VLDisplayDate> date_;
    std::optional<VLDisplayTimeZone> timeZone_;
    std::optional<bool> sleepOnDisconnectTaken_;
    std::optional<AskedDate> dateBeingWritten_;  // issueMutex_; counted with its write
    int32_t dateFormat_ = 0;
    int32_t timeFormat_ = 0;
    int32_t startDayOfWeek_ = 0;
    int32_t watchfaceStyle_ = 0;
    uint8_t notificationFlags_ = 0;
    std::atomic<bool> notificationFlagsKnown_{false};
    std::deque<Awaited> awaitingAnswers_;       // requests written and not answered, in order
    std::deque<uint64_t> writesAwaitingResult_;  // their writes' numbers, of writes with response
    uint64_t writesCounted_ = 0;
    // The last answer taken of each opcode, and whether it said what its request asked (under
    // the decoder's lock).
    struct LastAnswer {
        std::vector<uint8_t> bytes;
        bool echoed = false;
        platform::MonoTime at{};
        // Whether the same refusal came again since, and was taken for no request.
        bool heldBack = false;
    };
    std::map<uint8_t, LastAnswer> lastAnswers_;
    // A refusal said again once the next request of its kind was written and confirmed: that
    // request's own refusal or the one before said again. It waits, at most a repeat's moment,
    // for what the display says next of that kind (under valuesMutex_).
    struct HeldRefusal {
        std::vector<uint8_t> bytes;
        platform::MonoTime at{};
    };
    std::map<uint8_t, HeldRefusal> heldRefusals_;
    // Whether this display was heard saying an answer again, and, of each opcode, until when the
    // repeat of its last answer may still come (under the decoder's lock).
    bool saysAnswersTwice_ = false;
    std::map<uint8_t, platform::MonoTime> repeatOwedUntil_;
    // Whether the answer being decoded ends its request without the display's word.
    bool endingWithoutAnswer_ = false;
    std::mutex boundMutex_;
    std::shared_ptr<platform::Timer> boundTimer_;  // boundMutex_
    std::optional<platform::MonoTime> boundDue_;   // boundMutex_
    // Held from a write's counting to its issue, so that writes are counted in the order issued
    // (recursive: a radio that reports at once may have the next write issued from its report).
    std::recursive_mutex issueMutex_;
    // The thread issuing a write (under issueMutex_), and whether the radio reported a refusal
    // from within it: told once the write has been issued, no lock held.
    std::atomic<std::thread::id> issuingThread_{};
    bool refusedWhileIssuing_ = false;  // issueMutex_
};
