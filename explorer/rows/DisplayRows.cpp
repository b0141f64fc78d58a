// The handlebar display as an application holds it: a display connection to a simulated display
// that decodes the images it takes and applies the live packets it receives. Every request of
// the connection is a row; what the application was told is held against what the display
// really shows:
// - a page it was told YES to show is shown (of the screen it belongs to), unless a newer show,
//   load, link or end came first;
// - every element value, frame, hidden flag and page hidden flag it was told YES to is what
//   the display shows of that screen once the link has been up and the display idle a while;
// - a batch's completion comes once, and "delivered" only when the display showed each of its
//   changes at some moment since it was made (a change replaced in the library's queue by
//   another text before the display took it never showed: its batch is told NO);
// - a batch told "not delivered" while the display shows every change it made (then, or within
//   a packet's wait after: a packet given up while on its way to a display that takes it), none
//   asked otherwise since nor another screen loaded, is a wrong NO, unless what the library may
//   say NO for explains it: the batch's wait of 30 s, the connection's end, or a display that
//   misbehaves or takes live packets later than the library waits for their answers;
// - a change made in a batch still open shows on the display only once the batch closes (not
//   in an image rebuilt meanwhile, after a link drop say, nor live);
// - nothing is written to the display after the application's own end (the session's check,
//   once the display service's goodbye has gone out).
// - each answer the application hears comes to a request written to the display (a display
//   that answers twice is heard once);
// - the sleep setting the display is given is the last one the application was told YES to (a
//   refused one changes nothing);
// - a date an answer tells is one the display took, never one it refused or never had;
// - a text told YES goes out whole (a live record holds 14 bytes: a longer one is refused);
// - every setting or question of the display told YES ends once: its answer is told within the
//   time the library gives the display (30 s of its link up), or as its link or connection ends.
//   So does a page asked to be shown, its time counted once a screen is up (one asked as a
//   screen goes up is shown once it is up), and a backlight switched for a while (its own end;
//   the switch back when the while is over is the library's request, answered too). Automatic
//   page scrolling on this model writes nothing and owes no answer: the pages it shows are asked
//   as the application's, each answered (so page answers are not counted once it ran).
// A display that answers never, refuses, answers later than the library waits, or turns the
// application away excuses what it could not carry out. Each display draws a personality: it
// reports its page on its own or only when asked, answers once or twice, and takes each live
// packet (answering its write) at once, a while later but within what the library waits for
// it, or only after longer.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/connections/VLConnectionParams.h"
#include "VLConnector/connections/VLDeviceParams.h"
#include "VLConnector/display/VLDisplayConfiguration.h"
#include "VLConnector/display/VLDisplayJson.h"
#include "VLConnector/display/service/VLBTLEDisplayGLANXService.h"
#include "VLConnector/display/service/VLDisplayConnection.h"
#include "VLConnector/display/service/VLDisplayControlPointCh.h"
#include "explorer/Session.h"
#include "sim/ble/SimDisplay.h"

namespace explorer {
namespace displayrows {
namespace {

using namespace std::chrono_literals;
using sim::ble::SimDisplay;

constexpr const char* kDisplayIdentifier = "7A3E5C10-4B2D-4F6A-8E91-0C2D3E4F5A61";
constexpr const char* kDevice = "display";
// How long a change may take to show once the link is up and the display idle.
constexpr auto kSettle = 15s;
// How long the library waits for a live packet's answer before it gives the packet up.
constexpr auto kPacketWait = 5s;
// A batch told NO this long after its close may have waited its time out (30 s).
constexpr auto kBatchWaitExcuse = 29s;
// How long the application may wait for the answer to a setting or question of the display: the
// library gives the display 30 s, told on the main queue's next turn.
constexpr auto kAnswerBound = 32s;
// The answer that ends a page asked to be shown.
constexpr const char* kPageAnswer = "page visible";

// A screen the application made. Its identifier goes up in its image, so the display says which
// screen it runs; its keys name it too ("s3p1" is page 1 of screen 3).
struct Screen {
    std::string id;
    std::vector<std::string> pages;                 // page keys; the binary key is the index
    std::vector<std::vector<std::string>> strings;  // string element keys per page
    std::vector<std::string> rects;                 // one rectangle per page
    size_t stringsPerPage = 0;
};

// Where a key lives on a screen (binary keys as version 3 assigns them).
struct Place {
    std::string screen;
    uint8_t page = 255;
    uint8_t element = 255;  // 255 for a page
};

std::string screenOf(const std::string& key) {
    auto p = key.find_first_not_of("s0123456789", 0);
    return p == std::string::npos || key.empty() || key[0] != 's' ? "" : key.substr(0, p);
}

// The page part of a key: "p1" of "s3p1e0".
std::string pageOf(const std::string& key) {
    auto p = key.find('p', 1);
    if (p == std::string::npos)
        return "";
    auto end = key.find_first_not_of("0123456789", p + 1);
    return key.substr(p, end == std::string::npos ? std::string::npos : end - p);
}

// What the application asked of one thing on a screen and expects the display to show.
struct Expectation {
    std::string surface;
    std::string want;
    platform::MonoTime askedAt{};
    uint64_t excuses = 0;  // the display's misbehaviour count when asked
};

class DisplayStage;

// The application: the connection's and the display's delegate.
class DisplayApplication : public VLSensorConnectionDelegate, public VLDisplayConnectionDelegate {
  public:
    explicit DisplayApplication(DisplayStage& stage) : stage_(stage) {}
    bool respondsTo(VLDisplayConnectionOperation) const override { return true; }
    std::shared_ptr<VLDisplayConfiguration> configurationForDisplayConnection(
        const Connection&) override;
    void connectionStateChanged(const std::shared_ptr<VLSensorConnection>& c,
                                VLSensorConnectionStatus status) override;
    void displayConnectionDidFailConfigurationLoadingWithError(const Connection&,
                                                               const VLError&) override;

    // What the display tells that ends no request: nothing of it after the application's end.
    void displayConnectionDidButtonDown(const Connection&, int32_t) override { told("button"); }
    void displayConnectionDidButtonUp(const Connection&, int32_t) override { told("button"); }
    void displayConnectionVisablePageChanged(const Connection&, const std::string& key) override {
        told("page changed to " + key);
    }
    void displayConnectionDidRespondBacklightOn(const Connection&, bool) override {
        answer("backlight");
    }
    void displayConnectionDidRespondDisplayInverted(const Connection&, bool) override {
        answer("inverted");
    }
    void displayConnectionDidRespondPageVisableWithKey(const Connection&,
                                                       const std::optional<std::string>&) override {
        answer("page visible");
    }
    void displayConnectionDidRespondDateFormat(const Connection&, int32_t, int32_t, int32_t,
                                               int32_t) override {
        answer("date format");
    }
    void displayConnectionDidRespondShouldSleepOnDisconnect(const Connection&, bool) override {
        answer("sleep on disconnect");
    }
    void displayConnectionDidRespondDate(const Connection&, std::optional<VLDisplayDate> date,
                                         std::optional<VLDisplayTimeZone> zone) override;
    void displayConnectionDidRespondNotificationDisplay(const Connection&, bool) override {
        answer("notification display");
    }

  private:
    void told(const std::string& what);
    // An answer of a kind: the end of the oldest request of that kind still waiting, else told.
    void answer(const std::string& kind);
    DisplayStage& stage_;
};

// The kinds of answer the application hears, and the control point opcodes whose requests they
// answer.
struct AnswerKind {
    const char* told;
    std::vector<uint8_t> opcodes;
};
const AnswerKind kAnswerKinds[] = {
    {"backlight", {0x02, 0x05}},     {"inverted", {0x0A, 0x0B}},
    {"page visible", {0x03, 0x06}},  {"date format", {0x0E, 0x0F}},
    {"sleep on disconnect", {0x10}}, {"notification display", {0x13, 0x14}},
    {"date", {0x07, 0x08}},
};

class DisplayStage : public Stage {
  public:
    void build(Session& s) override {
        // An application that drives displays registers their profile once.
        VLDisplayConnection::registerProfile();
        session_ = &s;
        display_ = SimDisplay::create(kDisplayIdentifier);
        // Every control point request written to the display, also one its link lost before
        // it arrived (the library ends that one, told as not taken).
        s.bleWorld().watchWrites([this](const sim::ble::WriteRecord& w) {
            if (w.identifier != kDisplayIdentifier || w.value.empty() ||
                VLUUIDServices::shortUUID(w.characteristic) !=
                    VLDisplayControlPointCh::kCharacteristicNumber)
                return;
            ++requestsWritten_[w.value[0]];
        });
        // The script's personality gives the display one of its own from the start.
        if (auto personality = s.personalityOf(kDevice)) {
            Draw d(personality);
            drawPersonality(d);
        }
        s.bleWorld().addPeripheral(display_->spec());
        app_ = std::make_shared<DisplayApplication>(*this);
        connect(s);
        s.advance(5s);
    }

    std::vector<std::string> families() const override { return {"display"}; }
    std::vector<Device> devices() const override { return {{kDevice, kDisplayIdentifier}}; }

