#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "VLConnector/display/service/VLDisplayControlPointCh.h"
#include "VLConnector/sensors/transfer/tests/SimDeviceFixture.h"

using namespace simdevice;

namespace {

struct Answers : VLDisplayControlPointChDelegate {
    std::vector<std::string> log;
    // What the delegate does as it hears an answer (after logging it).
    std::function<void(const std::string&)> then;
    // An answer to a request the service asked on its own is logged with a "service: " lead.
    // One that ends its request without the display's word is logged with "(unanswered)" after it.
    void hear(std::string answer, VLDisplayAsker asker) {
        if (asker == VLDisplayAsker::Service)
            answer = "service: " + answer;
        if (VLDisplayControlPointCh::tellingAnEndWithoutAnswer())
            answer += " (unanswered)";
        log.push_back(answer);
        if (then)
            then(answer);
    }
    void displayControlPointDidRespondBacklightOn(bool on, VLDisplayAsker asker) override {
        hear(std::string("backlight ") + (on ? "on" : "off"), asker);
    }
    void displayControlPointDidRespondDisplayInverted(bool inverted,
                                                      VLDisplayAsker asker) override {
        hear(std::string("inverted ") + (inverted ? "yes" : "no"), asker);
    }
    void displayControlPointDidRespondPageVisableWithBinaryKey(uint8_t key,
                                                               VLDisplayAsker asker) override {
        hear("page " + std::to_string(key), asker);
    }
    void displayControlPointDidRespondDate(std::optional<VLDisplayDate> date,
                                           std::optional<VLDisplayTimeZone> zone,
                                           VLDisplayAsker asker) override {
        hear("date " + (date ? std::to_string(static_cast<int64_t>(*date)) : "none") + " " +
                 (zone ? std::to_string(zone->secondsFromGMT) : "none"),
             asker);
    }
    void displayControlPointDidRespondSupportedConfigVersions(const std::vector<int64_t>& versions,
                                                              VLDisplayAsker asker) override {
        std::string text = "versions";
        for (auto v : versions)
            text += " " + std::to_string(v);
        hear(text, asker);
    }
    void displayControlPointDidRespondAutoPageScrollWithDelay(double delay,
                                                              VLDisplayAsker asker) override {
        hear("scroll " + std::to_string(delay), asker);
    }
    void displayControlPointDidRespondDateFormat(int32_t a, int32_t b, int32_t c, int32_t d,
                                                 VLDisplayAsker asker) override {
        hear("formats " + std::to_string(a) + std::to_string(b) + std::to_string(c) +
                 std::to_string(d),
             asker);
    }
    void displayControlPointDidRespondSleepOnDisconnect(bool sleep, VLDisplayAsker asker) override {
        hear(std::string("sleep ") + (sleep ? "yes" : "no"), asker);
    }
    void displayControlPointDidReponsdPlaySoundWithBinaryKey(uint8_t key, uint8_t source,
                                                             VLDisplayAsker asker) override {
        hear("sound " + std::to_string(key) + " " + std::to_string(source), asker);
    }
    void displayControlPointDidRespondNotificationDisplay(uint8_t flags,
                                                          VLDisplayAsker asker) override {
        hear("notifications " + std::to_string(flags), asker);
    }
};

struct Bound {
    SimDevice device{
        0xEE02, {{0xE006, platform::ble::kPropertyWrite | platform::ble::kPropertyNotify}}, {}};
    std::shared_ptr<VLDisplayControlPointCh> cp =
        VLCharacteristicDecoder::initWithCharacteristic<VLDisplayControlPointCh>(
            device.characteristic(0xE006), device.peripheral, VLCharacteristicUpdateTypeNotify);
    std::shared_ptr<Answers> answers = std::make_shared<Answers>();
    Bound() { cp->setDelegate(answers); }

    std::vector<Bytes> written() {
        device.runtime.advance(50ms);
        return device.takeWrites(0xE006);
    }
    void feed(Bytes value) {
        device.characteristic(0xE006)->setValue(std::move(value));
        cp->decodeAndTellAnswers();
    }
};

}  // namespace

