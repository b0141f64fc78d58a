#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "VLConnector/btle/VLControlPointDecoder.h"
#include "VLConnector/btle/VLDeviceControlPointErrorDomainHelper.h"
#include "VLConnector/btle/tests/SimFixture.h"

using namespace btletest;

namespace {

// The rewrite times of every write to the control point, in seconds from `start`.
std::vector<double> writeTimes(const sim::ble::World& world, platform::MonoTime start) {
    std::vector<double> out;
    for (const auto& w : world.writes()) {
        out.push_back(std::chrono::duration<double>(w.time - start).count());
    }
    return out;
}

struct ControlPoint : SimFixture {
    std::shared_ptr<VLControlPointDecoder> cp;
    ControlPoint() { bind(); }
    void bind() {
        cp = VLCharacteristicDecoder::initWithCharacteristic<VLControlPointDecoder>(
            characteristic(kControlPoint), peripheral, VLCharacteristicUpdateTypeIndicate);
        runtime.advance(20ms);
    }
    bool deliver(Bytes value) {
        characteristic(kControlPoint)->setValue(std::move(value));
        return cp->decodeCharacteristicDataUsingLock();
    }
};

}  // namespace

TEST(ControlPointDecoder, SplitsOpcodeAndPayload) {
    ControlPoint f;
    EXPECT_TRUE(f.characteristic(kControlPoint)->isNotifying());

    ASSERT_TRUE(f.deliver({0x0F}));
    EXPECT_EQ(f.cp->ucOpCode(), 0x0F);
    EXPECT_TRUE(f.cp->hasData());
    EXPECT_FALSE(f.cp->hasCommandResponse());
    EXPECT_FALSE(f.cp->commandResponse());
    EXPECT_EQ(f.cp->commandResponseParsingBytesAvailableCount(), 0u);
    try {
        f.cp->commandResponseParseUint8();
        FAIL() << "no exception";
    } catch (const VLUnpackBytesException& e) {
        EXPECT_EQ(e.name(), "commandResponse is nil");
    }
    EXPECT_THROW(f.cp->commandResponseTakeRemainingData(), VLUnpackBytesException);

    ASSERT_TRUE(f.deliver({0x01, 0x42, 0x01, 0x00, 0xFA, 0x00, 0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(f.cp->ucOpCode(), 0x01);
    EXPECT_TRUE(f.cp->hasCommandResponse());
    EXPECT_EQ(f.cp->commandResponseParsingBytesAvailableCount(), 9u);
    EXPECT_EQ(f.cp->commandResponseParseUint8(), 0x42);
    EXPECT_EQ(f.cp->commandResponseParseUint8(), 0x01);
    EXPECT_EQ(f.cp->commandResponseParseUint8(), 0x00);
    EXPECT_EQ(f.cp->commandResponseParseUint16(), 0x00FA);
    EXPECT_EQ(f.cp->commandResponseParseUint32(), 0x12345678u);
    EXPECT_EQ(f.cp->commandResponseParsingBytesAvailableCount(), 0u);
    EXPECT_THROW(f.cp->commandResponseParseUint16(), VLUnpackBytesException);
    f.cp->commandResponseResetParseOffset();
    f.cp->commandResponseParseUint8();
    EXPECT_EQ(f.cp->commandResponseTakeRemainingData().size(), 8u);
    EXPECT_EQ(f.cp->commandResponseParsingBytesAvailableCount(), 0u);

    // A long value keeps every payload byte.
    Bytes longValue(300, 0xAB);
    ASSERT_TRUE(f.deliver(longValue));
    EXPECT_EQ(f.cp->commandResponse()->size(), 299u);

    EXPECT_FALSE(f.deliver({}));
    EXPECT_FALSE(f.cp->hasCommandResponse());
}

TEST(ControlPointDecoder, RewritesItsPacketEveryFiveSecondsUntilAnsweredStoppedOrTimedOut) {
    ControlPoint f;
    auto start = platform::Clock::now();
    Bytes erg{0x42, 0xFA, 0x00};
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(erg, true));
    EXPECT_TRUE(f.cp->isRetrying());
    f.runtime.advance(16s);
    EXPECT_EQ(writeTimes(*f.world, start), (std::vector<double>{0, 5, 10, 15}));
    for (const auto& w : f.world->writes())
        EXPECT_EQ(w.value, erg);

    f.cp->stopCommandTransmit();
    EXPECT_FALSE(f.cp->commandPacket());
    f.runtime.advance(20s);
    EXPECT_EQ(f.world->writes().size(), 4u);

    // A command without auto-retry is written once and waits 5 s for its answer; reset ends
    // what is kept: it is written no more.
    f.world->clearWrites();
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x41, 0x03}));
    EXPECT_EQ(f.cp->commandPacket(), (Bytes{0x41, 0x03}));
    EXPECT_FALSE(f.cp->isRetrying());
    f.runtime.advance(4s);
    EXPECT_TRUE(f.cp->commandPacket());
    f.runtime.advance(7s);
    EXPECT_FALSE(f.cp->commandPacket());
    EXPECT_EQ(f.world->writes().size(), 1u);
    f.cp->beginNewCommandTransmit(Bytes{0x49}, true);
    f.cp->resetUsingLock();
    EXPECT_FALSE(f.cp->commandPacket());
    EXPECT_FALSE(f.cp->isRetrying());
    f.runtime.advance(11s);
    EXPECT_EQ(f.world->writes().size(), 2u);
}

TEST(ControlPointDecoder, KeepsAPacketThatCouldNotBeWrittenUntilTheLinkIsBack) {
    ControlPoint f;
    f.central->cancelPeripheralConnection(f.peripheral);
    f.runtime.advance(20ms);
    Bytes grade{0x46, 0x00, 0x80};
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(grade, true));  // kept: it goes out later
    EXPECT_EQ(f.cp->commandPacket(), grade);
    EXPECT_TRUE(f.cp->isRetrying());
    // The link away for less than the request's time: it waits for it.
    f.runtime.advance(25s);
    EXPECT_TRUE(f.world->writes().empty());
    EXPECT_EQ(f.cp->commandPacket(), grade);

    // The link comes back and the decoder is bound again (as its service does after a
    // reconnection): the kept packet goes out at once, then every 5 s from there.
    f.connect();
    auto start = platform::Clock::now();
    f.cp->reinitializeWithCharacteristic(f.characteristic(kControlPoint), f.peripheral,
                                         VLCharacteristicUpdateTypeIndicate);
    f.runtime.advance(11s);
    EXPECT_EQ(writeTimes(*f.world, start), (std::vector<double>{0, 5, 10}));
    for (const auto& w : f.world->writes())
        EXPECT_EQ(w.value, grade);

    // Bound again with nothing waiting for an answer: nothing is written.
    f.cp->stopCommandTransmit();
    f.world->clearWrites();
    f.cp->reinitializeWithCharacteristic(f.characteristic(kControlPoint), f.peripheral,
                                         VLCharacteristicUpdateTypeIndicate);
    f.runtime.advance(6s);
    EXPECT_TRUE(f.world->writes().empty());
}