    void disconnect(Session& s, const std::string&) override {
        auto c = connection();
        if (!c)
            return;
        c->disconnect();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
            ++excuses_;
        }
        // The goodbye the display service writes as it ends goes out first: what is written
        // after it is written after the end.
        if (!s.onSecondThreadNow())
            s.advance(100ms);
        s.ledger().connectionEnded(kDevice);
    }

    void reconnect(Session& s, const std::string&) override {
        auto c = connection();
        if (c && !c->isEnding() && c->isValid())
            return;
        connect(s);
    }

    void check(Session& s) override {
        noteConduct(s);
        armPagesWaitingForScreen(s);
        checkAnswersAndSettings(s);
        checkOpenBatch(s);
        checkNotDeliveredAgain();
        // A display the application is not connected to, or one busy with an image, is not
        // judged yet.
        if (!s.bleWorld().hasLink(kDisplayIdentifier) || display_->uploading())
            return;
        // Nor one still busy with what it was written.
        auto busyUntil = display_->busyUntil();
        if (s.now() < busyUntil)
            return;
        auto image = display_->image();
        auto shownPages = display_->pagesShown();
        auto now = s.now();
        std::vector<std::pair<std::string, std::string>> found;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (ended_ || !connected_)
                return;
            auto quietSince =
                std::max({linkUpAt_, display_->lastUploadEnd().value_or(linkUpAt_), busyUntil});
            auto due = [&](const Expectation& e, platform::MonoTime since) {
                return e.excuses == excuses_ &&
                       now - std::max({e.askedAt, quietSince, since}) >= kSettle;
            };
            // Values, frames and flags of the screen the display runs. An element's change goes
            // out while its page is shown (the display draws no other), so it is judged then.
            auto judged = [&](const std::string& thing, const Expectation& e) {
                if (!image || screenOf(thing) != image->id)
                    return false;
                platform::MonoTime since{};
                if (thing.find("|pageHidden") == std::string::npos) {
                    if (shownPages.empty() ||
                        "p" + std::to_string(shownPages.back().page) != pageOf(thing))
                        return false;
                    since = shownPages.back().at;
                }
                return due(e, since);
            };
            for (const auto& [thing, e] : expected_) {
                if (!judged(thing, e))
                    continue;
                auto shown = shownOf(*image, thing);
                if (shown != e.want)
                    found.push_back({e.surface, thing + ": told YES for " + e.want +
                                                    ", the display shows " + shown});
            }
            std::erase_if(expected_,
                          [&](const auto& entry) { return judged(entry.first, entry.second); });
            // The page asked to be shown.
            if (show_ && due(show_->second, {})) {
                bool shown = false;
                for (const auto& p : shownPages)
                    if (p.at >= show_->second.askedAt &&
                        p.imageId + "p" + std::to_string(p.page) == show_->first)
                        shown = true;
                if (!shown)
                    found.push_back({show_->second.surface,
                                     show_->first + ": told YES, never shown (the display shows " +
                                         (image ? image->id : std::string("nothing")) + " page " +
                                         std::to_string(display_->shownPage().value_or(255)) +
                                         ")"});
                show_.reset();
            }
        }
        for (const auto& [surface, detail] : found)
            s.ledger().breach(rule::kWrongAnswer, surface, detail);
    }

    void finish(Session& s) override { disconnect(s, kDevice); }

    // ---- for the rows ----

    std::shared_ptr<VLDisplayConnection> connection() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return connection_;
    }
    SimDisplay& display() { return *display_; }
    Session& session() { return *session_; }

    // A new screen of the application's, loaded from now on.
    std::shared_ptr<VLDisplayConfiguration> newScreen(uint64_t arg) {
        Draw d(arg);
        Screen screen;
        std::lock_guard<std::mutex> lock(mutex_);
        screen.id = "s" + std::to_string(++screens_);
        size_t pages = 1 + d.below(3);
        screen.stringsPerPage = 1 + d.below(2);
        VLJson json;
        json["id"] = screen.id;
        json["pages"] = VLJson::array();
        for (size_t p = 0; p < pages; ++p) {
            std::string key = screen.id + "p" + std::to_string(p);
            VLJson page{{"key", key}, {"elements", VLJson::array()}};
            // The last page of some screens is an alert page, shown only when asked.
            if (p > 0 && p + 1 == pages && d.chance(0.3))
                page["hidden"] = true;
            std::vector<std::string> strings;
            for (size_t e = 0; e < screen.stringsPerPage; ++e) {
                std::string element = screen.id + "p" + std::to_string(p) + "e" + std::to_string(e);
                page["elements"].push_back({{"type", "string"},
                                            {"key", element},
                                            {"frame", {0, 10 + 30 * e, 128, 25}},
                                            {"font", "System19"},
                                            {"value", "0"}});
                strings.push_back(element);
                asked_[element] = {"0"};
                asked_[element + "|hidden"] = {"shown"};
                asked_[element + "|frame"] = {"0," + std::to_string(10 + 30 * e) + ",128,25"};
            }
            std::string rect = screen.id + "p" + std::to_string(p) + "r";
            page["elements"].push_back(
                {{"type", "rect"}, {"key", rect}, {"frame", {0, 0, 128, 2}}});
            asked_[rect + "|hidden"] = {"shown"};
            asked_[rect + "|frame"] = {"0,0,128,2"};
            json["pages"].push_back(page);
            screen.pages.push_back(key);
            screen.strings.push_back(strings);
            screen.rects.push_back(rect);
        }
        screensById_[screen.id] = screen;
        latest_ = screen.id;
        lastLoadAsk_ = askCount_;
        // What was asked of the screens before stays to be judged should one of them go back up.
        show_.reset();
        return VLDisplayConfiguration::instanceFromDictionary(json);
    }

    // A text element of the newest screen and its page: on the page the display shows of it,
    // on a page it does not show, or on any page (the screen need not be up). None when there
    // is no such element (the display runs another screen, say).
    enum class OnPage { Shown, NotShown, Any };
    struct ElementOnPage {
        std::string element;
        std::string page;
    };
    std::optional<ElementOnPage> elementOfNewestScreen(Draw& d, OnPage on) {
        auto image = display_->image();
        auto shown = display_->shownPage();
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = screensById_.find(latest_);
        if (it == screensById_.end())
            return std::nullopt;
        const Screen& screen = it->second;
        if (on != OnPage::Any && (!image || image->id != screen.id))
            return std::nullopt;
        std::vector<size_t> pages;
        for (size_t p = 0; p < screen.pages.size(); ++p)
            if (on == OnPage::Any || (shown && p == *shown) == (on == OnPage::Shown))
                pages.push_back(p);
        if (pages.empty())
            return std::nullopt;
        const size_t p = pages[d.below(pages.size())];
        const auto& strings = screen.strings[p];
        return ElementOnPage{strings[d.below(strings.size())], screen.pages[p]};
    }