TEST(DisplayControlPoint, EncodesRequests) {
    Bound b;
    b.written();
    struct Case {
        std::function<bool(VLDisplayControlPointCh&)> request;
        Bytes bytes;
    };
    auto count = std::make_shared<VLDisplayControlPointNotificationCountDisplayConfig>();
    count->countDisplayInstances = {{1, 2, 3}, {4, 5, 255}};
    auto many = std::make_shared<VLDisplayControlPointNotificationCountDisplayConfig>();
    many->countDisplayInstances.assign(5, {9, 9, 9});
    const Case cases[] = {
        {[](auto& c) { return c.setBacklightOn(1); }, {0x02, 0x01}},
        {[](auto& c) { return c.showPageWithBinaryKey(7, 5); }, {0x03, 0x07, 0x05}},
        {[](auto& c) { return c.getBacklightState(); }, {0x05}},
        {[](auto& c) { return c.getVisablePage(); }, {0x06}},
        {[](auto& c) { return c.setDeviceDate(60.7, {3600}); },
         {0x07, 0x00, 0x3C, 0, 0, 0, 0x10, 0x0E, 0, 0}},
        {[](auto& c) { return c.setDisplayInverted(true); }, {0x0A, 0x01}},
        {[](auto& c) { return c.setAutoPageScrollWithDelay(2.5); }, {0x0D, 0x00, 0xC4, 0x09}},
        {[](auto& c) { return c.setAutoPageScrollWithDelay(70); }, {0x0D, 0x00, 0xFF, 0xFF}},
        {[](auto& c) { return c.setAutoPageScrollWithDelay(0); }, {0x0D, 0x00, 0x00, 0x00}},
        {[](auto& c) { return c.setAutoPageScrollWithDelay(-3); }, {0x0D, 0x00, 0x00, 0x00}},
        {[](auto& c) { return c.setDateFormat(1, 258, -1, 4); }, {0x0E, 1, 2, 0xFF, 4}},
        {[](auto& c) { return c.setShouldSleepOnDisconnect(true); }, {0x10, 0x01}},
        {[](auto& c) { return c.playSoundWithBinaryKey(3, 2, 0); }, {0x12, 3, 2, 0}},
        {[count](auto& c) { return c.setNotificationDisplay(3, count); },
         {0x13, 3, 2, 1, 2, 3, 4, 5, 0xFF}},
        {[](auto& c) { return c.setNotificationDisplay(1, nullptr); }, {0x13, 1, 0}},
        // At most four places fit; the count says how many follow.
        {[many](auto& c) { return c.setNotificationDisplay(3, many); },
         {0x13, 3, 4, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}},
        {[](auto& c) { return c.getNotificationDisplay(); }, {0x14}},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.request(*b.cp));
        EXPECT_EQ(b.written(), std::vector<Bytes>{c.bytes});
    }
}