namespace {

// A control point whose device answers 01 and the request's opcode. All it says is how an
// answer names its request and which opcodes are setpoints: keeping, writing, timing, replacing
// and ending the requests is the base's.
class AnsweredControlPoint : public VLControlPointDecoder {
  public:
    std::vector<uint8_t> setpoints;  // each supersedes a waiting request of its opcode
    std::vector<uint8_t> counts;     // each write sets a count anew: written on one link only

  protected:
    bool writtenOnlyOnce(const Bytes& packet) const override {
        return std::find(counts.begin(), counts.end(), packet.at(0)) != counts.end();
    }
    std::optional<uint8_t> answeredRequestOpcode() const override {
        const auto& r = commandResponse();
        if (ucOpCode() != 0x01 || !r || r->empty())
            return std::nullopt;
        return (*r)[0];
    }
    bool supersedes(const Bytes& newer, const Bytes& waiting) const override {
        return newer.at(0) == waiting.at(0) &&
               std::find(setpoints.begin(), setpoints.end(), newer[0]) != setpoints.end();
    }
};

const char* requestEndText(VLControlPointRequestEnd end) {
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
    return "unsent";
}

struct Requests : SimFixture {
    std::shared_ptr<AnsweredControlPoint> cp;
    std::vector<std::string> ended;  // what the handler heard, in order
    Requests() {
        cp = bind();
        runtime.advance(20ms);
        world->clearWrites();
    }
    std::shared_ptr<AnsweredControlPoint> bind() {
        auto made = VLCharacteristicDecoder::initWithCharacteristic<AnsweredControlPoint>(
            characteristic(kControlPoint), peripheral, VLCharacteristicUpdateTypeIndicate);
        made->setUnansweredRequestHandler(
            [this](VLControlPointDecoder&, const Bytes& packet, VLControlPointRequestEnd end) {
                char line[16];
                std::snprintf(line, sizeof line, "%02X %s", packet.at(0), requestEndText(end));
                ended.push_back(line);
            });
        return made;
    }
    void answer(uint8_t request) {
        characteristic(kControlPoint)->setValue(Bytes{0x01, request, 0x01});
        cp->decodeCharacteristicDataUsingLock();
        runtime.advance(20ms);
    }
    // The opcodes written since the last look.
    std::vector<int> written() {
        runtime.advance(20ms);
        std::vector<int> out;
        for (const auto& w : world->writes())
            out.push_back(w.value.at(0));
        world->clearWrites();
        return out;
    }
    void dropLink() {
        central->cancelPeripheralConnection(peripheral);
        runtime.advance(20ms);
    }
    void relink() {
        connect();
        cp->reinitializeWithCharacteristic(characteristic(kControlPoint), peripheral,
                                           VLCharacteristicUpdateTypeIndicate);
    }
    // The packets written since the last look, whole.
    std::vector<Bytes> writtenPackets() {
        runtime.advance(20ms);
        std::vector<Bytes> out;
        for (const auto& w : world->writes())
            out.push_back(w.value);
        world->clearWrites();
        return out;
    }
};

}  // namespace

// Requests asked while the link is down, or while an earlier one waits for its answer, are all
// kept: each goes out in the order asked, once the one before it has been answered.
TEST(ControlPointRequests, EveryRequestGoesOutInTheOrderAskedOnceTheOneBeforeIsAnswered) {
    Requests f;
    f.dropLink();
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x43, 0x34, 0x21}, true));
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x46, 0x66, 0x86}, true));
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x4A, 0x01}, true));
    f.runtime.advance(10s);
    EXPECT_EQ(f.written(), std::vector<int>{});
    EXPECT_EQ(f.cp->requestPackets(),
              (std::vector<Bytes>{{0x43, 0x34, 0x21}, {0x46, 0x66, 0x86}, {0x4A, 0x01}}));

    f.connect();
    f.cp->reinitializeWithCharacteristic(f.characteristic(kControlPoint), f.peripheral,
                                         VLCharacteristicUpdateTypeIndicate);
    EXPECT_EQ(f.written(), std::vector<int>{0x43});
    // An answer naming a request that is not in flight ends nothing.
    f.answer(0x4A);
    EXPECT_EQ(f.written(), std::vector<int>{});
    f.answer(0x43);
    EXPECT_EQ(f.written(), std::vector<int>{0x46});
    // One asked now waits behind those asked before it; so does the one in flight asked again
    // while others wait: a request of its own, written in its turn.
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x42, 0xB4, 0x00}, true));
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x46, 0x66, 0x86}, true));
    EXPECT_EQ(f.written(), std::vector<int>{});
    EXPECT_EQ(f.cp->requestPackets().size(), 4u);
    f.runtime.advance(5s);  // the grade's own timer: written again
    EXPECT_EQ(f.written(), std::vector<int>{0x46});
    f.answer(0x46);
    EXPECT_EQ(f.written(), std::vector<int>{0x4A});
    f.answer(0x46);  // its other write's answer: ends nothing
    EXPECT_EQ(f.written(), std::vector<int>{});
    f.answer(0x4A);
    EXPECT_EQ(f.written(), std::vector<int>{0x42});
    f.answer(0x42);
    EXPECT_EQ(f.written(), std::vector<int>{0x46});
    f.answer(0x46);
    f.runtime.advance(60s);
    EXPECT_EQ(f.written(), std::vector<int>{});
    EXPECT_TRUE(f.ended.empty());
}