    // A key of the newest screen mostly; of an older one, or of none, now and then.
    std::string pickKey(Draw& d, bool page, bool rect = false) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto pickFrom = [&](const Screen& screen) -> std::string {
            size_t p = d.below(screen.pages.size());
            if (page)
                return screen.pages[p];
            if (rect)
                return screen.rects[p];
            return screen.strings[p][d.below(screen.strings[p].size())];
        };
        size_t roll = d.below(10);
        if (roll == 0)
            return d.chance(0.5) ? "" : "nokey";
        if (roll == 1 && !screensById_.empty()) {
            auto it = screensById_.begin();
            std::advance(it, static_cast<ptrdiff_t>(d.below(screensById_.size())));
            return pickFrom(it->second);
        }
        auto it = screensById_.find(latest_);
        return it == screensById_.end() ? "nokey" : pickFrom(it->second);
    }

    // The application was told YES: the display is to show `want` for `thing`.
    // `batched`: an element change, held in the open batch until it closes.
    void expect(const std::string& surface, const std::string& thing, const std::string& want,
                bool batched = true) {
        std::lock_guard<std::mutex> lock(mutex_);
        Expectation e{surface, want, session_->now(), excusesNowLocked()};
        asks_[thing].push_back({++askCount_, want});
        if (batched && batchOpen_) {
            inBatch_[thing] = e;
            // A value the thing never had before (asked or shown) shows only once the batch
            // closes; one it had may show meanwhile, from what was asked before.
            auto image = display_->image();
            bool had = asked_[thing].count(want) ||
                       (image && screenOf(thing) == image->id && shownOf(*image, thing) == want);
            if (had)
                openBatchNew_.erase(thing);
            else
                openBatchNew_[thing] = want;
        } else {
            expected_[thing] = e;
        }
        asked_[thing].insert(want);
    }
    void expectShown(const std::string& surface, const std::string& pageKey) {
        std::lock_guard<std::mutex> lock(mutex_);
        show_ = {pageKey, {surface, "shown", session_->now(), excusesNowLocked()}};
    }
    // The display misbehaves (or stops): what is asked meanwhile is not held against it, nor
    // is what was asked before.
    bool misbehaving() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return misbehaving_;
    }
    void setMisbehaving(bool misbehaving) {
        std::lock_guard<std::mutex> lock(mutex_);
        misbehaving_ = misbehaving;
        ++excuses_;
    }
    // What the application asked can no longer be held against the display.
    void excuse() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++excuses_;
    }
    void linkLost() {
        std::lock_guard<std::mutex> lock(mutex_);
        connected_ = false;
    }
    void newLink(platform::MonoTime at) {
        std::lock_guard<std::mutex> lock(mutex_);
        connected_ = true;
        linkUpAt_ = at;
        // A page asked before the link went is not owed after it.
        show_.reset();
    }
    bool ended() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return ended_;
    }

    // A batch: what it changed (element values, frames and hidden flags), as asked, when, and
    // the number of the ask.
    struct BatchChange {
        std::string want;
        platform::MonoTime madeAt{};
        uint64_t ask = 0;
    };
    using BatchChanges = std::map<std::string, BatchChange>;
    // Called right after expect() for the same change.
    void batchChange(const std::string& thing, const std::string& want) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (batchOpen_)
            batch_[thing] = {want, session_->now(), askCount_};
    }
    void batchBegun() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!batchOpen_) {
            batch_.clear();
            openBatchNew_.clear();
        }
        batchOpen_ = true;
    }
    BatchChanges batchClosed() {
        std::lock_guard<std::mutex> lock(mutex_);
        batchOpen_ = false;
        openBatchNew_.clear();
        // The batch's changes go out from now on.
        for (auto& [thing, e] : inBatch_) {
            e.askedAt = session_->now();
            expected_[thing] = e;
        }
        inBatch_.clear();
        return std::exchange(batch_, {});
    }
    // The batch told delivered: the display showed each change of it at some moment since it
    // was made, even one changed again since (a change another text replaced before the
    // display took it never showed, and its batch is not delivered).
    void checkDelivered(Ledger::Token token, const BatchChanges& changes, uint64_t excusesAtAsk) {
        std::string wrong;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (excusesAtAsk != excuses_)
                return;
        }
        for (const auto& [thing, change] : changes) {
            const auto& [want, madeAt, ask] = change;
            bool showed = false;
            std::string last = "nothing";
            for (const auto& [at, image] : display_->imagesSince(madeAt)) {
                if (!image || screenOf(thing) != image->id) {
                    last = image ? "screen " + image->id : std::string("no screen");
                    continue;
                }
                last = shownOf(*image, thing);
                showed = showed || last == want;
            }
            if (!showed) {
                wrong =
                    thing + " never showed " + want + " since it was asked (it shows " + last + ")";
                break;
            }
        }
        if (!wrong.empty())
            session_->ledger().wrongAnswer(token, "told delivered: " + wrong);
    }
    // The batch told not delivered: a wrong NO when the display shows every change of it now,
    // or within a packet's wait after the NO (the display takes the packet the NO gave up on
    // within the library's wait for it), nothing was asked of those things otherwise since, no
    // screen was loaded since, and nothing the library may say NO for happened (see the header).
    void checkNotDelivered(Ledger::Token token, const BatchChanges& changes, uint64_t excusesAtAsk,
                           platform::MonoTime closedAt) {
        if (changes.empty())
            return;
        NotDelivered told{token, changes, excusesAtAsk, closedAt, session_->now()};
        if (judgeNotDelivered(told)) {
            std::lock_guard<std::mutex> lock(mutex_);
            toldNotDelivered_.push_back(std::move(told));
        }
    }
    uint64_t excuses() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return excusesNowLocked();
    }

    // The application was told YES to a sleep setting: the display is given that one from now
    // on.
    void sleepTaken(bool sleep) {
        std::lock_guard<std::mutex> lock(mutex_);
        sleepWanted_ = sleep;
        sleepAskedAt_ = session_->now();
        sleepExcuses_ = excusesNowLocked();
    }
    // A page asked for while the display runs no screen of it may be answered without a request
    // written (as "no such page").
    void pageAsked() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++pagesAsked_;
    }
    // The library scrolls the pages itself (asking them as the application would): its page
    // answers are not counted against requests from then on.
    void pagesScrolled() {
        std::lock_guard<std::mutex> lock(mutex_);
        pagesScrolled_ = true;
    }
    // The date an answer tells is one the display took (as it was written: whole seconds, low
    // 32 bits, and the zone), never one it refused or never had; none only before it took any.
    void dateTold(const std::optional<VLDisplayDate>& date,
                  const std::optional<VLDisplayTimeZone>& zone) {
        auto taken = display_->clockSettingsTaken();
        std::string detail;
        if (date && zone) {
            const SimDisplay::ClockSetting told{
                static_cast<uint32_t>(static_cast<int64_t>(std::trunc(*date)) & 0xFFFFFFFF),
                zone->secondsFromGMT};
            if (std::find(taken.begin(), taken.end(), told) == taken.end())
                detail = "told the date " + std::to_string(told.seconds) + " (zone " +
                         std::to_string(told.zone) + "), which the display never took";
        } else if (date || zone) {
            detail = "told a date without its zone, or a zone without its date";
        }
        if (!detail.empty())
            session_->ledger().breach(rule::kWrongAnswer, "display.setDeviceDate", detail);
    }
    void heard(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++answersHeard_[what];
    }
    // A setting or question of a kind asked (before the call: its answer may come within it);
    // the call's YES or NO then settles it.
    struct AwaitedAnswer {
        std::string surface;
        std::optional<Ledger::Token> token;  // once told YES
        bool answered = false;               // answered before it was told YES or NO
    };
    std::shared_ptr<AwaitedAnswer> awaitAnswer(const std::string& kind,
                                               const std::string& surface) {
        auto awaited = std::make_shared<AwaitedAnswer>();
        awaited->surface = surface;
        std::lock_guard<std::mutex> lock(mutex_);
        awaitedAnswers_[kind].push_back(awaited);
        return awaited;
    }
    void settleAwaited(const std::string& kind, const std::shared_ptr<AwaitedAnswer>& awaited,
                       bool yes) {
        bool answeredAlready = false;
        // A page asked while no screen is up is shown once one is: its time starts then.
        const bool waitsForScreen = yes && kind == kPageAnswer && !screenIsUp();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto& queue = awaitedAnswers_[kind];
            answeredAlready = awaited->answered;
            if (!yes)
                std::erase(queue, awaited);
            else if (waitsForScreen && !answeredAlready)
                pagesWaitingForScreen_.push_back(awaited);
            else
                awaited->token = session_->ledger().asked(awaited->surface, kDevice, true,
                                                          kAnswerBound);
        }
        if (!answeredAlready)
            return;
        if (yes) {
            session_->ledger().answered(*awaited->token, Outcome::Value, kind);
        } else {
            auto token = session_->ledger().asked(awaited->surface, kDevice, false, kAnswerBound);
            session_->ledger().answered(token, Outcome::Value, kind);
        }
    }
    // Whether the display runs the screen the application loaded last, none going up.
    bool screenIsUp() {
        auto c = connection();
        auto service =
            c ? std::dynamic_pointer_cast<VLBTLEDisplayGLANXService>(c->displayService()) : nullptr;
        return service && service->deviceConfigReady() && !service->pendingConfiguration();
    }
    // The pages asked while no screen was up: their time starts once one is, the link up.
    void armPagesWaitingForScreen(Session& s) {
        if (!s.bleWorld().hasLink(kDisplayIdentifier) || !screenIsUp())
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& awaited : pagesWaitingForScreen_)
            if (!awaited->answered && !awaited->token)
                awaited->token =
                    session_->ledger().asked(awaited->surface, kDevice, true, kAnswerBound);
        pagesWaitingForScreen_.clear();
    }
    // An answer of `kind` heard: whether it ended a request waiting for it.
    bool answerHeard(const std::string& kind) {
        std::shared_ptr<AwaitedAnswer> awaited;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto& queue = awaitedAnswers_[kind];
            if (queue.empty())
                return false;
            awaited = queue.front();
            queue.pop_front();
            if (!awaited->token) {
                awaited->answered = true;
                return true;
            }
        }
        session_->ledger().answered(*awaited->token, Outcome::Value, kind);
        return true;
    }
    // The display's personality, drawn per script.
    void drawPersonality(Draw& d) {
        bool reports = !d.chance(0.4);
        bool twice = d.chance(0.4);
        // Some take each live packet only after longer than the library waits for its answer;
        // some are busy drawing but take it (two in a row, as the library sends at most) within
        // that wait.
        auto handling = std::chrono::milliseconds(0);
        if (d.chance(0.4))
            handling = std::chrono::milliseconds(5500 + d.below(8000));
        else if (d.chance(0.4))
            handling = std::chrono::milliseconds(300 + d.below(3700));
        // Of those that take it after longer than the library waits, half take it far later:
        // the library gives a packet up 5 to 20 s after it went (its watchdog ticks every 10 s),
        // and only an answer that comes after that, once the packets after it are on their way,
        // can be taken for theirs.
        if (handling > kPacketWait && d.chance(0.5))
            handling += std::chrono::milliseconds(15500);
        display_->setReportsShownPage(reports);
        display_->setAnswersTwice(twice);
        display_->setHandlesLivePacketsAfter(handling);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            takesPacketsLate_ = handling > kPacketWait;
        }
        session_->notePersonality(
            kDevice, std::string(reports ? "reports its page" : "tells its page when asked") +
                         (twice ? ", answers twice" : "") +
                         (handling.count() ? ", takes live packets after " +
                                                 std::to_string(handling.count()) + " ms"
                                           : ""));
    }

    void loadFailed() {
        // A screen that did not go up takes with it what was asked of it; which one failed is
        // not told, so nothing asked until now is held against the display.
        excuse();
    }

  private:
    // A batch told not delivered, watched for a packet's wait after the NO.
    struct NotDelivered {
        Ledger::Token token;
        BatchChanges changes;
        uint64_t excusesAtAsk = 0;
        platform::MonoTime closedAt{};
        platform::MonoTime toldAt{};
    };
    // Judges a NO against what the display shows now: breaches when it shows every change;
    // whether it is still to be watched (nothing excuses it, and its packet may still land).
    bool judgeNotDelivered(const NotDelivered& told) {
        auto image = display_->image();
        std::string shows;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto now = session_->now();
            if (told.excusesAtAsk != excuses_ || ended_ || takesPacketsLate_ ||
                now - told.closedAt >= kBatchWaitExcuse || now - told.toldAt > kPacketWait)
                return false;
            for (const auto& [thing, change] : told.changes) {
                if (lastLoadAsk_ >= change.ask)
                    return false;
                for (const auto& [ask, want] : asks_[thing])
                    if (ask > change.ask && want != change.want)
                        return false;
            }
            if (!image)
                return true;
            for (const auto& [thing, change] : told.changes) {
                if (screenOf(thing) != image->id || shownOf(*image, thing) != change.want)
                    return true;
                shows += (shows.empty() ? "" : ", ") + thing + " " + change.want;
            }
        }
        session_->ledger().wrongAnswer(
            told.token, "told not delivered, while the display shows every change of the batch (" +
                            shows + ") and nothing replaced them" +
                            (session_->now() > told.toldAt ? " (it took them after the NO)" : ""));
        return false;
    }
    // The batches told not delivered lately, judged again as the display takes what is on its way.
    void checkNotDeliveredAgain() {
        std::vector<NotDelivered> watched;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            watched.swap(toldNotDelivered_);
        }
        std::erase_if(watched, [&](const NotDelivered& told) { return !judgeNotDelivered(told); });
        std::lock_guard<std::mutex> lock(mutex_);
        watched.insert(watched.end(), std::make_move_iterator(toldNotDelivered_.begin()),
                       std::make_move_iterator(toldNotDelivered_.end()));
        toldNotDelivered_ = std::move(watched);
    }

    // A change of the batch still open is not on the display: neither live nor in an image
    // that went up since (a screen rebuilt after a link drop, say).
    void checkOpenBatch(Session& s) {
        auto image = display_->image();
        std::vector<std::string> found;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!batchOpen_ || !image)
                return;
            for (auto it = openBatchNew_.begin(); it != openBatchNew_.end();) {
                const auto& [thing, want] = *it;
                if (screenOf(thing) == image->id && shownOf(*image, thing) == want) {
                    found.push_back(thing + " shows " + want +
                                    " of the batch still open, before its close");
                    it = openBatchNew_.erase(it);  // told once
                } else {
                    ++it;
                }
            }
        }
        for (const auto& detail : found)
            s.ledger().breach(rule::kWrongAnswer, "display.beginUpdates", detail);
    }

    void checkAnswersAndSettings(Session& s) {
        std::vector<std::pair<std::string, std::string>> found;
        std::unique_lock<std::mutex> lock(mutex_);
        // Every answer heard answers a request the display received (a page asked while no
        // screen of it runs is answered without one), or one whose write it refused at the link
        // (told once, with what was known: which kind it was the link does not say).
        const uint64_t refusedAtTheLink = s.bleWorld().refusedWrites(kDisplayIdentifier);
        for (const auto& kind : kAnswerKinds) {
            if (pagesScrolled_ && kind.told == std::string("page visible"))
                continue;
            uint64_t requests =
                (kind.told == std::string("page visible") ? pagesAsked_ : 0) + refusedAtTheLink;
            for (uint8_t op : kind.opcodes)
                requests += std::max(static_cast<uint64_t>(display_->requestsReceived(op)),
                                     requestsWritten_[op].load());
            auto heard = answersHeard_[kind.told];
            if (heard > requests && !reportedTooMany_.count(kind.told)) {
                reportedTooMany_.insert(kind.told);
                found.push_back({"display.answers", std::to_string(heard) + " " + kind.told +
                                                        " answers heard for " +
                                                        std::to_string(requests) + " requests"});
            }
        }
        // The sleep setting the display holds, once the link has been up a while: the last one
        // the application was told YES to on this connection.
        auto now = s.now();
        if (connected_ && !ended_ && s.bleWorld().hasLink(kDisplayIdentifier) &&
            sleepExcuses_ == excuses_ && now - std::max(linkUpAt_, sleepAskedAt_) >= 2s &&
            display_->sleepsOnDisconnect() != sleepWanted_) {
            found.push_back({"display.setShouldSleepOnDisconnect",
                             std::string("the display sleeps on disconnect: ") +
                                 (display_->sleepsOnDisconnect() ? "yes" : "no") +
                                 ", the setting last told YES: " + (sleepWanted_ ? "yes" : "no")});
            sleepExcuses_ = std::numeric_limits<uint64_t>::max();  // told once
        }
        lock.unlock();
        for (const auto& [surface, detail] : found)
            s.ledger().breach(surface == "display.answers" ? rule::kSecondAnswer : rule::kNoChanged,
                              surface, detail);
    }

    // The world may make the display answer late, never, twice, with another value, refuse, or
    // go quiet: what it cannot carry out then is not held against it.
    void noteConduct(Session& s) {
        using sim::ble::Conduct;
        auto conduct = s.bleWorld().conduct(kDisplayIdentifier);
        bool odd =
            conduct.quiet || (conduct.answers != Conduct::Answers::AsRuled &&
                              !(conduct.answers == Conduct::Answers::Late && conduct.lateBy <= 3s));
        std::lock_guard<std::mutex> lock(mutex_);
        if (odd != conductOdd_) {
            conductOdd_ = odd;
            ++excuses_;
        }
    }

    // What an expectation made now carries: the excuse count, or one that never matches while
    // the display misbehaves.
    uint64_t excusesNowLocked() const {
        return misbehaving_ || conductOdd_ ? std::numeric_limits<uint64_t>::max() : excuses_;
    }

    void connect(Session& s) {
        auto params = std::make_shared<VLConnectionParams>();
        params->setSensorType(VL_SENSORTYPE_DISPLAY);
        params->setNetworkType(VL_NETWORKTYPE_BTLE);
        auto device = std::make_shared<VLDeviceParams>();
        device->setDeviceUUIDString(kDisplayIdentifier);
        device->setNetworkType(VL_NETWORKTYPE_BTLE);
        params->setDevice1(device);
        VLError error;
        auto c = std::dynamic_pointer_cast<VLDisplayConnection>(
            s.connector()->requestSensorConnection(params, 0, &error));
        std::lock_guard<std::mutex> lock(mutex_);
        if (!c)
            return;
        c->setDelegate(app_);
        c->setDisplayConnectionDelegate(app_);
        connection_ = c;
        ended_ = false;
        // A new connection holds no batch of the one before, and starts from the library's own
        // setting.
        batchOpen_ = false;
        batch_.clear();
        inBatch_.clear();
        openBatchNew_.clear();
        sleepWanted_ = false;
        awaitedAnswers_.clear();
        pagesWaitingForScreen_.clear();
        sleepExcuses_ = excuses_ + 1;  // the excuse count once this connection is made
        ++excuses_;
        s.ledger().connectionStarted(kDevice);
    }

    // What the display shows of a thing ("s1p0e1", "s1p0r", "s1p0" with a property suffix).
    static std::string shownOf(const SimDisplay::Image& image, const std::string& thing) {
        auto bar = thing.find('|');
        std::string key = thing.substr(0, bar);
        std::string property = bar == std::string::npos ? "" : thing.substr(bar + 1);
        auto p = key.find('p', 1);
        size_t rest = p + 1;
        uint8_t pageKey = static_cast<uint8_t>(std::stoi(key.substr(rest)));
        const auto* page = image.page(pageKey);
        if (!page)
            return "(no page)";
        if (property == "pageHidden")
            return page->hidden ? "hidden" : "shown";
        auto e = key.find_first_of("er", rest);
        uint8_t elementKey = 0;
        if (key[e] == 'e')
            elementKey = static_cast<uint8_t>(std::stoi(key.substr(e + 1)));
        else
            elementKey =
                static_cast<uint8_t>(page->elements.empty() ? 0 : page->elements.size() - 1);
        for (const auto& element : page->elements) {
            if (element.key != elementKey)
                continue;
            if (property == "hidden")
                return element.hidden ? "hidden" : "shown";
            if (property == "frame")
                return std::to_string(element.frame[0]) + "," + std::to_string(element.frame[1]) +
                       "," + std::to_string(element.frame[2]) + "," +
                       std::to_string(element.frame[3]);
            return element.text;
        }
        return "(no element)";
    }

    friend class DisplayApplication;
    mutable std::mutex mutex_;
    Session* session_ = nullptr;
    std::shared_ptr<SimDisplay> display_;
    std::shared_ptr<DisplayApplication> app_;
    std::shared_ptr<VLDisplayConnection> connection_;
    bool ended_ = false;
    bool connected_ = false;
    platform::MonoTime linkUpAt_{};
    uint64_t excuses_ = 0;
    bool misbehaving_ = false;
    bool conductOdd_ = false;
    int screens_ = 0;
    std::map<std::string, Screen> screensById_;
    std::string latest_;
    std::map<std::string, Expectation> expected_;
    std::map<std::string, Expectation> inBatch_;
    // Every value each thing was given (as the screen was made, or asked and told YES), and
    // the changes of the open batch to a value the thing never had before it.
    std::map<std::string, std::set<std::string>> asked_;
    std::map<std::string, std::string> openBatchNew_;
    std::optional<std::pair<std::string, Expectation>> show_;
    bool batchOpen_ = false;
    BatchChanges batch_;
    // Every value asked of each thing and told YES, with the number of its ask; the number of
    // the last ask before the newest screen was made.
    std::map<std::string, std::vector<std::pair<uint64_t, std::string>>> asks_;
    uint64_t askCount_ = 0;
    uint64_t lastLoadAsk_ = 0;
    // The display takes live packets later than the library waits for their answers.
    bool takesPacketsLate_ = false;
    // Batches told not delivered, watched a packet's wait after the NO.
    std::vector<NotDelivered> toldNotDelivered_;
    // The answers heard, by kind, and the control point requests written, by opcode.
    std::map<std::string, uint64_t> answersHeard_;
    std::array<std::atomic<uint64_t>, 256> requestsWritten_{};
    // The settings and questions of each kind waiting for their answers, oldest first (of this
    // connection).
    std::map<std::string, std::deque<std::shared_ptr<AwaitedAnswer>>> awaitedAnswers_;
    std::vector<std::shared_ptr<AwaitedAnswer>> pagesWaitingForScreen_;
    std::set<std::string> reportedTooMany_;
    uint64_t pagesAsked_ = 0;
    bool pagesScrolled_ = false;
    // The sleep setting last told YES, when, and the excuse count then (a display that
    // misbehaves since is not held to it).
    bool sleepWanted_ = false;
    platform::MonoTime sleepAskedAt_{};
    uint64_t sleepExcuses_ = 0;
};