// A date set counts once the display answers that it took it: until then, and after the display
// or the link refused it, the one it took before is the display's, and so the answer says.
TEST(DisplayControlPoint, ADateCountsOnceTheDisplayTookIt) {
    auto answer = [](bool took) {
        return [took](auto& b) { b.feed({0x09, 0x07, uint8_t(took ? 0x01 : 0x00)}); };
    };
    struct Case {
        const char* name;
        std::vector<double> asked;  // dates set, each one hour east of UTC
        std::function<void(Bound&)> then;
        std::vector<std::string> heard;
        double kept;
    };
    const Case cases[] = {
        {"taken", {200}, answer(true), {"date 200 3600"}, 200},
        {"refused by the display", {200}, answer(false), {"date 100 7200"}, 100},
        {"refused at the link",
         {200},
         [answer](Bound& b) {
             b.cp->didWriteValue(true);
             answer(true)(b);  // no news: the display never had it
         },
         {"date 100 7200"},
         100},
        {"the link dropped before the answer",
         {200},
         [answer](Bound& b) {
             b.cp->resetUsingLock();
             answer(true)(b);
         },
         {},
         100},
        {"two, the first refused",
         {200, 300},
         [answer](Bound& b) {
             answer(false)(b);
             answer(true)(b);
         },
         {"date 100 7200", "date 300 3600"},
         300},
        {"two, the second refused",
         {200, 300},
         [answer](Bound& b) {
             answer(true)(b);
             answer(false)(b);
         },
         {"date 200 3600", "date 200 3600"},
         200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bound b;
        b.written();
        // The display took 100, two hours east, before.
        ASSERT_TRUE(b.cp->setDeviceDate(100, {7200}));
        b.written();
        b.cp->didWriteValue(false);
        b.feed({0x09, 0x07, 0x01});
        ASSERT_EQ(b.cp->date(), 100);
        b.answers->log.clear();

        for (double date : c.asked) {
            ASSERT_TRUE(b.cp->setDeviceDate(date, {3600}));
            EXPECT_EQ(b.cp->date(), 100) << "taken as it was asked";
            EXPECT_EQ(b.cp->timeZone(), (VLDisplayTimeZone{7200}));
        }
        EXPECT_EQ(b.written().size(), c.asked.size());
        c.then(b);
        EXPECT_EQ(b.answers->log, c.heard);
        EXPECT_EQ(b.cp->date(), c.kept);
        EXPECT_EQ(b.cp->timeZone(), (VLDisplayTimeZone{c.kept == 100 ? 7200 : 3600}));
    }
}

TEST(DisplayControlPoint, DecodesStateAndResponses) {
    Bound b;
    EXPECT_EQ(b.cp->pageIndex(), 255);
    EXPECT_EQ(b.cp->buttonState(), 255);
    b.feed({0x01, 0x34, 0x12, 0x02, 0x1E, 0x00});
    EXPECT_EQ(b.cp->timestamp(), 0x1234);
    EXPECT_EQ(b.cp->pageIndex(), 2);
    EXPECT_EQ(b.cp->buttonState(), 0x1E);
    EXPECT_TRUE(b.answers->log.empty());
    b.feed({0x01, 0x00, 0x00, 0x05});  // too short: ignored
    EXPECT_EQ(b.cp->pageIndex(), 2);

    // Each answer comes to a request of its opcode, but where said otherwise.
    auto ask = [&b](uint8_t opcode) {
        auto& cp = *b.cp;
        switch (opcode) {
            case 0x02:
                return cp.setBacklightOn(1);
            case 0x05:
                return cp.getBacklightState();
            case 0x06:
                return cp.getVisablePage();
            case 0x08:
                return cp.getDeviceDate();
            case 0x0A:
                return cp.setDisplayInverted(false);
            case 0x0C:
                return cp.getSupportedConfigVersions();
            case 0x0D:
                return cp.setAutoPageScrollWithDelay(1);
            case 0x0F:
                return cp.getDateTimeFormats();
            case 0x10:
                return cp.setShouldSleepOnDisconnect(true);
            case 0x12:
                return cp.playSoundWithBinaryKey(7, 2, 0);
            case 0x14:
                return cp.getNotificationDisplay();
            default:
                return false;
        }
    };
    struct Case {
        Bytes value;
        const char* answer;  // nullptr: no answer
        bool asked = true;   // NO: no request waits for it
    };
    const Case cases[] = {
        {{0x09, 0x02, 0x01, 0x01}, "backlight on"},
        {{0x09, 0x05, 0x00, 0x00}, "backlight on"},  // failure keeps the stored value
        {{0x09, 0x0A, 0x00, 0x01}, "inverted no"},
        {{0x09, 0x06, 0x01, 0x04}, "page 4"},
        {{0x09, 0x08, 0x01, 0x99}, "date none none"},
        // An answer again, or one no request waits for: no news, nothing stored.
        {{0x09, 0x06, 0x01, 0x05}, nullptr, false},
        {{0x09, 0x10, 0x01, 0x01}, nullptr, false},
        {{0x09, 0x0C, 0x01, 0x02, 0x01, 0x03}, "versions 1 3"},
        {{0x09, 0x0C, 0x01, 0x00}, "versions"},
        {{0x09, 0x0C, 0x01, 0x05, 0x02}, "versions 2"},  // count beyond the bytes
        {{0x09, 0x0D, 0x00}, "scroll 0.000000"},
        {{0x09, 0x0F, 0x01, 1, 2, 3, 4}, "formats 1234"},
        {{0x09, 0x10, 0x01, 0x01}, "sleep yes"},
        {{0x09, 0x12, 0x00, 0x07, 0x02}, "sound 7 2"},
        {{0x09, 0x14, 0x01, 0x03}, "notifications 3"},
        {{0x09, 0x11, 0x01, 0x00}, nullptr},
        {{0x09, 0x15, 0x01, 0x00}, nullptr},
        {{0x09, 0x02}, nullptr},
        {{0x07, 0x02, 0x01}, nullptr},
    };
    for (const auto& c : cases) {
        b.answers->log.clear();
        if (c.asked && c.value.size() > 1)
            ask(c.value[1]);
        b.feed(c.value);
        if (c.answer)
            EXPECT_EQ(b.answers->log, std::vector<std::string>{c.answer})
                << ::testing::PrintToString(c.value);
        else
            EXPECT_TRUE(b.answers->log.empty()) << ::testing::PrintToString(c.value);
    }
    EXPECT_EQ(b.cp->pageIndex(), 4);
    b.cp->resetUsingLock();
    EXPECT_EQ(b.cp->pageIndex(), 255);
    EXPECT_EQ(b.cp->buttonState(), 255);
}

// Two threads asking at the same moment: each write's result is charged to the request that
// write carried, whatever order the requests were asked and written in. The display refuses
// every backlight read at the link and answers every page read: each page read written is
// answered, none taken for a refused backlight read.
TEST(DisplayControlPoint, AWriteResultIsChargedToTheRequestItsWriteCarriedWhenTwoThreadsAsk) {
    Bound b;
    b.written();
    constexpr int kRounds = 200;
    int pagesWritten = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<bool> go{false};
        std::thread backlight([&] {
            while (!go) {
            }
            b.cp->getBacklightState();
        });
        std::thread page([&] {
            while (!go) {
            }
            b.cp->getVisablePage();
        });
        go = true;
        backlight.join();
        page.join();
        // The results come in the order the writes went out.
        for (const auto& w : b.written()) {
            ASSERT_FALSE(w.empty());
            b.cp->didWriteValue(w[0] == 0x05);
            if (w[0] == 0x06)
                ++pagesWritten;
        }
    }
    b.answers->log.clear();
    for (int answer = 0; answer < pagesWritten; ++answer)
        b.feed({0x09, 0x06, 0x01, 0x04});
    EXPECT_EQ(b.answers->log.size(), static_cast<size_t>(pagesWritten));
    ASSERT_GT(pagesWritten, 0);
}

// The service sets the delegate as it binds and clears it as it goes, on a thread of its own,
// while the display's answers are decoded: every answer is told to the delegate set or to none,
// and nothing is torn (ThreadSanitizer sees the delegate read and set unguarded otherwise).
TEST(DisplayControlPoint, TheDelegateMaySetOrClearWhileAnswersAreDecoded) {
    Bound b;
    b.written();
    std::atomic<bool> done{false};
    std::thread service([&] {
        while (!done) {
            b.cp->setDelegate({});
            b.cp->setDelegate(b.answers);
        }
    });
    constexpr int kRounds = 100;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_TRUE(b.cp->getVisablePage());
        ASSERT_EQ(b.written().size(), 1u);
        b.feed({0x09, 0x06, 0x01, 0x04});
    }
    done = true;
    service.join();
    EXPECT_LE(b.answers->log.size(), static_cast<size_t>(kRounds));
}