// Nothing waits for ever: a request written kMaxWrites times without its answer ends with its
// time-out, told once, and the next one goes out; one without auto-retry after one write. A
// request's time is its own, from its own first write: however long those before it wait, each
// one asked behind them is written in its turn, all its writes.
TEST(ControlPointRequests, AnUnansweredRequestEndsWithItsTimeOutAndTheNextGoesOut) {
    Requests f;
    auto start = platform::Clock::now();
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x49}, true));
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x4C}, true));
    f.runtime.advance(20s);
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x41, 0x03}, false));
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x42, 0xB4, 0x00}, true));
    f.runtime.advance(31s);
    EXPECT_EQ(f.ended, (std::vector<std::string>{"49 timed out"}));
    f.runtime.advance(20s);
    EXPECT_EQ(writeTimes(*f.world, start),
              (std::vector<double>{0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70}));
    EXPECT_EQ(f.written(), (std::vector<int>{0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x4C, 0x4C, 0x4C,
                                             0x4C, 0x4C, 0x4C, 0x41, 0x42, 0x42}));
    EXPECT_EQ(f.ended, (std::vector<std::string>{"49 timed out", "4C timed out", "41 timed out"}));
    f.answer(0x42);
    f.runtime.advance(60s);
    EXPECT_EQ(f.written(), std::vector<int>{});
    EXPECT_EQ(f.ended.size(), 3u);

    // Asked 20 s after the first, the second waits its turn and then has its own 30 s.
    start = platform::Clock::now();
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x49}, true));
    f.runtime.advance(20s);
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x42, 0xB4, 0x00}, true));
    f.runtime.advance(36s);
    EXPECT_EQ(f.ended.size(), 4u);
    f.runtime.advance(5s);
    EXPECT_EQ(writeTimes(*f.world, start),
              (std::vector<double>{0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55}));
    EXPECT_EQ(f.written(), (std::vector<int>{0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x42, 0x42, 0x42,
                                             0x42, 0x42, 0x42}));
    EXPECT_EQ(f.ended, (std::vector<std::string>{"49 timed out", "4C timed out", "41 timed out",
                                                 "49 timed out", "42 timed out"}));
    f.ended.resize(3);

    // Writes on a link that dropped count for nothing: on the next link it is written anew.
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x4A, 0x01}, true));
    f.runtime.advance(21s);
    EXPECT_EQ(f.written().size(), 5u);
    f.dropLink();
    f.runtime.advance(25s);
    EXPECT_EQ(f.ended.size(), 3u);
    f.connect();
    f.cp->reinitializeWithCharacteristic(f.characteristic(kControlPoint), f.peripheral,
                                         VLCharacteristicUpdateTypeIndicate);
    f.runtime.advance(26s);
    EXPECT_EQ(f.written().size(), 6u);
    EXPECT_EQ(f.ended.size(), 3u);
    f.runtime.advance(5s);
    EXPECT_EQ(f.ended.back(), "4A timed out");
}

// Nothing waits for a link for ever: a link away for a request's whole time (from the drop, or
// from its ask when later) ends every request kept, told once: one written on a link the device
// may have carried out (unanswered), one never written unsent. Nothing is written when the link
// comes back after that.
TEST(ControlPointRequests, ARequestWhoseLinkStaysAwayEndsWithinItsTime) {
    struct Case {
        const char* name;
        bool writtenBeforeTheDrop;
        std::vector<std::string> ends;
    };
    for (const auto& c : {Case{"in flight as the link drops", true, {"42 unanswered", "46 unsent"}},
                          Case{"asked with the link away", false, {"42 unsent", "46 unsent"}}}) {
        SCOPED_TRACE(c.name);
        Requests f;
        if (c.writtenBeforeTheDrop) {
            EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x42, 0xFA, 0x00}, true));
            f.runtime.advance(11s);
            EXPECT_EQ(f.written(), (std::vector<int>{0x42, 0x42, 0x42}));
            f.dropLink();
        } else {
            f.dropLink();
            EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x42, 0xFA, 0x00}, true));
        }
        EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x46, 0x66, 0x86}, false));
        f.runtime.advance(29s);
        EXPECT_TRUE(f.ended.empty());
        f.runtime.advance(6s);
        EXPECT_EQ(f.ended, c.ends);
        EXPECT_TRUE(f.cp->requestPackets().empty());
        f.relink();
        f.runtime.advance(40s);
        EXPECT_EQ(f.written(), std::vector<int>{});
        EXPECT_EQ(f.ended, c.ends);
    }
}

// A link back within the request's time has it written anew, with its whole time on the new link,
// however long it had waited on the old one before the drop.
TEST(ControlPointRequests, ALinkBackInTimeHasTheRequestWrittenAnew) {
    Requests f;
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x42, 0xFA, 0x00}, true));
    f.runtime.advance(21s);
    EXPECT_EQ(f.written().size(), 5u);
    f.dropLink();
    f.runtime.advance(25s);
    EXPECT_TRUE(f.ended.empty());
    f.relink();
    f.runtime.advance(26s);
    EXPECT_EQ(f.written().size(), 6u);
    EXPECT_TRUE(f.ended.empty());
    f.answer(0x42);
    f.runtime.advance(60s);
    EXPECT_TRUE(f.ended.empty());
    EXPECT_EQ(f.written(), std::vector<int>{});
}

// The bounds hold to the moment, not to the next answer timer: a link back just within the
// requests' time away has the one in flight written anew; at or after it, every request has
// ended (told at the bound itself) and nothing is written on the link back. The time away counts
// from the loss of the link, also when the control point hears of it only at its answer timer,
// or from the ask when later.
TEST(ControlPointRequests, ALinkAwayEndsItsRequestsAtTheirBoundToTheMoment) {
    struct Case {
        const char* name;
        bool writtenBeforeTheDrop;
        bool dropTold;  // as the device tells its services; else the timer finds the link gone
        std::vector<std::string> ends;
    };
    const Case cases[] = {
        {"in flight, drop told", true, true, {"42 unanswered", "46 unsent"}},
        {"in flight, drop found by the timer", true, false, {"42 unanswered", "46 unsent"}},
        {"asked while away", false, true, {"42 unsent", "46 unsent"}},
    };
    for (const auto& c : cases) {
        for (auto away : {29990ms, 30000ms, 30010ms}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(away.count()) + " ms");
            Requests f;
            platform::MonoTime from;
            if (c.writtenBeforeTheDrop) {
                EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x42, 0xFA, 0x00}, true));
                EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x46, 0x66, 0x86}, false));
                f.runtime.advance(2s);
                EXPECT_EQ(f.written(), std::vector<int>{0x42});
                from = platform::Clock::now();
                f.dropLink();
                if (c.dropTold)
                    f.cp->linkDropped();
            } else {
                f.dropLink();
                f.cp->linkDropped();
                f.runtime.advance(7s);
                from = platform::Clock::now();
                EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x42, 0xFA, 0x00}, true));
                EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x46, 0x66, 0x86}, false));
            }
            // The link is back (the control point bound again) `away` after `from`.
            const auto connecting = 140ms;
            f.runtime.advance(from + away - connecting - platform::Clock::now());
            f.connect();
            EXPECT_EQ(platform::Clock::now() - from, platform::Duration(away));
            const bool endedBeforeTheLinkIsBack = f.ended.size() == c.ends.size();
            f.cp->reinitializeWithCharacteristic(f.characteristic(kControlPoint), f.peripheral,
                                                 VLCharacteristicUpdateTypeIndicate);
            if (away < 30s) {
                EXPECT_FALSE(endedBeforeTheLinkIsBack);
                EXPECT_EQ(f.written(), std::vector<int>{0x42});
                EXPECT_TRUE(f.ended.empty());
            } else {
                EXPECT_TRUE(endedBeforeTheLinkIsBack);
                EXPECT_EQ(f.written(), std::vector<int>{});
                EXPECT_EQ(f.ended, c.ends);
            }
        }
    }
}