std::shared_ptr<VLDisplayConfiguration> DisplayApplication::configurationForDisplayConnection(
    const Connection&) {
    return stage_.newScreen(stage_.excuses() * 7919 + 1);
}

void DisplayApplication::connectionStateChanged(const std::shared_ptr<VLSensorConnection>& c,
                                                VLSensorConnectionStatus status) {
    if (c != stage_.connection())
        return;
    auto& ledger = stage_.session().ledger();
    if (status == VL_SENSOR_CONNECTION_STATUS_CONNECTED) {
        ledger.linkUp(kDevice);
        stage_.newLink(stage_.session().now());
    } else {
        ledger.linkDown(kDevice);
        stage_.linkLost();
        stage_.display().linkLost();
    }
}

void DisplayApplication::displayConnectionDidFailConfigurationLoadingWithError(const Connection&,
                                                                               const VLError&) {
    stage_.loadFailed();
}

void DisplayApplication::displayConnectionDidRespondDate(const Connection&,
                                                         std::optional<VLDisplayDate> date,
                                                         std::optional<VLDisplayTimeZone> zone) {
    answer("date");
    stage_.dateTold(date, zone);
}

void DisplayApplication::told(const std::string& what) {
    stage_.session().ledger().told(kDevice, what);
    stage_.heard(what);
}