// The delegate asks the display again as it hears an answer, and the display answers that at
// once (its answer decoded while the first is being told), or the delegate throws: the request
// goes out, and every answer is told once, in the order they came, the second only once the
// first has been heard. A delegate that threw hears the next answers as before.
TEST(DisplayControlPoint, WhatTheDelegateDoesAsItHearsAnAnswerTakesEffect) {
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "the delegate throws" : "the delegate returns");
        Bound b;
        b.written();
        int depth = 0;
        bool nested = false;
        bool askedAgain = false;
        b.answers->then = [&](const std::string& heard) {
            nested = nested || depth > 0;
            ++depth;
            if (heard == "page 4") {
                askedAgain = b.cp->setBacklightOn(1);
                b.feed({0x09, 0x02, 0x01, 0x01});
            }
            --depth;
            if (throws)
                throw std::runtime_error("the application's own fault");
        };
        ASSERT_TRUE(b.cp->getVisablePage());
        b.feed({0x09, 0x06, 0x01, 0x04});
        EXPECT_TRUE(askedAgain);
        EXPECT_FALSE(nested) << "an answer was told inside the delegate's call";
        EXPECT_EQ(b.answers->log, (std::vector<std::string>{"page 4", "backlight on"}));
        EXPECT_EQ(b.written(), (std::vector<Bytes>{{0x06}, {0x02, 0x01}}));
        ASSERT_TRUE(b.cp->getDisplayInverted());
        b.feed({0x09, 0x0B, 0x01, 0x01});
        EXPECT_EQ(b.answers->log.back(), "inverted yes");
    }
}