// The request in flight asked again once its link is gone joins it, but never reaches the
// device: with the link away for its whole time, the first ask ends unanswered (written, maybe
// carried out), the second unsent.
TEST(ControlPointRequests, AnAskJoinedAfterTheLastWriteIsToldUnsent) {
    Requests f;
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x4A, 0x01}, true));
    EXPECT_EQ(f.written(), std::vector<int>{0x4A});
    f.dropLink();
    f.cp->linkDropped();
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x4A, 0x01}, true));
    f.runtime.advance(31s);
    EXPECT_EQ(f.ended, (std::vector<std::string>{"4A unanswered", "4A unsent"}));
}

// An ask joined to the request in flight once its link is gone waits for the link its own time,
// from its ask: the ask written before the drop ends unanswered at its bound from the drop, the
// later one is still kept then, goes out on a link back within its own time and is answered
// there, or ends unsent at its own bound.
TEST(ControlPointRequests, AnAskJoinedWhileTheLinkIsAwayWaitsItsOwnTime) {
    for (bool linkBack : {true, false}) {
        SCOPED_TRACE(linkBack ? "link back within the later ask's time" : "link stays away");
        Requests f;
        EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x4A, 0x01}, true));
        EXPECT_EQ(f.written(), std::vector<int>{0x4A});
        const auto drop = platform::Clock::now();
        f.dropLink();
        f.cp->linkDropped();
        f.runtime.advance(drop + 25s - platform::Clock::now());
        const auto again = platform::Clock::now();
        EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x4A, 0x01}, true));
        f.runtime.advance(drop + 30s - platform::Clock::now());
        EXPECT_EQ(f.ended, std::vector<std::string>{"4A unanswered"});
        if (linkBack) {
            f.runtime.advance(10s);
            f.relink();
            EXPECT_EQ(f.written(), std::vector<int>{0x4A});
            f.answer(0x4A);
            f.runtime.advance(60s);
            EXPECT_EQ(f.ended, std::vector<std::string>{"4A unanswered"});
        } else {
            f.runtime.advance(again + 30s - 10ms - platform::Clock::now());
            EXPECT_EQ(f.ended, std::vector<std::string>{"4A unanswered"});
            f.runtime.advance(10ms);
            EXPECT_EQ(f.ended, (std::vector<std::string>{"4A unanswered", "4A unsent"}));
        }
        EXPECT_TRUE(f.cp->requestPackets().empty());
    }
}

// A request never written, asked again and again while its link is away, is one request with
// many asks, each waiting for the link its own time from its own ask: each ends unsent at its own
// bound, and a link back within the last one's time has the request written for the asks left,
// which its answer ends.
TEST(ControlPointRequests, EachAskOfARequestNeverWrittenWaitsForTheLinkItsOwnTime) {
    for (bool linkBack : {true, false}) {
        SCOPED_TRACE(linkBack ? "link back within the last ask's time" : "link stays away");
        Requests f;
        f.dropLink();
        f.cp->linkDropped();
        const auto first = platform::Clock::now();
        auto advanceTo = [&f](platform::MonoTime t) {
            f.runtime.advance(t - platform::Clock::now());
        };
        for (auto at : {0s, 10s, 20s}) {
            advanceTo(first + at);
            EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x4A, 0x01}, true));
        }
        EXPECT_EQ(f.cp->requestPackets().size(), 1u);
        advanceTo(first + 30s - 10ms);
        EXPECT_TRUE(f.ended.empty());
        advanceTo(first + 30s);
        EXPECT_EQ(f.ended, std::vector<std::string>{"4A unsent"});
        advanceTo(first + 40s);
        EXPECT_EQ(f.ended, (std::vector<std::string>{"4A unsent", "4A unsent"}));
        if (linkBack) {
            advanceTo(first + 45s);
            f.relink();
            EXPECT_EQ(f.written(), std::vector<int>{0x4A});
            f.answer(0x4A);
            f.runtime.advance(60s);
            EXPECT_EQ(f.written(), std::vector<int>{});
            EXPECT_EQ(f.ended, (std::vector<std::string>{"4A unsent", "4A unsent"}));
        } else {
            advanceTo(first + 50s);
            EXPECT_EQ(f.ended, (std::vector<std::string>{"4A unsent", "4A unsent", "4A unsent"}));
        }
        EXPECT_TRUE(f.cp->requestPackets().empty());
    }
}

// The request in flight asked again on a link up is written again at once, but its first ask
// keeps its own time: it ends timed out at its bound (30 s from its first write on the link, or 60
// s on all its links together), to the moment, while the later ask goes on and is answered.
TEST(ControlPointRequests, AnAskJoinedOnALinkUpLeavesTheFirstAsksTimeAsItWas) {
    for (bool onEarlierLinks : {false, true}) {
        SCOPED_TRACE(onEarlierLinks ? "24 s on each of two links before" : "one link");
        Requests f;
        auto advanceTo = [&f](platform::MonoTime t) {
            f.runtime.advance(t - platform::Clock::now());
        };
        auto firstWrite = platform::Clock::now();
        EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x42, 0xFA, 0x00}, true));
        platform::MonoTime bound;
        if (onEarlierLinks) {
            for (int link = 0; link < 2; ++link) {
                advanceTo(firstWrite + 24s);
                f.dropLink();
                f.cp->linkDropped();
                f.relink();
                firstWrite = platform::Clock::now();
            }
            bound = firstWrite + 12s;
            advanceTo(firstWrite + 6s);
        } else {
            bound = firstWrite + 30s;
            advanceTo(firstWrite + 25s);
        }
        f.world->clearWrites();
        EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x42, 0xFA, 0x00}, true));
        EXPECT_EQ(f.written(), std::vector<int>{0x42});
        advanceTo(bound - 10ms);
        EXPECT_TRUE(f.ended.empty());
        advanceTo(bound);
        EXPECT_EQ(f.ended, std::vector<std::string>{"42 timed out"});
        f.answer(0x42);
        f.runtime.advance(60s);
        EXPECT_EQ(f.ended, std::vector<std::string>{"42 timed out"});
        EXPECT_TRUE(f.cp->requestPackets().empty());
    }
}