void DisplayApplication::answer(const std::string& kind) {
    // One that ends a request is held to that request (once, in its time); every one is counted
    // against the requests written to the display.
    if (!stage_.answerHeard(kind)) {
        told(kind);
        return;
    }
    stage_.heard(kind);
}

DisplayStage& stageOf(Session& s) {
    return s.stage<DisplayStage>();
}

// Asks a YES/NO request; `onYes` records what the display is to show.
void ask(Session& s, const std::string& surface,
         const std::function<bool(VLDisplayConnection&)>& call,
         const std::function<void()>& onYes = {}, const char* answerKind = nullptr) {
    auto& stage = stageOf(s);
    auto c = stage.connection();
    if (!c)
        return;
    auto awaited = answerKind ? stage.awaitAnswer(answerKind, surface) : nullptr;
    bool yes = call(*c);
    if (awaited)
        stage.settleAwaited(answerKind, awaited, yes);
    if (yes && stage.ended()) {
        s.ledger().breach(rule::kNoChanged, surface,
                          "told YES on a connection the application ended");
        return;
    }
    if (yes && onYes)
        onYes();
}

// Values a text element may be given: numbers and short words (as the display's letters
// carry them), an empty text, and now and then one longer than a live record holds.
std::string drawText(Draw& d) {
    switch (d.below(6)) {
        case 0:
            return std::to_string(d.below(256));
        case 1:
            return std::to_string(d.below(100)) + "." + std::to_string(1 + d.below(9));
        case 2:
            return d.pick(std::vector<std::string>{"GO", "UP", "KM", "W", "HR"});
        case 3:
            return d.chance(0.5) ? "" : std::to_string(256 + d.below(1000));
        case 4:
            return std::string(15 + d.below(300), 'X');
        default:
            return std::to_string(d.below(60)) + ":" + std::to_string(10 + d.below(50));
    }
}

// Sets the text of the elements of `key`, each held against the display.
void setValueOf(Session& s, const std::string& key, const std::string& text) {
    auto& stage = stageOf(s);
    ask(
        s, "display.setValueForElementWithKey",
        [&](VLDisplayConnection& c) { return c.setValueForElementWithKey(text, key); },
        [&] {
            // A live record carries at most 14 bytes of text (a number goes as a number): a
            // longer text would be shown cut.
            bool number = !text.empty() && text.size() <= 3 &&
                          text.find_first_not_of("0123456789") == std::string::npos &&
                          std::stoi(text) < 256;
            if (text.size() > 14 && !number) {
                s.ledger().breach(rule::kWrongAnswer, "display.setValueForElementWithKey",
                                  "told YES for a text of " + std::to_string(text.size()) +
                                      " bytes, which a live record cuts");
                return;
            }
            if (!screenOf(key).empty()) {
                stage.expect("display.setValueForElementWithKey", key, text);
                stage.batchChange(key, text);
            }
        });
}

double drawSeconds(Draw& d) {
    static const double kSeconds[] = {
        0, 1, 5, 30, 255, 1000, -1.0, 0.25, 1e12, -1e9, std::numeric_limits<double>::quiet_NaN()};
    return kSeconds[d.below(std::size(kSeconds))];
}