// A display that says it took a setting without telling the value it holds now holds the one
// asked; a read answered without a value tells nothing new.
TEST(DisplayControlPoint, ASettingTakenWithoutItsValueInTheAnswerIsTheSettingAsked) {
    struct Case {
        const char* name;
        std::function<bool(VLDisplayControlPointCh&)> ask;
        Bytes answer;
        const char* heard;
        std::function<bool(const VLDisplayControlPointCh&)> holds;
    };
    const Case cases[] = {
        {"backlight", [](auto& c) { return c.setBacklightOn(1); }, {0x09, 0x02, 0x01},
         "backlight on", [](auto& c) { return c.backlight(); }},
        {"page", [](auto& c) { return c.showPageWithBinaryKey(7, 0); }, {0x09, 0x03, 0x01},
         "page 7", [](auto& c) { return c.pageIndex() == 7; }},
        {"inverted", [](auto& c) { return c.setDisplayInverted(true); }, {0x09, 0x0A, 0x01},
         "inverted yes", [](auto& c) { return c.inverted(); }},
        {"formats", [](auto& c) { return c.setDateFormat(1, 2, 3, 4); }, {0x09, 0x0E, 0x01},
         "formats 1234", [](auto& c) { return c.watchfaceStyle() == 4; }},
        {"formats, fewer than the four told",
         [](auto& c) { return c.setDateFormat(1, 2, 3, 4); }, {0x09, 0x0E, 0x01, 0x05},
         "formats 1234", [](auto& c) { return c.dateFormat() == 1; }},
        {"sleep", [](auto& c) { return c.setShouldSleepOnDisconnect(true); }, {0x09, 0x10, 0x01},
         "sleep yes",
         [](auto& c) {
             return c.sleepOnDisconnect() && c.sleepOnDisconnectTaken() == std::optional(true);
         }},
        {"notifications", [](auto& c) { return c.setNotificationDisplay(3, nullptr); },
         {0x09, 0x13, 0x01}, "notifications 3",
         [](auto& c) { return c.notificationFlagsKnown() && c.notificationFlags() == 3; }},
        // The value told wins over the one asked.
        {"sleep, told otherwise", [](auto& c) { return c.setShouldSleepOnDisconnect(true); },
         {0x09, 0x10, 0x01, 0x00}, "sleep no",
         [](auto& c) { return c.sleepOnDisconnectTaken() == std::optional(false); }},
        {"backlight read", [](auto& c) { return c.getBacklightState(); }, {0x09, 0x05, 0x01},
         "backlight off", [](auto& c) { return !c.backlight(); }},
        {"notifications read", [](auto& c) { return c.getNotificationDisplay(); },
         {0x09, 0x14, 0x01}, "notifications 0",
         [](auto& c) { return !c.notificationFlagsKnown(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bound b;
        b.written();
        ASSERT_TRUE(c.ask(*b.cp));
        b.feed(c.answer);
        EXPECT_EQ(b.answers->log, std::vector<std::string>{c.heard});
        EXPECT_TRUE(c.holds(*b.cp));
    }
}

// A display that answers twice: its answer again, saying another value than a setting still waiting
// for its answer asked, is not that setting's answer, which is still to come. A display that says
// back values of its own, or a setting asked the same twice, is answered each time.
TEST(DisplayControlPoint, AnAnswerToldTwiceIsNotTheAnswerOfTheNextSetting) {
    struct Case {
        const char* name;
        std::function<bool(VLDisplayControlPointCh&)> first, second;
        std::vector<Bytes> answers;
        std::vector<std::string> heard;
    };
    auto sleep = [](bool on) { return [on](auto& c) { return c.setShouldSleepOnDisconnect(on); }; };
    auto notifications = [](auto& c) { return c.setNotificationDisplay(3, nullptr); };
    const Case cases[] = {
        {"the first answer twice, then the second's",
         sleep(false),
         sleep(true),
         {{0x09, 0x10, 0x01, 0x00}, {0x09, 0x10, 0x01, 0x00}, {0x09, 0x10, 0x01, 0x01}},
         {"sleep no", "sleep yes"}},
        {"a display that holds other flags than asked",
         notifications,
         notifications,
         {{0x09, 0x13, 0x01, 0x01}, {0x09, 0x13, 0x01, 0x01}},
         {"notifications 1", "notifications 1"}},
        {"the same asked twice",
         sleep(true),
         sleep(true),
         {{0x09, 0x10, 0x01, 0x01}, {0x09, 0x10, 0x01, 0x01}},
         {"sleep yes", "sleep yes"}},
        {"each answered once",
         sleep(false),
         sleep(true),
         {{0x09, 0x10, 0x01, 0x00}, {0x09, 0x10, 0x01, 0x01}},
         {"sleep no", "sleep yes"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bound b;
        b.written();
        ASSERT_TRUE(c.first(*b.cp));
        ASSERT_TRUE(c.second(*b.cp));
        for (const auto& answer : c.answers)
            b.feed(answer);
        EXPECT_EQ(b.answers->log, c.heard);
    }
}

// Each answer comes with who asked its request: the service on its own or the application, also
// when requests of one kind from both wait for their answers and the link refuses the write of
// one of them (its end is told to whoever asked it, and the display's answer to the other).
TEST(DisplayControlPoint, EachAnswerComesWithWhoAskedItsRequest) {
    struct Case {
        const char* name;
        bool serviceFirst;
        bool secondRefusedAtTheLink;
        std::vector<std::string> heard;
    };
    const Case cases[] = {
        {"the service, then the application", true, false,
         {"service: sleep no", "sleep yes"}},
        {"the application, then the service", false, false,
         {"sleep yes", "service: sleep no"}},
        {"the service, then the application refused at the link", true, true,
         {"sleep no", "service: sleep no"}},
        {"the application, then the service refused at the link", false, true,
         {"service: sleep no", "sleep yes"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bound b;
        b.written();
        auto application = [&b] { return b.cp->setShouldSleepOnDisconnect(true); };
        auto service = [&b] {
            return b.cp->askAsService([&b] { return b.cp->setShouldSleepOnDisconnect(false); });
        };
        ASSERT_TRUE(c.serviceFirst ? service() : application());
        ASSERT_TRUE(c.serviceFirst ? application() : service());
        ASSERT_EQ(b.written().size(), 2u);
        b.cp->didWriteValue(false);
        b.cp->didWriteValue(c.secondRefusedAtTheLink);
        // The display answers what it had, each with the flag it was asked.
        const bool firstAsked = !c.serviceFirst;
        b.feed({0x09, 0x10, 0x01, uint8_t(firstAsked ? 1 : 0)});
        if (!c.secondRefusedAtTheLink)
            b.feed({0x09, 0x10, 0x01, uint8_t(firstAsked ? 0 : 1)});
        EXPECT_EQ(b.answers->log, c.heard);
        // Only the one write asked is the service's: the next request is the application's.
        b.answers->log.clear();
        ASSERT_TRUE(b.cp->getBacklightState());
        b.feed({0x09, 0x05, 0x01, 0x00});
        EXPECT_EQ(b.answers->log, std::vector<std::string>{"backlight off"});
    }
}

// The link refuses the write of a request: the display never had it and never answers it. The
// one who asked hears its end as when the display refuses a request (what is known, unchanged),
// once: an answer the display might still send is no news, and a write taken is answered by the
// display alone.
TEST(DisplayControlPoint, ARequestWhoseWriteIsRefusedIsAnsweredOnceWithWhatIsKnown) {
    struct Case {
        const char* name;
        std::function<bool(VLDisplayControlPointCh&)> ask;
        Bytes lateAnswer;  // what the display would say, had it had the request
        const char* heard;
    };
    const Case cases[] = {
        {"backlight set", [](auto& c) { return c.setBacklightOn(1); }, {0x09, 0x02, 0x01, 0x01},
         "backlight off"},
        {"page shown", [](auto& c) { return c.showPageWithBinaryKey(3, 0); },
         {0x09, 0x03, 0x01, 0x03}, "page 255"},
        {"inverted read", [](auto& c) { return c.getDisplayInverted(); },
         {0x09, 0x0B, 0x01, 0x01}, "inverted no"},
        {"sleep set", [](auto& c) { return c.setShouldSleepOnDisconnect(true); },
         {0x09, 0x10, 0x01, 0x01}, "sleep no"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bound b;
        b.written();
        ASSERT_TRUE(c.ask(*b.cp));
        ASSERT_EQ(b.written().size(), 1u);
        b.cp->didWriteValue(true);
        EXPECT_EQ(b.answers->log, std::vector<std::string>{c.heard});
        b.feed(c.lateAnswer);
        EXPECT_EQ(b.answers->log, std::vector<std::string>{c.heard});
    }
    // Taken by the link: only the display's answer is told.
    Bound b;
    b.written();
    ASSERT_TRUE(b.cp->setBacklightOn(1));
    b.written();
    b.cp->didWriteValue(false);
    EXPECT_TRUE(b.answers->log.empty());
    b.feed({0x09, 0x02, 0x01, 0x01});
    EXPECT_EQ(b.answers->log, std::vector<std::string>{"backlight on"});
}

// Answers queue up behind the one being told; the delegate throws as it hears the first two and
// the link drops as it hears the second: each answer that came before the drop is told once, in
// the order it came, and none after it (the drop forgets the requests).
TEST(DisplayControlPoint, AnswersQueuedBehindAThrowingDelegateAndADropAreToldOnce) {
    Bound b;
    b.written();
    ASSERT_TRUE(b.cp->getVisablePage());
    ASSERT_TRUE(b.cp->setBacklightOn(1));
    ASSERT_TRUE(b.cp->getDisplayInverted());
    ASSERT_EQ(b.written().size(), 3u);
    b.answers->then = [&](const std::string& heard) {
        if (heard == "page 4") {
            b.feed({0x09, 0x02, 0x01, 0x01});
            b.feed({0x09, 0x0B, 0x01, 0x01});
            throw std::runtime_error("the application's own fault");
        }
        if (heard == "backlight on") {
            b.cp->resetUsingLock();
            throw 7;
        }
    };
    b.feed({0x09, 0x06, 0x01, 0x04});
    EXPECT_EQ(b.answers->log,
              (std::vector<std::string>{"page 4", "backlight on", "inverted yes"}));
    b.feed({0x09, 0x0B, 0x01, 0x00});
    EXPECT_EQ(b.answers->log.size(), 3u);
}

// Every request ends once: when its link goes before its answer, or when the display has not
// answered it within its time, it is told as one the display refused (what is known, unchanged),
// and the answer that comes after that is no answer to a later request of the same kind.
TEST(DisplayControlPoint, ARequestWithoutAnswerEndsOnceAtTheDropOrItsTimeOut) {
    struct Case {
        const char* name;
        std::function<void(Bound&)> end;  // what ends the requests without their answers
    };
    const Case cases[] = {
        {"the link goes", [](Bound& b) { b.cp->linkDropped(); }},
        {"the display stays silent",
         [](Bound& b) {
             b.device.runtime.advance(platform::seconds(VLDisplayControlPointCh::kAnswerTimeout -
                                                        0.2));
             EXPECT_TRUE(b.answers->log.empty()) << "told before its time was up";
             b.device.runtime.advance(300ms);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bound b;
        b.written();
        ASSERT_TRUE(b.cp->setBacklightOn(1));
        ASSERT_TRUE(b.cp->showPageWithBinaryKey(7, 0));
        ASSERT_TRUE(b.cp->askAsService([&] { return b.cp->setShouldSleepOnDisconnect(true); }));
        ASSERT_EQ(b.written().size(), 3u);
        c.end(b);
        const std::vector<std::string> ended{"backlight off (unanswered)", "page 255 (unanswered)",
                                             "service: sleep no (unanswered)"};
        EXPECT_EQ(b.answers->log, ended);
        EXPECT_FALSE(b.cp->sleepOnDisconnectAwaitingAnswer());
        b.device.runtime.advance(10s);
        EXPECT_EQ(b.answers->log, ended) << "ended twice";
        if (std::string(c.name) == "the link goes") {
            b.cp->linkDropped();
            EXPECT_EQ(b.answers->log, ended) << "ended twice";
            continue;
        }
        // The display answers at last, after a new request of the same kind was written: that
        // answer was the earlier request's; the new one's comes after it.
        ASSERT_TRUE(b.cp->setBacklightOn(0));
        b.feed({0x09, 0x02, 0x01, 0x01});
        EXPECT_EQ(b.answers->log, ended);
        b.feed({0x09, 0x02, 0x01, 0x00});
        EXPECT_EQ(b.answers->log.back(), "backlight off");
        EXPECT_EQ(b.answers->log.size(), ended.size() + 1);
    }
}

// A display heard saying its answers twice refuses a request: the refusal said again carries no
// value to tell it by, and is no answer to the next request of the same kind, whose own answer
// is told.
TEST(DisplayControlPoint, ARefusalSaidTwiceIsNotTheNextRequestsAnswer) {
    Bound b;
    b.written();
    ASSERT_TRUE(b.cp->getBacklightState());
    b.feed({0x09, 0x05, 0x01, 0x00});
    b.feed({0x09, 0x05, 0x01, 0x00});
    ASSERT_TRUE(b.cp->setBacklightOn(1));
    ASSERT_TRUE(b.cp->setBacklightOn(1));
    b.feed({0x09, 0x02, 0x00});
    b.feed({0x09, 0x02, 0x00});
    b.feed({0x09, 0x02, 0x01, 0x01});
    b.feed({0x09, 0x02, 0x01, 0x01});
    EXPECT_EQ(b.answers->log,
              (std::vector<std::string>{"backlight off", "backlight off", "backlight on"}));
    // Its later answers are each told once too, also the same answer to the same request.
    ASSERT_TRUE(b.cp->setBacklightOn(1));
    b.feed({0x09, 0x02, 0x01, 0x01});
    b.feed({0x09, 0x02, 0x01, 0x01});
    EXPECT_EQ(b.answers->log.size(), 4u);
    EXPECT_EQ(b.answers->log.back(), "backlight on");
}

// A display answering later than its requests' time: the application, told its backlight request
// unanswered, asks the same again. The first's late answer says what the second asked and is told
// as the second's; the second's own answer, coming once the first's late window would have ended,
// is still no news, and the requests after it are each answered at once.
TEST(DisplayControlPoint, ASettingAskedAgainAfterItsTimeOutIsToldOnceWhenBothAnswersCome) {
    Bound b;
    b.written();
    const Bytes on{0x09, 0x02, 0x01, 0x01};
    ASSERT_TRUE(b.cp->setBacklightOn(1));
    b.device.runtime.advance(31s);
    ASSERT_TRUE(b.cp->setBacklightOn(1));
    b.device.runtime.advance(4s);
    b.feed(on);  // the first request's late answer
    b.device.runtime.advance(25500ms);
    b.feed(on);  // the second's own
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(b.cp->setBacklightOn(1));
        b.feed(on);
    }
    b.device.runtime.advance(100s);
    EXPECT_EQ(b.answers->log,
              (std::vector<std::string>{"backlight off (unanswered)", "backlight on",
                                        "backlight on", "backlight on"}));
}

// A request told unanswered at its time-out is answered at last: what that answer says the
// display holds is what the control point holds from then on (a refusal leaves what it held),
// and nobody is told the request's end a second time.
TEST(DisplayControlPoint, ALateAnswerOfARequestToldUnansweredUpdatesWhatIsHeld) {
    struct Case {
        const char* name;
        std::function<bool(VLDisplayControlPointCh&)> ask;
        Bytes answer;
        std::function<std::string(const VLDisplayControlPointCh&)> held;
        const char* before;
        const char* after;
    };
    auto flag = [](bool b) { return std::string(b ? "yes" : "no"); };
    const Case cases[] = {
        {"backlight set",
         [](auto& cp) { return cp.setBacklightOn(1); },
         {0x09, 0x02, 0x01, 0x01},
         [&](const auto& cp) { return flag(cp.backlight()); },
         "no",
         "yes"},
        {"backlight asked",
         [](auto& cp) { return cp.getBacklightState(); },
         {0x09, 0x05, 0x01, 0x01},
         [&](const auto& cp) { return flag(cp.backlight()); },
         "no",
         "yes"},
        {"page shown",
         [](auto& cp) { return cp.showPageWithBinaryKey(7, 0); },
         {0x09, 0x03, 0x01, 0x07},
         [](const auto& cp) { return std::to_string(cp.pageIndex()); },
         "255",
         "7"},
        {"page asked",
         [](auto& cp) { return cp.getVisablePage(); },
         {0x09, 0x06, 0x01, 0x02},
         [](const auto& cp) { return std::to_string(cp.pageIndex()); },
         "255",
         "2"},
        {"inverted",
         [](auto& cp) { return cp.setDisplayInverted(true); },
         {0x09, 0x0A, 0x01, 0x01},
         [&](const auto& cp) { return flag(cp.inverted()); },
         "no",
         "yes"},
        {"formats",
         [](auto& cp) { return cp.setDateFormat(1, 2, 3, 4); },
         {0x09, 0x0E, 0x01, 0x01, 0x02, 0x03, 0x04},
         [](const auto& cp) {
             return std::to_string(cp.dateFormat()) + std::to_string(cp.timeFormat()) +
                    std::to_string(cp.startDayOfWeek()) + std::to_string(cp.watchfaceStyle());
         },
         "0000",
         "1234"},
        {"sleep",
         [](auto& cp) { return cp.setShouldSleepOnDisconnect(true); },
         {0x09, 0x10, 0x01, 0x01},
         [&](const auto& cp) {
             auto taken = cp.sleepOnDisconnectTaken();
             return flag(cp.sleepOnDisconnect()) + " taken " + (taken ? flag(*taken) : "none");
         },
         "no taken none",
         "yes taken yes"},
        {"notification flags",
         [](auto& cp) { return cp.setNotificationDisplay(3, nullptr); },
         {0x09, 0x13, 0x01, 0x03},
         [&](const auto& cp) {
             return std::to_string(cp.notificationFlags()) + " " +
                    flag(cp.notificationFlagsKnown());
         },
         "0 no",
         "3 yes"},
        {"date",
         [](auto& cp) { return cp.setDeviceDate(60, VLDisplayTimeZone{3600}); },
         {0x09, 0x07, 0x01},
         [](const auto& cp) {
             auto date = cp.date();
             return date ? std::to_string(static_cast<int64_t>(*date)) : std::string("none");
         },
         "none",
         "60"},
        {"backlight refused",
         [](auto& cp) { return cp.setBacklightOn(1); },
         {0x09, 0x02, 0x00},
         [&](const auto& cp) { return flag(cp.backlight()); },
         "no",
         "no"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bound b;
        b.written();
        ASSERT_TRUE(c.ask(*b.cp));
        b.device.runtime.advance(platform::seconds(VLDisplayControlPointCh::kAnswerTimeout + 1));
        ASSERT_EQ(b.answers->log.size(), 1u);
        EXPECT_EQ(c.held(*b.cp), c.before);
        b.feed(c.answer);
        EXPECT_EQ(c.held(*b.cp), c.after);
        EXPECT_EQ(b.answers->log.size(), 1u) << "told a second time: " << b.answers->log.back();
    }
}

// The application asks the backlight, is told it unanswered at its time-out and asks again. The
// display either lost the first question and answers the second only, or answers both, the
// first late: either way the second hears the first answer that comes (what the display holds
// is the answer to any question of it), at once, and nothing is told twice.
TEST(DisplayControlPoint, AQuestionAskedAgainAfterItsTimeOutHearsTheFirstAnswerThatComes) {
    const Bytes on{0x09, 0x05, 0x01, 0x01};
    for (int answers : {1, 2}) {
        SCOPED_TRACE(answers == 1 ? "the first lost" : "both answered");
        Bound b;
        b.written();
        ASSERT_TRUE(b.cp->getBacklightState());
        b.device.runtime.advance(31s);
        ASSERT_TRUE(b.cp->getBacklightState());
        b.device.runtime.advance(2s);
        b.feed(on);
        EXPECT_EQ(b.answers->log,
                  (std::vector<std::string>{"backlight off (unanswered)", "backlight on"}));
        if (answers == 2) {
            b.device.runtime.advance(1s);
            b.feed(on);
        }
        b.device.runtime.advance(100s);
        EXPECT_EQ(b.answers->log.size(), 2u) << b.answers->log.back();
        // The next question hears its own answer.
        ASSERT_TRUE(b.cp->getBacklightState());
        b.feed({0x09, 0x05, 0x01, 0x00});
        EXPECT_EQ(b.answers->log.back(), "backlight off");
        EXPECT_EQ(b.answers->log.size(), 3u);
    }
}

// A display not yet heard saying its answers twice refuses a setting; the application asks it
// again at once, and a refusal comes again before the radio has confirmed the second's write: the
// display's repeat of the first, or (sent before its write's result) its refusal of the second.
// Taken for the second, it would tell "off" where the display may take it: the second hears its
// own answer when one comes, or ends as refused at its time-out.
TEST(DisplayControlPoint, ARefusalSaidAgainAtOnceIsNotTakenForTheNextRequestUntilItsOwnComes) {
    struct Case {
        const char* name;
        std::optional<Bytes> own;  // the second's own answer, after the refusal said again
        std::vector<std::string> told;
        bool at;  // whether the second's end is told only at its time-out
    };
    const Bytes refused{0x09, 0x02, 0x00};
    const Case cases[] = {
        {"the repeat, then the second taken",
         Bytes{0x09, 0x02, 0x01, 0x01},
         {"backlight off", "backlight on"},
         false},
        {"the repeat, then the second refused", refused, {"backlight off", "backlight off"}, false},
        {"the second's refusal",
         std::nullopt,
         {"backlight off", "backlight off (unanswered)"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bound b;
        b.written();
        ASSERT_TRUE(b.cp->setBacklightOn(1));
        b.feed(refused);
        ASSERT_TRUE(b.cp->setBacklightOn(1));
        b.feed(refused);
        EXPECT_EQ(b.answers->log.size(), 1u) << b.answers->log.back();
        b.device.runtime.advance(1s);
        if (c.own)
            b.feed(*c.own);
        EXPECT_EQ(b.answers->log.size(), c.at ? 1u : 2u);
        b.device.runtime.advance(platform::seconds(VLDisplayControlPointCh::kAnswerTimeout));
        EXPECT_EQ(b.answers->log, c.told);
        EXPECT_EQ(b.cp->backlight(), c.told.back() == "backlight on");
    }
}

// The same refusal said again a moment after the one before, once the next request's write is
// confirmed, is either the first refusal's repeat or the next request's own refusal. What comes
// after it tells which: another answer of the kind, while that one request waits, is its own
// (so the refusal before it was the repeat); none coming within the moment a repeat takes, the
// refusal was its own.
TEST(DisplayControlPoint, ARefusalSaidAgainAfterTheNextWriteWentOutWaitsForWhatFollows) {
    struct Case {
        const char* name;
        std::optional<Bytes> then;  // what the display says next, 1 s after the refusal again
        std::vector<std::string> told;
        bool backlight;
    };
    const Bytes refused{0x09, 0x02, 0x00};
    const Case cases[] = {
        {"the repeat, then the second taken",
         Bytes{0x09, 0x02, 0x01, 0x01},
         {"backlight off", "backlight on"},
         true},
        {"the repeat, then the second refused", refused, {"backlight off", "backlight off"}, false},
        {"the second's own refusal", std::nullopt, {"backlight off", "backlight off"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bound b;
        b.written();
        // The radio confirms each write: the display has the request.
        auto confirmed = [&b] {
            EXPECT_EQ(b.written().size(), 1u);
            b.cp->didWriteValue(false);
        };
        ASSERT_TRUE(b.cp->setBacklightOn(1));
        confirmed();
        b.feed(refused);
        ASSERT_TRUE(b.cp->setBacklightOn(1));
        confirmed();
        b.feed(refused);
        EXPECT_EQ(b.answers->log.size(), 1u) << b.answers->log.back();
        b.device.runtime.advance(1s);
        if (c.then)
            b.feed(*c.then);
        // Told within the moment a repeat may take, not at the request's time-out.
        b.device.runtime.advance(platform::seconds(VLDisplayControlPointCh::kRepeatWindow));
        EXPECT_EQ(b.answers->log, c.told);
        EXPECT_EQ(b.cp->backlight(), c.backlight);
        // Nor anything more at the time-out.
        b.device.runtime.advance(platform::seconds(VLDisplayControlPointCh::kAnswerTimeout));
        EXPECT_EQ(b.answers->log, c.told);
    }
}