// A count written on a link, never written again, is asked again before its control point hears
// that the link is gone: that ask never reached the device, and goes out on the link back (on
// the same control point bound again, or on a new one), while the first ends unanswered.
TEST(ControlPointRequests, ACountAskedAgainAfterItsLinkWentGoesOutOnTheLinkBack) {
    for (bool newControlPoint : {false, true}) {
        SCOPED_TRACE(newControlPoint ? "a new control point" : "the same control point");
        Requests f;
        f.cp->counts = {0x10};
        EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x10, 0x05}, true));
        EXPECT_EQ(f.written(), std::vector<int>{0x10});
        f.dropLink();
        EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x10, 0x05}, true));
        f.runtime.advance(5s);
        if (newControlPoint) {
            f.connect();
            auto next = f.bind();
            next->counts = {0x10};
            next->takeOverCommandTransmit(*f.cp);
            f.cp = next;
        } else {
            f.relink();
        }
        EXPECT_EQ(f.written(), std::vector<int>{0x10});
        f.answer(0x10);
        f.runtime.advance(60s);
        EXPECT_EQ(f.ended, std::vector<std::string>{"10 unanswered"});
        EXPECT_TRUE(f.cp->requestPackets().empty());
    }
}

// On all its links together a request waits at most twice its time, to the moment: on a third
// link, after 24 s on each of two, it ends timed out 12 s after its first write there, between
// two rewrites, and the one behind it goes out then.
TEST(ControlPointRequests, ARequestsTimeOnAllItsLinksEndsToTheMoment) {
    Requests f;
    auto advanceTo = [&f](platform::MonoTime t) { f.runtime.advance(t - platform::Clock::now()); };
    auto firstWrite = platform::Clock::now();
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x42, 0xFA, 0x00}, true));
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x46, 0x66, 0x86}, false));
    platform::Duration waited{};
    for (int link = 0; link < 2; ++link) {
        advanceTo(firstWrite + 24s);
        waited += platform::Clock::now() - firstWrite;
        f.dropLink();
        f.cp->linkDropped();
        f.relink();
        firstWrite = platform::Clock::now();
    }
    const auto bound = firstWrite + (60s - waited);
    advanceTo(bound - 10ms);
    EXPECT_TRUE(f.ended.empty());
    f.world->clearWrites();
    advanceTo(bound);
    EXPECT_EQ(f.ended, std::vector<std::string>{"42 timed out"});
    EXPECT_EQ(f.written(), std::vector<int>{0x46});
}

// A link that keeps dropping and coming back within the request's time keeps no request for
// ever: each link back has it written anew, but on all links together it waits at most twice its
// time for its answer, then ends timed out and the one behind it goes out.
TEST(ControlPointRequests, ALinkDroppingAgainAndAgainKeepsNoRequestForEver) {
    Requests f;
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x42, 0xFA, 0x00}, true));
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x46, 0x66, 0x86}, false));
    std::vector<int> written;
    for (int link = 0; link < 6; ++link) {
        f.runtime.advance(24s);
        f.dropLink();
        f.cp->linkDropped();
        f.runtime.advance(1s);
        f.relink();
        for (int opcode : f.written())
            written.push_back(opcode);
    }
    EXPECT_EQ(f.ended, (std::vector<std::string>{"42 timed out", "46 timed out"}));
    EXPECT_EQ(std::count(written.begin(), written.end(), 0x46), 1);
    EXPECT_TRUE(f.cp->requestPackets().empty());
}

// Each answer ends one request, once. The device saying its answer twice ends nothing more: the
// repeat answers no request, and its owner tells it to nobody; the next request of that opcode
// is ended by its own answer only.
TEST(ControlPointRequests, AnAnswerGivenTwiceEndsOneRequest) {
    Requests f;
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x46, 0x10}, true));
    EXPECT_EQ(f.written(), std::vector<int>{0x46});
    f.answer(0x46);
    EXPECT_TRUE(f.cp->answersKeptRequest());
    EXPECT_FALSE(f.cp->answersNothingWaiting());
    f.answer(0x46);
    EXPECT_FALSE(f.cp->answersKeptRequest());
    EXPECT_TRUE(f.cp->answersNoRequest());
    EXPECT_TRUE(f.cp->answersNothingWaiting());

    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x46, 0x20}, true));
    EXPECT_EQ(f.written(), std::vector<int>{0x46});
    f.answer(0x46);
    EXPECT_TRUE(f.cp->answersKeptRequest());
    EXPECT_FALSE(f.cp->answersNoRequest());
    EXPECT_TRUE(f.cp->requestPackets().empty());
    f.answer(0x46);
    EXPECT_TRUE(f.cp->answersNothingWaiting());
    EXPECT_TRUE(f.ended.empty());
}

// A call answers what happens: YES for every request kept, NO for one refused, which never goes
// out. A reset ends what is kept, unsent, each told once.
TEST(ControlPointRequests, WhatACallAnswersAgreesWithWhatHappens) {
    Requests f;
    f.dropLink();
    for (size_t i = 0; i < VLControlPointDecoder::kMaxRequests; ++i)
        EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x44, static_cast<uint8_t>(i)}, true));
    EXPECT_FALSE(f.cp->beginNewCommandTransmit(Bytes{0x45}, true));
    EXPECT_EQ(f.cp->requestPackets().size(), VLControlPointDecoder::kMaxRequests);
    f.cp->resetUsingLock();
    f.runtime.advance(20ms);
    EXPECT_EQ(f.ended, std::vector<std::string>(VLControlPointDecoder::kMaxRequests, "44 unsent"));
    f.connect();
    f.cp->reinitializeWithCharacteristic(f.characteristic(kControlPoint), f.peripheral,
                                         VLCharacteristicUpdateTypeIndicate);
    f.runtime.advance(30s);
    EXPECT_EQ(f.written(), std::vector<int>{});

    // Cancelled requests, in flight or waiting, are written no more (and told to nobody).
    for (uint8_t op : {0x80, 0x42, 0x81, 0x4A})
        f.cp->beginNewCommandTransmit(Bytes{op}, true);
    EXPECT_EQ(f.cp->cancelRequests([](const Bytes& p) { return p[0] >= 0x80; }), 2u);
    EXPECT_EQ(f.written(), (std::vector<int>{0x80, 0x42}));
    f.answer(0x42);
    EXPECT_EQ(f.written(), std::vector<int>{0x4A});
    EXPECT_EQ(f.ended.size(), VLControlPointDecoder::kMaxRequests);
}