void addRows(Tables& t) {
    // Each row asks the display connection's operation of its name, which the display service
    // carries out (the service operation it forwards to, where the connection has one).
    static const std::map<std::string, std::vector<std::string>> kServiceOperations = {
        {"setValueForElementWithKey",
         {"setValueForElementsWithKey",
          "VLBTLEDisplayGLANXService::setValueForGlobalStringWithKey"}},
        {"setFrameForElementWithKey", {"setFrameForElementsWithKey"}},
        {"setHiddenForElementWithKey", {"setHiddenForElementsWithKey"}},
        {"setPageHiddenForPageWithKey", {"setPageHiddenForPageWithKey"}},
        {"setPageVisibleWithKey", {"showPageWithKey"}},
        {"setPageVisableWithKey", {"showPageWithKey"}},
        {"endUpdatesCompletion", {"endUpdatesCompletion"}},
        {"setBacklightOn", {"setBacklightOn"}},
        {"setBacklightOnWithNumber", {}},
        {"setBacklightOnWithTimeout", {}},
        {"setDisplayInverted", {"setDisplayInverted"}},
        {"getDisplayInverted", {"getDisplayInverted"}},
        {"setDeviceDate", {"setDeviceDate"}},
        {"setAutoPageScrollWithDelay", {"setAutoPageScrollWithDelay"}},
        {"setAutoPageScrollDisabled", {}},
        {"setDateFormat", {"setDateFormat"}},
        {"getDateTimeFormats", {"getDateTimeFormats"}},
        {"setShouldSleepOnDisconnect", {"setShouldSleepOnDisconnect"}},
        {"setAltimeterStandardPressure", {"setStandardPressure"}},
        {"setAltimeterCurrentElevation", {"setCurrentElevation"}},
        {"playSoundWithKey", {"playSoundWithKey"}},
        {"setNotificationDisplay",
         {"setNotificationDisplay", "VLBTLEDisplayGLANXService::sendNotificationDisplay"}},
        {"getNotificationDisplay", {"getNotificationDisplay"}},
    };
    auto row = [&](const std::string& surface, std::function<void(Session&, uint64_t)> a) {
        std::vector<std::string> covers;
        auto found = kServiceOperations.find(surface);
        if (found != kServiceOperations.end()) {
            covers.push_back("VLDisplayConnection::" + (surface == "setBacklightOnWithTimeout"
                                                            ? std::string("setBacklightOn")
                                                            : surface));
            for (const auto& op : found->second)
                covers.push_back(op.find("::") == std::string::npos ? "VLBTLEDisplayService::" + op
                                                                    : op);
        }
        t.rows.push_back({"display." + surface, std::move(a), std::move(covers)});
    };

    row("loadConfiguration", [](Session& s, uint64_t arg) {
        auto& stage = stageOf(s);
        auto c = stage.connection();
        if (!c)
            return;
        Draw d(arg);
        switch (d.below(8)) {
            case 0:
                c->loadConfiguration(nullptr);
                stage.excuse();
                break;
            case 1: {
                // A screen the image cannot carry: refused as a whole, nothing changes.
                auto json = VLJson::parse(R"({"pages": [{"key": "big", "elements": [
                    {"type": "string", "key": "long", "frame": [0, 0, 10, 10]}]}]})");
                json["pages"][0]["elements"][0]["value"] = std::string(300, 'A');
                c->loadConfiguration(VLDisplayConfiguration::instanceFromDictionary(json));
                break;
            }
            default:
                c->loadConfiguration(stage.newScreen(arg));
                break;
        }
    });
    // A screen is loaded before its pages and elements are asked of.
    t.rows.back().place = Row::Place::SetUp;
    row("loadConfigationWithDisplayConnectionDelegate", [](Session& s, uint64_t) {
        // The application asks on its main thread, as it must.
        if (auto c = stageOf(s).connection())
            platform::DispatchQueue::main()->async(
                [c] { c->loadConfigationWithDisplayConnectionDelegate(); });
        if (!s.onSecondThreadNow())
            s.runUntilIdle();
    });

    // Element changes: value, frame, hidden, each held against the display.
    auto valueRow = [](Session& s, uint64_t arg) {
        auto& stage = stageOf(s);
        Draw d(arg);
        std::string key = stage.pickKey(d, false);
        setValueOf(s, key, drawText(d));
    };
    row("setValueForElementWithKey", valueRow);
    row("setFrameForElementWithKey", [](Session& s, uint64_t arg) {
        auto& stage = stageOf(s);
        Draw d(arg);
        std::string key = stage.pickKey(d, false, d.chance(0.3));
        VLDisplayRect frame{double(d.below(120)), double(d.below(60)), double(1 + d.below(120)),
                            double(1 + d.below(40))};
        if (d.chance(0.15))
            frame = {-1, 300, 1e9, std::numeric_limits<double>::quiet_NaN()};
        ask(
            s, "display.setFrameForElementWithKey",
            [&](VLDisplayConnection& c) { return c.setFrameForElementWithKey(frame, key); },
            [&] {
                if (screenOf(key).empty())
                    return;
                const std::string want = std::to_string(int(frame.x)) + "," +
                                         std::to_string(int(frame.y)) + "," +
                                         std::to_string(int(frame.width)) + "," +
                                         std::to_string(int(frame.height));
                stage.expect("display.setFrameForElementWithKey", key + "|frame", want);
                stage.batchChange(key + "|frame", want);
            });
    });
    row("setHiddenForElementWithKey", [](Session& s, uint64_t arg) {
        auto& stage = stageOf(s);
        Draw d(arg);
        std::string key = stage.pickKey(d, false, d.chance(0.3));
        bool hidden = d.chance(0.5);
        ask(
            s, "display.setHiddenForElementWithKey",
            [&](VLDisplayConnection& c) { return c.setHiddenForElementWithKey(hidden, key); },
            [&] {
                if (screenOf(key).empty())
                    return;
                stage.expect("display.setHiddenForElementWithKey", key + "|hidden",
                             hidden ? "hidden" : "shown");
                stage.batchChange(key + "|hidden", hidden ? "hidden" : "shown");
            });
    });
    row("setPageHiddenForPageWithKey", [](Session& s, uint64_t arg) {
        auto& stage = stageOf(s);
        Draw d(arg);
        std::string key = stage.pickKey(d, true);
        bool hidden = d.chance(0.5);
        ask(
            s, "display.setPageHiddenForPageWithKey",
            [&](VLDisplayConnection& c) { return c.setPageHiddenForPageWithKey(hidden, key); },
            [&] {
                if (!screenOf(key).empty())
                    stage.expect("display.setPageHiddenForPageWithKey", key + "|pageHidden",
                                 hidden ? "hidden" : "shown", false);
            });
    });
    auto showRow = [](const std::string& surface, bool visable) {
        return [surface, visable](Session& s, uint64_t arg) {
            auto& stage = stageOf(s);
            Draw d(arg);
            std::string key = stage.pickKey(d, true);
            double timeout = drawSeconds(d);
            ask(
                s, surface,
                [&](VLDisplayConnection& c) {
                    return visable ? c.setPageVisableWithKey(key, timeout)
                                   : c.setPageVisibleWithKey(key, timeout);
                },
                [&] {
                    stage.pageAsked();
                    if (!screenOf(key).empty())
                        stage.expectShown(surface, key);
                },
                kPageAnswer);
        };
    };
    row("setPageVisibleWithKey", showRow("display.setPageVisibleWithKey", false));
    row("setPageVisableWithKey", showRow("display.setPageVisableWithKey", true));

    // Batches.
    row("beginUpdates", [](Session& s, uint64_t) {
        auto& stage = stageOf(s);
        if (auto c = stage.connection()) {
            c->beginUpdates();
            stage.batchBegun();
        }
    });
    row("beginForcedUpdates", [](Session& s, uint64_t) {
        auto& stage = stageOf(s);
        if (auto c = stage.connection()) {
            c->beginForcedUpdates();
            stage.batchBegun();
        }
    });
    row("endUpdates", [](Session& s, uint64_t) {
        auto& stage = stageOf(s);
        if (auto c = stage.connection()) {
            c->endUpdates();
            stage.batchClosed();
        }
    });
    row("endUpdatesCompletion", [](Session& s, uint64_t arg) {
        auto& stage = stageOf(s);
        auto c = stage.connection();
        if (!c)
            return;
        auto changes = stage.batchClosed();
        auto excuses = stage.excuses();
        const auto closedAt = s.now();
        // A completion is promised whatever becomes of the batch: it ends once, within a minute
        // of the link being up, or with the connection.
        auto token = s.ledger().asked("display.endUpdatesCompletion", kDevice, true, 60s);
        Session* session = &s;
        if (Draw(arg).chance(0.2)) {
            c->endUpdatesCompletion(std::function<void()>([session, token] {
                session->ledger().answered(token, Outcome::Success, "completion (no outcome)");
            }));
            return;
        }
        c->endUpdatesCompletion(VLDisplayBatchCompletion([session, token, changes, excuses,
                                                          closedAt, &stage](bool delivered) {
            if (!session->ledger().answered(token, delivered ? Outcome::Success : Outcome::Failure))
                return;
            if (delivered)
                stage.checkDelivered(token, changes, excuses);
            else
                stage.checkNotDelivered(token, changes, excuses, closedAt);
        }));
    });

    // Settings and queries: YES says the command went out.
    // `answerKind`: the kind of answer that ends it, when one must.
    auto plain = [&](const std::string& surface,
                     std::function<bool(VLDisplayConnection&, Draw&)> call,
                     const char* answerKind = nullptr) {
        row(surface, [surface, call, answerKind](Session& s, uint64_t arg) {
            Draw d(arg);
            ask(
                s, "display." + surface, [&](VLDisplayConnection& c) { return call(c, d); }, {},
                answerKind);
        });
    };
    plain(
        "setBacklightOn",
        [](VLDisplayConnection& c, Draw& d) {
            return c.setBacklightOn(static_cast<uint8_t>(d.pick(std::vector<int>{0, 1, 2, 255})));
        },
        "backlight");
    plain(
        "setBacklightOnWithNumber",
        [](VLDisplayConnection& c, Draw& d) {
            return c.setBacklightOnWithNumber(
                d.pick(std::vector<int64_t>{0, 1, -1, 256, 1LL << 40}));
        },
        "backlight");
    plain(
        "setBacklightOnWithTimeout",
        [](VLDisplayConnection& c, Draw& d) {
            return c.setBacklightOn(static_cast<uint8_t>(d.below(2)), drawSeconds(d));
        },
        "backlight");
    // The control point's own questions, asked of the control point the display's service
    // hands out: its backlight and its date, each answered once like the connection's, the
    // date with one the display took.
    row("controlPointQuestion", [](Session& s, uint64_t arg) {
        const bool date = Draw(arg).chance(0.5);
        ask(
            s, "display.controlPointQuestion",
            [&](VLDisplayConnection& c) {
                auto service =
                    std::dynamic_pointer_cast<VLBTLEDisplayGLANXService>(c.displayService());
                auto controlPoint = service ? service->displayControlPointCh() : nullptr;
                if (!controlPoint)
                    return false;
                return date ? controlPoint->getDeviceDate() : controlPoint->getBacklightState();
            },
            {}, date ? "date" : "backlight");
    });
    t.rows.back().covers = {"VLDisplayControlPointCh::getDeviceDate",
                            "VLDisplayControlPointCh::getBacklightState"};
    plain(
        "setDisplayInverted",
        [](VLDisplayConnection& c, Draw& d) { return c.setDisplayInverted(d.chance(0.5)); },
        "inverted");
    plain(
        "getDisplayInverted", [](VLDisplayConnection& c, Draw&) { return c.getDisplayInverted(); },
        "inverted");
    plain(
        "setDeviceDate",
        [](VLDisplayConnection& c, Draw& d) {
            double date = d.pick(std::vector<double>{0, 7.9e8, -1, 1e300,
                                                     std::numeric_limits<double>::quiet_NaN()});
            return c.setDeviceDate(date, VLDisplayTimeZone{d.between(-50400, 50400)});
        },
        "date");
    row("setAutoPageScrollWithDelay", [](Session& s, uint64_t arg) {
        auto& stage = stageOf(s);
        Draw d(arg);
        double delay = drawSeconds(d);
        ask(
            s, "display.setAutoPageScrollWithDelay",
            [&](VLDisplayConnection& c) { return c.setAutoPageScrollWithDelay(delay); },
            [&] {
                // A negative delay scrolls at its size; 0 and not-a-number leave scrolling off.
                if (delay != 0 && !std::isnan(delay))
                    stage.pagesScrolled();
            });
    });
    plain("setAutoPageScrollDisabled",
          [](VLDisplayConnection& c, Draw&) { return c.setAutoPageScrollDisabled(); });
    plain(
        "setDateFormat",
        [](VLDisplayConnection& c, Draw& d) {
            return c.setDateFormat(d.between(-1, 3), d.between(0, 2), d.between(0, 7),
                                   d.pick(std::vector<int32_t>{0, 1, 255, -1, 1 << 20}));
        },
        "date format");
    plain(
        "getDateTimeFormats", [](VLDisplayConnection& c, Draw&) { return c.getDateTimeFormats(); },
        "date format");
    row("setShouldSleepOnDisconnect", [](Session& s, uint64_t arg) {
        auto& stage = stageOf(s);
        bool sleep = Draw(arg).chance(0.5);
        ask(
            s, "display.setShouldSleepOnDisconnect",
            [&](VLDisplayConnection& c) { return c.setShouldSleepOnDisconnect(sleep); },
            [&] { stage.sleepTaken(sleep); }, "sleep on disconnect");
    });
    plain("setAltimeterStandardPressure", [](VLDisplayConnection& c, Draw& d) {
        return c.setAltimeterStandardPressure(d.pick(
            std::vector<double>{101325, 0, -5, 1e9, std::numeric_limits<double>::quiet_NaN()}));
    });
    plain("setAltimeterCurrentElevation", [](VLDisplayConnection& c, Draw& d) {
        return c.setAltimeterCurrentElevation(d.pick(
            std::vector<double>{0, 350, -400, 9000, std::numeric_limits<double>::infinity()}));
    });
    plain("playSoundWithKey", [](VLDisplayConnection& c, Draw& d) {
        return c.playSoundWithKey(d.pick(std::vector<std::string>{"beep", "Alarm", "", "nosound"}));
    });
    plain(
        "setNotificationDisplay",
        [](VLDisplayConnection& c, Draw& d) { return c.setNotificationDisplay(d.chance(0.5)); },
        "notification display");
    plain(
        "getNotificationDisplay",
        [](VLDisplayConnection& c, Draw&) { return c.getNotificationDisplay(); },
        "notification display");
}