// Another connection to the device asks what we asked, long after: its answer has our answer's
// bytes and comes with nothing of ours waiting. Whether or not that makes the device look like
// one that says its answers twice, each later request of ours, asked well after the one before
// was answered, is written once and ended by its own answer, never kept waiting for a repeat.
TEST(ControlPointRequests, AnotherConnectionsAnswerLongAfterOursIsNoRepeatToWaitFor) {
    Requests f;
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x46, 0x10}, true));
    EXPECT_EQ(f.written(), std::vector<int>{0x46});
    f.answer(0x46);
    EXPECT_TRUE(f.cp->answersKeptRequest());
    f.runtime.advanceSeconds(20);
    f.answer(0x46);
    EXPECT_TRUE(f.cp->answersNoRequest());
    for (int ask = 0; ask < 4; ++ask) {
        SCOPED_TRACE("ask " + std::to_string(ask + 1));
        f.runtime.advanceSeconds(9);
        EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x46, 0x10}, true));
        EXPECT_EQ(f.written(), std::vector<int>{0x46});
        f.answer(0x46);
        EXPECT_TRUE(f.cp->answersKeptRequest());
        EXPECT_TRUE(f.cp->requestPackets().empty());
    }
    f.runtime.advanceSeconds(30);
    EXPECT_EQ(f.written(), std::vector<int>{});
    EXPECT_EQ(f.ended, std::vector<std::string>{});
}

// A reset on a link that stays (its service set up again) ends what is kept, but the writes
// already on their way may still be answered: the first answer after it is the ended write's,
// not that of the same request asked anew, which ends with its own.
TEST(ControlPointRequests, AnAnswerToAWriteBeforeAResetIsNotTheNextRequests) {
    Requests f;
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x46, 0x10}, true));
    EXPECT_EQ(f.written(), std::vector<int>{0x46});
    f.cp->resetUsingLock();
    f.runtime.advance(20ms);
    // Written already: the device may have carried it out, so it is not told unsent.
    EXPECT_EQ(f.ended, std::vector<std::string>{"46 unanswered"});
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x46, 0x10}, true));
    EXPECT_EQ(f.written(), std::vector<int>{0x46});
    f.answer(0x46);
    EXPECT_TRUE(f.cp->answersEndedRequest());
    EXPECT_EQ(f.cp->requestPackets().size(), 1u);
    f.answer(0x46);
    EXPECT_TRUE(f.cp->answersKeptRequest());
    EXPECT_TRUE(f.cp->requestPackets().empty());
    f.answer(0x46);
    EXPECT_TRUE(f.cp->answersNothingWaiting());
    EXPECT_EQ(f.ended.size(), 1u);
}

// A setpoint asked while one of its kind waits its turn replaces it: the older ends as replaced,
// told once, and the newer goes last, behind everything asked before it; so however many are
// asked while the link is down, the device gets the last one, once. One in flight is not
// replaced. A replacing setpoint is no request more, so it is taken when kMaxRequests wait; a
// refused one replaces nothing.
TEST(ControlPointRequests, ANewerSetpointReplacesTheOneWaitingAndGoesLast) {
    Requests f;
    f.cp->setpoints = {0x42, 0x46};
    f.dropLink();
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x43}, true));
    for (uint8_t percent = 1; percent <= 100; ++percent) {
        EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x46, percent}, true));
        EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x42, percent}, true));
    }
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x43}, true));
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x46, 0xFF}, true));
    f.runtime.advance(20ms);
    EXPECT_EQ(std::count(f.ended.begin(), f.ended.end(), "46 replaced"), 100);
    EXPECT_EQ(std::count(f.ended.begin(), f.ended.end(), "42 replaced"), 99);
    EXPECT_EQ(f.ended.size(), 199u);
    // The mode request (no setpoint here) asked again with setpoints waiting behind it takes
    // its own turn after them.
    EXPECT_EQ(f.cp->requestPackets(),
              (std::vector<Bytes>{{0x43}, {0x42, 100}, {0x43}, {0x46, 0xFF}}));

    f.relink();
    EXPECT_EQ(f.writtenPackets(), std::vector<Bytes>{{0x43}});
    f.answer(0x43);
    EXPECT_EQ(f.writtenPackets(), (std::vector<Bytes>{{0x42, 100}}));
    // In flight: a newer one waits behind it, and the one before it is written no more.
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x42, 101}, true));
    f.answer(0x42);
    EXPECT_EQ(f.writtenPackets(), (std::vector<Bytes>{{0x43}}));
    f.answer(0x43);
    EXPECT_EQ(f.writtenPackets(), (std::vector<Bytes>{{0x46, 0xFF}}));
    f.answer(0x46);
    EXPECT_EQ(f.writtenPackets(), (std::vector<Bytes>{{0x42, 101}}));
    f.answer(0x42);
    EXPECT_EQ(f.ended.size(), 199u);

    // Full: another request is refused, a setpoint replacing one waiting is taken; a setpoint
    // with none to replace is refused and replaces nothing.
    f.ended.clear();
    f.dropLink();
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x46, 1}, true));
    for (size_t i = 1; i < VLControlPointDecoder::kMaxRequests; ++i)
        EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x44, static_cast<uint8_t>(i)}, true));
    EXPECT_FALSE(f.cp->beginNewCommandTransmit(Bytes{0x45}, true));
    EXPECT_FALSE(f.cp->beginNewCommandTransmit(Bytes{0x42, 7}, true));
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x46, 2}, true));
    f.runtime.advance(20ms);
    EXPECT_EQ(f.ended, std::vector<std::string>{"46 replaced"});
    const auto kept = f.cp->requestPackets();
    ASSERT_EQ(kept.size(), VLControlPointDecoder::kMaxRequests);
    EXPECT_EQ(kept.front(), (Bytes{0x44, 1}));
    EXPECT_EQ(kept.back(), (Bytes{0x46, 2}));
}

// A request asked again while it is in flight is the host's last word only when nothing waits
// behind it: then it is written again at once and stays one request, which ends once each ask
// is answered. With a request waiting behind it (of its kind, or another that would otherwise
// land after it) it goes last, a setpoint replacing one of its kind still waiting, so that the
// device ends at the word asked last and each ask is answered in the order asked.
TEST(ControlPointRequests, ASetpointAskedAgainInFlightStillEndsLast) {
    struct Case {
        const char* name;
        std::vector<Bytes> asked;   // the first is in flight when the others are asked
        std::vector<Bytes> writes;  // every write, each answered in turn
        std::vector<std::string> ended;
    };
    const std::vector<Case> cases = {
        {"alone", {{0x42, 100}, {0x42, 100}}, {{0x42, 100}, {0x42, 100}}, {}},
        {"a newer one of its kind waits",
         {{0x42, 100}, {0x42, 101}, {0x42, 100}},
         {{0x42, 100}, {0x42, 100}},
         {"42 replaced"}},
        {"another setpoint waits",
         {{0x42, 100}, {0x41, 3}, {0x42, 100}},
         {{0x42, 100}, {0x41, 3}, {0x42, 100}},
         {}},
        {"no setpoint, alone", {{0x4A, 1}, {0x4A, 1}}, {{0x4A, 1}, {0x4A, 1}}, {}},
        {"no setpoint, another waits",
         {{0x4A, 1}, {0x41, 3}, {0x4A, 1}},
         {{0x4A, 1}, {0x41, 3}, {0x4A, 1}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Requests f;
        f.cp->setpoints = {0x41, 0x42};
        for (const auto& packet : c.asked)
            EXPECT_TRUE(f.cp->beginNewCommandTransmit(packet, true));
        std::vector<Bytes> writes;
        for (int turn = 0; turn < 8; ++turn) {
            auto now = f.writtenPackets();
            if (now.empty())
                break;
            writes.insert(writes.end(), now.begin(), now.end());
            for (const auto& packet : now)
                f.answer(packet.at(0));
        }
        EXPECT_EQ(writes, c.writes);
        EXPECT_EQ(f.ended, c.ended);
        EXPECT_TRUE(f.cp->requestPackets().empty());
    }
}

// A request that keeps its value is encoded each time it is written, by the control point that
// writes it, with what that one knows then; one that cannot be carried then ends unsent, and one
// that cannot be carried even when asked is refused.
TEST(ControlPointRequests, ARequestThatKeepsItsValueIsEncodedWhenWritten) {
    Requests f;
    auto unit = std::make_shared<int>(2);  // what the device has said so far
    auto lengthOf = [unit](int millimetres) {
        return [unit, millimetres](const VLControlPointDecoder&) -> std::optional<Bytes> {
            const int value = millimetres * *unit;
            if (value > 0xFF)
                return std::nullopt;
            return Bytes{0x04, static_cast<uint8_t>(value)};
        };
    };
    EXPECT_FALSE(f.cp->beginNewCommandTransmit(lengthOf(200), true));  // 400: never carried
    EXPECT_TRUE(f.cp->requestPackets().empty());

    f.dropLink();
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x05}, true));
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(lengthOf(20), true));
    EXPECT_EQ(f.cp->requestPackets().back(), (Bytes{0x04, 40}));
    f.relink();
    EXPECT_EQ(f.writtenPackets(), std::vector<Bytes>{{0x05}});
    *unit = 5;  // the answer to the read tells the unit
    f.answer(0x05);
    EXPECT_EQ(f.writtenPackets(), (std::vector<Bytes>{{0x04, 100}}));
    *unit = 10;  // and written again as it would be written now
    f.runtime.advance(5s);
    EXPECT_EQ(f.writtenPackets(), (std::vector<Bytes>{{0x04, 200}}));
    f.answer(0x04);

    // Taken over by the control point of a new link: encoded for that one.
    f.dropLink();
    const VLControlPointDecoder* writer = nullptr;
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(
        [&writer](const VLControlPointDecoder& w) -> std::optional<Bytes> {
            writer = &w;
            return Bytes{0x04, 1};
        },
        true));
    f.connect();
    auto previous = f.cp;
    f.cp = f.bind();
    f.cp->takeOverCommandTransmit(*previous);
    EXPECT_EQ(writer, f.cp.get());
    EXPECT_EQ(f.writtenPackets(), (std::vector<Bytes>{{0x04, 1}}));
    f.answer(0x04);

    // Not carried when its turn comes: it ends unsent, told once, and the next one goes out.
    f.dropLink();
    *unit = 2;
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(lengthOf(100), true));
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x05}, true));
    *unit = 10;
    f.relink();
    EXPECT_EQ(f.writtenPackets(), std::vector<Bytes>{{0x05}});
    EXPECT_EQ(f.ended, std::vector<std::string>{"04 unsent"});
}

// A control point made anew on a new link goes on with every request of the old one, in order,
// the one in flight at once; one asked of the old one afterwards goes to the new one too.
TEST(ControlPointRequests, AControlPointMadeAnewTakesEveryRequestOver) {
    Requests f;
    f.cp->beginNewCommandTransmit(Bytes{0x42, 0xFA, 0x00}, true);
    f.cp->beginNewCommandTransmit(Bytes{0x46, 0x66, 0x86}, false);
    EXPECT_EQ(f.written(), std::vector<int>{0x42});
    f.dropLink();
    f.connect();
    auto previous = f.cp;
    f.cp = f.bind();
    f.cp->setUnansweredRequestHandler({});  // the old one's is taken over with its requests
    f.cp->takeOverCommandTransmit(*previous);
    EXPECT_FALSE(previous->commandPacket());
    EXPECT_TRUE(previous->requestPackets().empty());
    EXPECT_EQ(f.cp->requestPackets(), (std::vector<Bytes>{{0x42, 0xFA, 0x00}, {0x46, 0x66, 0x86}}));
    EXPECT_EQ(f.written(), std::vector<int>{0x42});
    EXPECT_TRUE(previous->beginNewCommandTransmit(Bytes{0x4A, 0x01}, true));
    EXPECT_TRUE(previous->requestPackets().empty());
    f.answer(0x42);
    EXPECT_EQ(f.written(), std::vector<int>{0x46});
    f.runtime.advance(5s);  // the grade, asked without auto-retry, times out
    EXPECT_EQ(f.written(), std::vector<int>{0x4A});
    EXPECT_EQ(f.ended, std::vector<std::string>{"46 timed out"});
    f.answer(0x4A);

    // Nothing kept, nothing taken; a request asked of a control point whose successor has gone
    // too is refused.
    previous = f.cp;
    f.cp = f.bind();
    f.cp->takeOverCommandTransmit(*previous);
    EXPECT_FALSE(f.cp->commandPacket());
    auto gone = std::move(f.cp);
    f.cp = previous;  // keeps the fixture's answers going somewhere
    gone.reset();
    EXPECT_FALSE(previous->beginNewCommandTransmit(Bytes{0x4A, 0x01}, true));
    EXPECT_EQ(f.written(), std::vector<int>{});
}