// The display goes out of the radio's reach, or comes back.
void setAway(Session& s, bool away) {
    auto conduct = s.bleWorld().conduct(kDisplayIdentifier);
    conduct.away = away;
    s.bleWorld().setConduct(kDisplayIdentifier, conduct);
}

void addEvents(Tables& t) {
    auto event = [&](const std::string& name, std::function<void(Session&, uint64_t)> apply) {
        t.events.push_back({"display." + name, std::move(apply), {area::kDisplay}});
    };
    // The display's answers: in time, late (within what the library waits, or beyond), never
    // (it still carries commands out), or refusals.
    event("answers", [](Session& s, uint64_t arg) {
        auto& stage = stageOf(s);
        Draw d(arg);
        switch (d.below(5)) {
            case 0:
            case 1:
                stage.setMisbehaving(false);
                stage.display().setAnswering(SimDisplay::Answering::Normally);
                break;
            case 2:
                stage.setMisbehaving(false);
                stage.display().setAnswering(SimDisplay::Answering::Late,
                                             std::chrono::milliseconds(300 + d.below(2700)));
                break;
            case 3:
                stage.setMisbehaving(true);
                stage.display().setAnswering(d.chance(0.5) ? SimDisplay::Answering::Never
                                                           : SimDisplay::Answering::Refusing);
                break;
            default:
                stage.setMisbehaving(true);
                stage.display().setAnswering(SimDisplay::Answering::Late, 6s);
                break;
        }
    });
    // The display's personality: whether it reports its page on its own or only when asked,
    // and whether it answers each request once or twice.
    // The application then meets the display anew, so that the display is the one drawn from
    // the first upload on.
    event("personality", [](Session& s, uint64_t arg) {
        auto& stage = stageOf(s);
        Draw d(arg);
        stage.drawPersonality(d);
        stage.disconnect(s, kDevice);
        stage.reconnect(s, kDevice);
        s.advance(5s);
    });
    // The display turns the application away on its next link (and takes it again after).
    event("turnsAway", [](Session& s, uint64_t arg) {
        auto& stage = stageOf(s);
        bool misbehaving = stage.misbehaving();
        stage.setMisbehaving(true);
        stage.display().setTurnsApplicationAway(true);
        s.bleWorld().dropLink(kDisplayIdentifier);
        s.advance(std::chrono::milliseconds(500 + Draw(arg).below(5000)));
        stage.display().setTurnsApplicationAway(false);
        stage.setMisbehaving(misbehaving);
    });
    // The display goes out of reach: back after a moment, a long while, or never.
    event("outOfReach", [](Session& s, uint64_t arg) {
        auto& stage = stageOf(s);
        Draw d(arg);
        setAway(s, true);
        switch (d.below(3)) {
            case 0:
                s.advance(std::chrono::milliseconds(200 + d.below(3000)));
                setAway(s, false);
                break;
            case 1:
                s.advance(std::chrono::seconds(30 + d.below(60)));
                setAway(s, false);
                break;
            default:
                break;  // back only with "backInReach"
        }
        (void)stage;
    });
    // The application closes a batch of a few changes, and the display goes out of reach for a
    // moment as the batch's packet goes: the moment a packet is on its way (the radio takes it
    // for a few milliseconds) is one the steps of a script rarely meet. The screen that goes up
    // again when it is back tells what became of the batch.
    auto askOf = [&t](const std::string& surface) { return t.row("display." + surface)->ask; };
    const std::vector<std::function<void(Session&, uint64_t)>> changes{
        askOf("setValueForElementWithKey"), askOf("setHiddenForElementWithKey"),
        askOf("setFrameForElementWithKey")};
    event("outOfReachAsABatchGoes",
          [begin = askOf("beginUpdates"), end = askOf("endUpdatesCompletion"),
           changes](Session& s, uint64_t arg) {
              if (!stageOf(s).connection())
                  return;
              Draw d(arg);
              begin(s, d.next());
              for (size_t n = 1 + d.below(3); n > 0; --n)
                  d.pick(changes)(s, d.next());
              end(s, d.next());
              // The batch's packet is written (its answer is a radio's latency away).
              s.runUntilIdle();
              setAway(s, true);
              s.advance(std::chrono::milliseconds(200 + d.below(3000)));
              setAway(s, false);
          });
    // The display goes out of reach; after a moment the application loads a screen and opens a
    // batch.
    auto awayThenABatchOnANewScreen = [load = askOf("loadConfiguration"),
                                       begin = askOf("beginUpdates")](Session& s, Draw& d) {
        setAway(s, true);
        s.advance(std::chrono::milliseconds(100 + d.below(2000)));
        load(s, d.next());
        begin(s, d.next());
    };
    // The display goes out of reach; while it is away the application loads a screen, closes a
    // batch of a few changes on it and makes a few more changes outside any batch (some of the
    // same elements); the display comes back after a moment. The screen that goes up tells what
    // became of the batch: four steps a script rarely meets in this order while the link is down.
    event("awayAsAScreenIsLoadedAndChanged",
          [awayThenABatchOnANewScreen, end = askOf("endUpdatesCompletion"),
           changes](Session& s, uint64_t arg) {
              if (!stageOf(s).connection())
                  return;
              Draw d(arg);
              awayThenABatchOnANewScreen(s, d);
              for (size_t n = 1 + d.below(3); n > 0; --n)
                  d.pick(changes)(s, d.next());
              end(s, d.next());
              for (size_t n = d.below(3); n > 0; --n)
                  d.pick(changes)(s, d.next());
              s.advance(std::chrono::milliseconds(200 + d.below(3000)));
              setAway(s, false);
          });
    // The same, a batch setting a text of the screen loaded while the display is away, and a
    // later text of the same element (mostly another) set before the display is back.
    event("awayAsABatchedTextIsReplaced",
          [awayThenABatchOnANewScreen, end = askOf("endUpdatesCompletion")](Session& s,
                                                                            uint64_t arg) {
              auto& stage = stageOf(s);
              if (!stage.connection())
                  return;
              Draw d(arg);
              awayThenABatchOnANewScreen(s, d);
              const std::string key = stage.pickKey(d, false);
              setValueOf(s, key, drawText(d));
              end(s, d.next());
              setValueOf(s, key, drawText(d));
              s.advance(std::chrono::milliseconds(200 + d.below(3000)));
              setAway(s, false);
          });
    // The display goes out of reach as a screen goes up and stays away long enough for that
    // upload to be given up; meanwhile the application loads another screen and sets a text of
    // it in a batch, closed or left open.
    event("awayAsAScreenGoesUp",
          [awayThenABatchOnANewScreen, load = askOf("loadConfiguration"),
           end = askOf("endUpdatesCompletion")](Session& s, uint64_t arg) {
              auto& stage = stageOf(s);
              if (!stage.connection())
                  return;
              Draw d(arg);
              load(s, d.next());
              s.advance(std::chrono::milliseconds(10 + d.below(60)));
              awayThenABatchOnANewScreen(s, d);
              const std::string key = stage.pickKey(d, false);
              setValueOf(s, key, drawText(d));
              if (d.chance(0.5))
                  end(s, d.next());
              s.advance(std::chrono::seconds(20 + d.below(15)));
              setAway(s, false);
          });
    // Two batches, each closed with its completion, set two texts of one element one after the
    // other: on the page the display shows, on a page it shows only once the application asks
    // for it after both, or on a screen on its way up. Where the first text waits in the
    // library's queue when the second comes, the display never shows it: its batch is not
    // delivered. Two steps a script rarely meets on one element.
    event("twoBatchesSetOneText",
          [begin = askOf("beginUpdates"), end = askOf("endUpdatesCompletion")](Session& s,
                                                                              uint64_t arg) {
              auto& stage = stageOf(s);
              auto c = stage.connection();
              if (!c)
                  return;
              Draw d(arg);
              using OnPage = DisplayStage::OnPage;
              const auto on = d.pick(std::vector<OnPage>{OnPage::Shown, OnPage::NotShown,
                                                          OnPage::Any});
              if (on == OnPage::Any) {
                  c->loadConfiguration(stage.newScreen(d.next()));
                  s.advance(std::chrono::milliseconds(d.below(300)));
              }
              auto target = stage.elementOfNewestScreen(d, on);
              if (!target)
                  return;
              const std::string texts[] = {"A" + std::to_string(d.below(100)),
                                           "B" + std::to_string(d.below(100))};
              for (const auto& text : texts) {
                  begin(s, d.next());
                  setValueOf(s, target->element, text);
                  end(s, d.next());
                  if (d.chance(0.3))
                      s.advance(std::chrono::milliseconds(d.below(500)));
              }
              if (on == OnPage::NotShown) {
                  const std::string surface = "display.setPageVisibleWithKey";
                  ask(
                      s, surface,
                      [&](VLDisplayConnection& connection) {
                          return connection.setPageVisibleWithKey(target->page, 0);
                      },
                      [&] {
                          stage.pageAsked();
                          stage.expectShown(surface, target->page);
                      },
                      kPageAnswer);
              }
              s.advance(std::chrono::seconds(2 + d.below(5)));
          });
    // The display refuses the packet of a text (or a number) of the page it shows; once it takes
    // packets again the application sets the same text again, told YES: the display is to show
    // it (a text refused once is sent again, not taken as shown).
    event("refusedTextSetAgain", [](Session& s, uint64_t arg) {
        auto& stage = stageOf(s);
        if (!stage.connection())
            return;
        Draw d(arg);
        auto target = stage.elementOfNewestScreen(d, DisplayStage::OnPage::Shown);
        if (!target)
            return;
        const std::string text = d.chance(0.5) ? "R" + std::to_string(d.below(100))
                                               : std::to_string(1 + d.below(255));
        stage.setMisbehaving(true);
        stage.display().setAnswering(SimDisplay::Answering::Refusing);
        setValueOf(s, target->element, text);
        s.advance(std::chrono::milliseconds(300 + d.below(2000)));
        stage.display().setAnswering(SimDisplay::Answering::Normally);
        stage.setMisbehaving(false);
        setValueOf(s, target->element, text);
        // Judged once the display has been idle a while.
        s.advance(kSettle + std::chrono::seconds(1 + d.below(4)));
    });
    // The application's own end of its display connection, and its asking for the display again.
    event("disconnect", [](Session& s, uint64_t) { stageOf(s).disconnect(s, kDevice); });
    event("reconnect", [](Session& s, uint64_t) { stageOf(s).reconnect(s, kDevice); });
    event("backInReach", [](Session& s, uint64_t) {
        stageOf(s);
        setAway(s, false);
    });
    // A request of the display from a second thread (the application's own worker).
    event("fromSecondThread", [](Session& s, uint64_t arg) {
        auto& stage = stageOf(s);
        auto c = stage.connection();
        if (!c)
            return;
        Draw d(arg);
        std::string text = drawText(d);
        std::string key = stage.pickKey(d, d.chance(0.4));
        bool hidden = d.chance(0.5);
        bool yes = false;
        int which = static_cast<int>(d.below(3));
        s.onSecondThread([&] {
            switch (which) {
                case 0:
                    yes = c->setValueForElementWithKey(text, key);
                    break;
                case 1:
                    yes = c->setPageHiddenForPageWithKey(hidden, key);
                    break;
                default:
                    c->beginUpdates();
                    c->endUpdates();
                    break;
            }
        });
        if (which == 2) {
            stage.batchBegun();
            stage.batchClosed();
        }
        if (!yes || screenOf(key).empty())
            return;
        if (which == 0 && text.size() <= 14) {
            stage.expect("display.setValueForElementWithKey", key, text);
            stage.batchChange(key, text);
        }
        if (which == 1)
            stage.expect("display.setPageHiddenForPageWithKey", key + "|pageHidden",
                         hidden ? "hidden" : "shown", false);
    });
}

}  // namespace
}  // namespace displayrows