// A setpoint written on the old link, taken over by a new link's control point and replaced by a
// newer one before it is written there, reached the device and may have been carried out: it is
// told unanswered, not replaced. An ask of it joined once the old link had gone never reached the
// device, and is replaced. The newer one goes out and ends with its answer.
TEST(ControlPointRequests, ASetpointTakenOverAndReplacedBeforeItsWriteThereWasWrittenAlready) {
    struct Case {
        const char* name;
        bool askedAgainAfterTheDrop;
        std::vector<std::string> ends;
    };
    const Case cases[] = {
        {"asked once", false, {"42 unanswered"}},
        {"asked again after the drop", true, {"42 unanswered", "42 replaced"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Requests f;
        f.cp->setpoints = {0x42};
        EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x42, 0x10}, true));
        EXPECT_EQ(f.written(), std::vector<int>{0x42});
        f.dropLink();
        f.cp->linkDropped();
        if (c.askedAgainAfterTheDrop) {
            EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x42, 0x10}, true));
        }
        f.connect();
        auto previous = f.cp;
        f.cp = f.bind();
        f.cp->setpoints = {0x42};
        f.cp->setUnansweredRequestHandler({});  // the old one's is taken over
        f.cp->takeOverCommandTransmit(*previous);
        // Before the new control point's first write (its next turn on the main thread).
        EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x42, 0x20}, true));
        EXPECT_EQ(f.writtenPackets(), (std::vector<Bytes>{{0x42, 0x20}}));
        EXPECT_EQ(f.ended, c.ends);
        f.answer(0x42);
        f.runtime.advance(60s);
        EXPECT_EQ(f.written(), std::vector<int>{});
        EXPECT_EQ(f.ended, c.ends);
    }
}

// Ends the old control point has not told yet (a request cancelled just before the link came
// back) are told before the new link's control point writes anything: a request it took over, or
// one asked of it, whose answer a radio may bring within its write call, never overtakes them.
TEST(ControlPointRequests, ANewLinksControlPointWritesNothingBeforeTheOldOnesEndsAreTold) {
    for (const auto& [takenOver, oldLetGo] :
         {std::pair{true, false}, std::pair{false, false}, std::pair{true, true}}) {
        SCOPED_TRACE(takenOver ? "a request taken over" : "a request asked of the new one");
        SCOPED_TRACE(oldLetGo ? "the old control point let go of at once" : "");
        Requests f;
        f.cp->beginNewCommandTransmit(Bytes{0x49}, true);
        if (takenOver)
            f.cp->beginNewCommandTransmit(Bytes{0x4A, 0x01}, true);
        EXPECT_EQ(f.written(), std::vector<int>{0x49});
        f.dropLink();
        f.connect();
        auto previous = f.cp;
        // Told on the main thread's next turn.
        EXPECT_EQ(previous->cancelOwnRequests([](const Bytes& p) { return p.at(0) == 0x49; }), 1u);
        f.cp = f.bind();
        f.cp->takeOverCommandTransmit(*previous);
        if (oldLetGo)
            previous.reset();
        if (takenOver) {
            // Bound again at once (the link's characteristics found anew).
            f.cp->reinitializeWithCharacteristic(f.characteristic(kControlPoint), f.peripheral,
                                                 VLCharacteristicUpdateTypeIndicate);
        } else {
            EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x4A, 0x01}, true));
        }
        EXPECT_TRUE(f.world->writes().empty());
        EXPECT_TRUE(f.ended.empty());
        EXPECT_EQ(f.written(), std::vector<int>{0x4A});
        EXPECT_EQ(f.ended, std::vector<std::string>{"49 unsent"});
        f.answer(0x4A);
        f.runtime.advance(60s);
        EXPECT_EQ(f.written(), std::vector<int>{});
        EXPECT_EQ(f.ended, std::vector<std::string>{"49 unsent"});
    }
}

TEST(DeviceControlPointErrors, CodesAndDescriptions) {
    const char* expected[] = {"Not an error",      "Command not supported",
                              "Invalid parameter", "Operation failed",
                              "Device is busy",    "No response (timeout)",
                              "User cancelled",    "Malformed response",
                              "Unable to send",    "Transfer format is not supported"};
    for (int code = 0; code <= 9; ++code) {
        auto e = VLDeviceControlPointErrorDomainHelper::errorFromErrorCode(code);
        EXPECT_EQ(e.domain, "VLDeviceControlPointErrorDomain");
        EXPECT_EQ(e.code, code);
        EXPECT_EQ(e.localizedDescription(), expected[code]);
    }
    EXPECT_FALSE(VLDeviceControlPointErrorDomainHelper::englishDescriptionFromErrorCode(10));
    EXPECT_FALSE(VLDeviceControlPointErrorDomainHelper::englishDescriptionFromErrorCode(-1));
    EXPECT_EQ(VLDeviceControlPointErrorDomainHelper::errorMalformedResponse().code, 7);
    EXPECT_EQ(VLDeviceControlPointErrorDomainHelper::errorUnableToSend().code, 8);
    EXPECT_EQ(VLDeviceControlPointErrorDomainHelper::errorInvalidParameter().code, 2);
    EXPECT_EQ(VLDeviceControlPointErrorDomainHelper::errorTransferFormatNotSupported().code, 9);
    try {
        VLDeviceControlPointErrorDomainHelper::errorFromErrorCode(12);
        FAIL() << "no exception";
    } catch (const VLDeviceControlPointErrorCodeException& e) {
        EXPECT_EQ(e.name(), "The error code is not valid for VLDeviceControlPointErrorDomain");
    }
}


// A reset or the connection's end just before, at or just after the moment the link has been away
// for the requests' time: each request is told once, unanswered when written before the drop,
// else unsent, whichever ends it.
TEST(ControlPointRequests, ARequestEndingAsItsLinkStaysAwayIsToldOnceWhateverEndsIt) {
    for (bool writtenBeforeTheDrop : {true, false}) {
        for (bool connectionEnds : {true, false}) {
            for (auto away : {29990ms, 30000ms, 30010ms}) {
                SCOPED_TRACE(std::to_string(writtenBeforeTheDrop) + std::to_string(connectionEnds) +
                             " " + std::to_string(away.count()));
                Requests f;
                if (writtenBeforeTheDrop) {
                    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x42, 0xFA, 0x00}, true));
                    EXPECT_EQ(f.written(), std::vector<int>{0x42});
                }
                f.dropLink();
                f.cp->linkDropped();
                if (!writtenBeforeTheDrop) {
                    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x42, 0xFA, 0x00}, true));
                }
                EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x46, 0x66, 0x86}, false));
                f.runtime.advance(away);
                if (connectionEnds)
                    f.cp->endRequestsWithConnection();
                else
                    f.cp->resetUsingLock();
                f.runtime.advance(60s);
                EXPECT_EQ(f.ended, (std::vector<std::string>{
                                       writtenBeforeTheDrop ? "42 unanswered" : "42 unsent",
                                       "46 unsent"}));
            }
        }
    }
}