void addDisplayRows(Tables& tables) {
    using namespace displayrows;
    tables.claims.push_back({"VLConnector/display", ""});
    const char* const kPump = "the display service's own machinery, run by its queues and timers";
    const char* const kGetter = "reads the service's state; asks the display nothing";
    const char* const kBridge =
        "the ANT bridge's transport over the display, asked by the bridge controller";
    const char* const kHandshake =
        "the display service's handshake and goodbye, sent as its connection starts and ends "
        "(the display's link events and the application's disconnect)";
    for (const auto& [operation, reason] : std::vector<std::pair<const char*, const char*>>{
             {"VLBTLEDisplayGLANXService::sendPendingElements", kPump},
             {"VLBTLEDisplayGLANXService::sendPendingPageUpdates", kPump},
             {"VLBTLEDisplayGLANXService::updateNotificationDisplayConfig", kPump},
             {"VLBTLEDisplayGLANXService::suspendNotificationCountDisplay", kPump},
             {"VLBTLEDisplayGLANXService::connectionConfirmed", kGetter},
             {"VLBTLEDisplayGLANXService::deviceConfigReady", kGetter},
             {"VLBTLEDisplayService::connectionComplete", kGetter},
             {"VLBTLEDisplayService::sleepOnDisconnect", kGetter},
             {"VLBTLEDisplayGLANXService::enableAntSerialConnection", kBridge},
             {"VLBTLEDisplayGLANXService::disableAntSerialConnection", kBridge},
             {"VLBTLEDisplayGLANXService::resetAntSerialConnection", kBridge},
             {"VLBTLEDisplayGLANXService::requestBridgeVersion", kBridge},
             {"VLDisplayFirmwareLink::sendConnectionConfirmForRole", kHandshake},
             {"VLDisplayFirmwareLink::sendShutdown", kHandshake}})
        tables.exclusions.push_back({operation, reason});
    tables.stages.push_back([] { return std::make_unique<DisplayStage>(); });
    addRows(tables);
    addEvents(tables);
}

}  // namespace explorer
