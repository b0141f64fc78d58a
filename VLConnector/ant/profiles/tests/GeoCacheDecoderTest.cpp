#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "VLConnector/ant/profiles/VLGeoCacheSensor.h"
#include "VLConnector/ant/profiles/tests/AntPageBuffers.h"
#include "VLConnector/ant/radio/link/VLResponseQueue.h"
#include "platform/runtime/ManualRuntime.h"

namespace {

class RecordingCache : public VLGeoCacheSensor {
  public:
    std::vector<::Page> sent;
    bool sendOk = true;

    ::Page page(int fromEnd = 0) const { return sent.at(sent.size() - 1 - fromEnd); }

    // A page of the cache's, and then the acknowledgement of what it led the decoder to send.
    void read(const ::Page& p) {
        feedPage(*this, p);
        const auto acknowledged = eventBuffer(5);
        processEvent(5, &acknowledged);
    }

  protected:
    bool sendAcknowledged(const VLGeoCacheSensor::Page& p) override {
        sent.emplace_back(p.begin(), p.end());
        return sendOk;
    }
};

::Page request(uint8_t page) {
    return {70, 0xFF, 0xFF, 0xFF, 0xFF, 1, page, 1};
}

TEST(GeoCacheDecoder, IdentifierPacking) {
    struct Case {
        const char* id;
        VLGeoCacheSensor::Page packed;
        const char* readBack;
    } cases[] = {
        {"ABC123XYZ", {0, 0x86, 0x28, 0xD1, 0x49, 0x3E, 0x39, 0xE8}, "ABC123XYZ"},
        {"GC12", {0, 0x9E, 0x34, 0x52, 0x00, 0x00, 0x00, 0x00}, "GC12     "},
    };
    for (const auto& c : cases) {
        const auto packed = VLGeoCacheSensor::packIdentifier(0, c.id);
        EXPECT_EQ(packed, c.packed) << c.id;
        EXPECT_EQ(VLGeoCacheSensor::unpackIdentifier(packed.data() + 1), c.readBack) << c.id;
    }
}

TEST(GeoCacheDecoder, ReadingWalksTheCacheAndLogsTheVisit) {
    platform::ManualRuntime runtime;
    RecordingCache cache;
    const auto id = VLGeoCacheSensor::packIdentifier(0, "GC12");
    cache.read(::Page(id.begin(), id.end()));
    EXPECT_EQ(cache.page(), request(1));
    cache.read(::Page(id.begin(), id.end()));  // a repeated beacon asks nothing more
    EXPECT_EQ(cache.sent.size(), 1u);

    // PIN 1234, 6 pages: 0, 1, visit log, latitude, hint in two pages.
    cache.read({1, 0xFF, 0xD2, 0x04, 0, 0, 6, 0xFF});
    EXPECT_EQ(cache.page(), request(2));
    EXPECT_FLOAT_EQ(cache.transferPercent(), 2.0f / 10);
    cache.read({2, 4, 0x10, 0x00, 0x00, 0x30, 7, 0});  // visit time 0x30000010, 7 visits
    EXPECT_EQ(cache.page(), request(3));
    cache.read({3, 0, 0x00, 0x00, 0x00, 0xE0, 0xFF, 0xFF});  // latitude -45 degrees
    cache.read({4, 2, 'U', 'n', 'd', 'e', 'r', ' '});
    EXPECT_EQ(cache.page(), request(5));
    cache.read({5, 2, 'r', 'o', 'c', 'k', 0, 0});
    const ::Page auth = cache.page();
    ASSERT_EQ(auth[0], 32);  // authentication request
    EXPECT_EQ(auth[1], 0xFF);
    EXPECT_EQ(::Page(auth.begin() + 4, auth.end()), (::Page{0xDD, 0xCC, 0xBB, 0xAA}));

    cache.read({32, 1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(cache.page(), request(80));
    cache.read({80, 0xFF, 0xFF, 1, 0x20, 0, 5, 0});
    EXPECT_EQ(cache.page(), request(81));
    cache.read({81, 0xFF, 0xFF, 2, 1, 0, 0, 0});
    EXPECT_EQ(cache.page(), request(82));
    cache.read({82, 0xFF, 0xFF, 0, 0, 0, 0, 0x30});
    EXPECT_FLOAT_EQ(cache.transferPercent(), 1.0f);
    const auto visit = cache.page();
    EXPECT_EQ(visit[0], 2);
    EXPECT_EQ(visit[1], 4);
    EXPECT_EQ(visit[6] | visit[7] << 8, 8);
    const size_t sentCount = cache.sent.size();
    EXPECT_FALSE(cache.updateLoggedVisits());  // once per reading
    EXPECT_EQ(cache.sent.size(), sentCount);

    auto data = std::static_pointer_cast<VLGeoCacheData>(cache.getData());
    EXPECT_EQ(data->geoCacheId(), "GC12     ");
    EXPECT_NEAR(data->latitude(), -45.0, 1e-6);
    EXPECT_EQ(data->hint(), "Under rock");
    EXPECT_EQ(data->numberOfVisits(), 7);
    EXPECT_TRUE(data->lastVisit().has_value());
    EXPECT_TRUE(data->isAuthenticated());
    EXPECT_EQ(data->commonData()->manufacturerId(), 32);
}

TEST(GeoCacheDecoder, ShortCacheAuthenticatesAfterPageOneAndUnprogrammedNeedsPIN) {
    platform::ManualRuntime runtime;
    RecordingCache cache;
    EXPECT_EQ(cache.programDevice(std::make_shared<VLGeoCacheProgramData>()), 4);  // no beacon
    cache.read({0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_FALSE(cache.isDeviceProgrammed());
    EXPECT_FALSE(cache.requestPIN());
    cache.read({1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0xFF});
    EXPECT_EQ(cache.page()[0], 32);
    EXPECT_EQ(cache.programDevice(nullptr), 4);
    auto d = std::make_shared<VLGeoCacheProgramData>();
    d->setGeoCacheId("NEW");
    EXPECT_EQ(cache.programDevice(d), 1);
    d->setDevicePIN(99);
    EXPECT_EQ(cache.programDevice(d), 0);
}

TEST(GeoCacheDecoder, ProgrammingWritesAllSlotsOnAcknowledgements) {
    platform::ManualRuntime runtime;
    RecordingCache cache;
    const auto id = VLGeoCacheSensor::packIdentifier(0, "ABC");
    cache.read(::Page(id.begin(), id.end()));
    cache.read({1, 0xFF, 0x39, 0x30, 0, 0, 3, 0xFF});  // PIN 12345
    cache.sent.clear();

    auto d = std::make_shared<VLGeoCacheProgramData>();
    d->setGeoCacheId("ABC123XYZ");
    d->setDevicePIN(1);
    EXPECT_EQ(cache.programDevice(d), 2);  // wrong PIN
    d->setDevicePIN(12345);
    d->setLatitude(-33.9);
    d->setLongitude(151.2);
    d->setHint("Shady");
    EXPECT_EQ(cache.programDevice(d), 0);
    EXPECT_TRUE(cache.isProgramming());
    EXPECT_EQ(cache.page(), (::Page{0, 0x86, 0x28, 0xD1, 0x49, 0x3E, 0x39, 0xE8}));
    feedPage(cache, {0, 0, 0, 0, 0, 0, 0, 0});  // reading is blocked while programming
    EXPECT_TRUE(cache.isDeviceProgrammed());

    const VLAntMessageBuffer done{};
    for (int i = 0; i < 40; ++i)
        cache.processEvent(5, &done);
    EXPECT_FALSE(cache.isProgramming());
    ASSERT_EQ(cache.sent.size(), 32u);
    EXPECT_EQ(cache.sent[1], (::Page{1, 0xFF, 0x39, 0x30, 0, 0, 6, 0xFF}));
    EXPECT_EQ(cache.sent[2], (::Page{2, 4, 0, 0, 0, 0, 0, 0}));
    const ::Page& lat = cache.sent[3];
    const int32_t latValue = static_cast<int32_t>(lat[2] | lat[3] << 8 | lat[4] << 16 |
                                                  static_cast<uint32_t>(lat[5]) << 24);
    EXPECT_LT(latValue, 0);
    EXPECT_NEAR(latValue * 8.381903171539307e-08, -33.9, 1e-6);
    EXPECT_EQ(cache.sent[4][1], 1);
    EXPECT_EQ(cache.sent[5], (::Page{5, 2, 'S', 'h', 'a', 'd', 'y', 0}));
    EXPECT_EQ(cache.sent[6], (::Page{6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(cache.sent[31][0], 31);
}

// A programmed cache whose PIN page has not been read yet (page 0 came, page 1 is still on its
// way, as after every reset) has no PIN to hold a programming to: none starts, whatever PIN it
// brings, until the PIN page is read.
TEST(GeoCacheDecoder, AProgrammedCacheIsNotProgrammedBeforeItsPinIsRead) {
    platform::ManualRuntime runtime;
    RecordingCache cache;
    const auto id = VLGeoCacheSensor::packIdentifier(0, "ABC");
    for (const bool afterAReset : {false, true}) {
        SCOPED_TRACE(afterAReset ? "read again after a reset" : "first reading");
        if (afterAReset) {
            cache.read({1, 0xFF, 0x39, 0x30, 0, 0, 3, 0xFF});
            cache.reset();
        }
        feedPage(cache, ::Page(id.begin(), id.end()));  // page 1 asked, not answered yet
        ASSERT_TRUE(cache.isDeviceProgrammed());
        cache.sent.clear();
        auto d = std::make_shared<VLGeoCacheProgramData>();
        d->setGeoCacheId("MINE");
        for (const uint32_t pin : {0u, 12345u, 7u}) {
            d->setDevicePIN(pin);
            EXPECT_EQ(cache.programDevice(d), 4) << "PIN " << pin;
            EXPECT_FALSE(cache.isProgramming());
        }
        EXPECT_TRUE(cache.sent.empty());
        // Once read, the PIN holds the programming as ever.
        cache.read({1, 0xFF, 0x39, 0x30, 0, 0, 3, 0xFF});  // PIN 12345
        d->setDevicePIN(0);
        EXPECT_EQ(cache.programDevice(d), 2);
        d->setDevicePIN(12345);
        EXPECT_EQ(cache.programDevice(d), 0);
        const VLAntMessageBuffer done{};
        for (int i = 0; i < 40; ++i)
            cache.processEvent(5, &done);
        ASSERT_FALSE(cache.isProgramming());
        cache.reset();
    }
}

// A position no field holds is written by its low bits, never converted out of range.
TEST(GeoCacheDecoder, APositionBeyondAnyFieldIsWrittenByItsLowBits) {
    platform::ManualRuntime runtime;
    RecordingCache cache;
    const auto id = VLGeoCacheSensor::packIdentifier(0, "ABC");
    cache.read(::Page(id.begin(), id.end()));
    cache.read({1, 0xFF, 0x39, 0x30, 0, 0, 3, 0xFF});
    auto d = std::make_shared<VLGeoCacheProgramData>();
    d->setGeoCacheId("FAR");
    d->setDevicePIN(12345);
    d->setLatitude(1e300);
    d->setLongitude(-1e300);
    EXPECT_EQ(cache.programDevice(d), 0);
    const VLAntMessageBuffer done{};
    for (int i = 0; i < 40; ++i)
        cache.processEvent(5, &done);
    EXPECT_FALSE(cache.isProgramming());
}

TEST(GeoCacheDecoder, HintLayoutAndLongHintsStayInTheImage) {
    platform::ManualRuntime runtime;
    RecordingCache cache;
    cache.read({0, 0, 0, 0, 0, 0, 0, 0});
    auto d = std::make_shared<VLGeoCacheProgramData>();
    d->setGeoCacheId("X");
    d->setDevicePIN(5);
    d->setHint("abcdef");  // six characters: the zero needs a second page
    ASSERT_EQ(cache.programDevice(d), 0);
    EXPECT_EQ(cache.programSlot(1)[6], 5);  // pages 0-2 and two hint pages
    EXPECT_EQ(cache.programSlot(3), (VLGeoCacheSensor::Page{3, 2, 'a', 'b', 'c', 'd', 'e', 'f'}));
    EXPECT_EQ(cache.programSlot(4), (VLGeoCacheSensor::Page{4, 2, 0, 0, 0, 0, 0, 0}));

    RecordingCache other;
    other.read({0, 0, 0, 0, 0, 0, 0, 0});
    d->setHint(std::string(400, 'h'));
    ASSERT_EQ(other.programDevice(d), 0);
    EXPECT_EQ(other.programSlot(1)[6], 32);
    EXPECT_EQ(other.programSlot(31)[0], 31);
    EXPECT_EQ(other.programSlot(31)[1], 2);

    RecordingCache failing;
    failing.sendOk = false;
    failing.read({0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(failing.programDevice(d), 3);
}

// A program page that cannot be sent, the first or a later one, ends the programming: no
// progress, an acknowledgement of another page moves nothing on, and the cache is read again.
TEST(GeoCacheDecoder, AProgramPageThatCannotBeSentEndsTheProgramming) {
    platform::ManualRuntime runtime;
    const VLAntMessageBuffer acknowledged{};
    for (int failingSlot : {0, 5}) {
        SCOPED_TRACE(failingSlot);
        RecordingCache cache;
        cache.read({0, 0, 0, 0, 0, 0, 0, 0});  // not programmed
        auto d = std::make_shared<VLGeoCacheProgramData>();
        d->setGeoCacheId("GC7");
        d->setDevicePIN(5);
        cache.sendOk = failingSlot != 0;
        EXPECT_EQ(cache.programDevice(d), failingSlot == 0 ? 3 : 0);
        for (int slot = 1; slot <= failingSlot; ++slot) {
            cache.sendOk = slot != failingSlot;
            cache.processEvent(5, &acknowledged);
        }
        EXPECT_FALSE(cache.isProgramming());
        EXPECT_EQ(cache.transferPercent(), 0.0f);

        cache.sendOk = true;
        const size_t sent = cache.sent.size();
        cache.processEvent(5, &acknowledged);
        EXPECT_EQ(cache.sent.size(), sent);
        const auto id = VLGeoCacheSensor::packIdentifier(0, "GC12");
        cache.read(::Page(id.begin(), id.end()));
        EXPECT_TRUE(cache.isDeviceProgrammed());
        auto data = std::static_pointer_cast<VLGeoCacheData>(cache.getData());
        EXPECT_EQ(data->geoCacheId(), "GC12     ");
    }
}

// The next page of a programming is sent only while one is under way: asked before any, after
// one went through or after one ended at a page that could not be sent, it sends nothing (an
// empty image's slot 0 would wipe the cache's identifier, an old one's would write it again).
TEST(GeoCacheDecoder, TheNextProgramPageWithNoProgrammingUnderWaySendsNothing) {
    platform::ManualRuntime runtime;
    const VLAntMessageBuffer acknowledged{};
    auto program = [&](RecordingCache& cache, bool failSecondPage) {
        cache.read({0, 0, 0, 0, 0, 0, 0, 0});
        auto d = std::make_shared<VLGeoCacheProgramData>();
        d->setGeoCacheId("GC7");
        d->setDevicePIN(5);
        ASSERT_EQ(cache.programDevice(d), 0);
        cache.sendOk = !failSecondPage;
        for (int i = 0; i < 40; ++i)
            cache.processEvent(5, &acknowledged);
        cache.sendOk = true;
        ASSERT_FALSE(cache.isProgramming());
    };
    for (const char* before : {"none", "one through", "one ended unsent"}) {
        SCOPED_TRACE(before);
        RecordingCache cache;
        const std::string b = before;
        if (b != "none")
            program(cache, b == "one ended unsent");
        const size_t sent = cache.sent.size();
        EXPECT_FALSE(cache.programNextPage());
        EXPECT_EQ(cache.sent.size(), sent);
    }
}

// An acknowledgement does not say what it acknowledges: while a programming is under way the one
// awaited is its current slot's, so nothing else goes to the cache (each ask is refused), and a
// slot asked again while on its way is not sent twice (two acknowledgements would move it on by
// two, one slot never confirmed).
TEST(GeoCacheDecoder, WhileAProgrammingIsUnderWayOnlyItsAwaitedSlotGoesOut) {
    platform::ManualRuntime runtime;
    const VLAntMessageBuffer acknowledged{};
    struct Ask {
        const char* what;
        std::function<bool(RecordingCache&)> ask;
    } asks[] = {
        {"a page", [](RecordingCache& c) { return c.requestPage(2); }},
        {"the PIN", [](RecordingCache& c) { return c.requestPIN(); }},
        {"the authentication", [](RecordingCache& c) { return c.sendAuthenticationRequest(); }},
        {"the visit log", [](RecordingCache& c) { return c.updateLoggedVisits(); }},
        {"the slot on its way", [](RecordingCache& c) { return c.programNextPage(); }},
    };
    for (const auto& a : asks) {
        SCOPED_TRACE(a.what);
        RecordingCache cache;
        const auto id = VLGeoCacheSensor::packIdentifier(0, "GC12");
        cache.read(::Page(id.begin(), id.end()));
        cache.read({1, 0xFF, 0xD2, 0x04, 0, 0, 3, 0xFF});  // PIN 1234
        cache.read({2, 4, 0x10, 0x00, 0x00, 0x30, 7, 0});  // a visit log on page 2
        auto d = std::make_shared<VLGeoCacheProgramData>();
        d->setGeoCacheId("GC7");
        d->setDevicePIN(1234);
        ASSERT_EQ(cache.programDevice(d), 0);
        cache.processEvent(5, &acknowledged);  // slot 0 through, slot 1 on its way
        const size_t sent = cache.sent.size();
        ASSERT_EQ(cache.page()[0], 1);

        const bool yes = a.ask(cache);
        EXPECT_EQ(yes, std::string(a.what) == "the slot on its way");
        EXPECT_EQ(cache.sent.size(), sent) << "sent while slot 1 awaits its acknowledgement";
        // One acknowledgement, one slot on.
        cache.processEvent(5, &acknowledged);
        EXPECT_EQ(cache.page()[0], 2);
        cache.processEvent(5, &acknowledged);
        EXPECT_EQ(cache.page()[0], 3);
    }
}

// Once the cache confirmed a programming's identifier and PIN, they are the cache's: the next
// programming asks for the PIN just written, and an erased cache needs a new one. (The cache
// beacons its new identifier meanwhile, as it does.)
TEST(GeoCacheDecoder, AProgrammingsPinIsTheCachesOnceWritten) {
    platform::ManualRuntime runtime;
    const VLAntMessageBuffer acknowledged{};
    struct Case {
        const char* cache;
        bool programmed;  // GC12 with PIN 1234, or not programmed
        std::string id;   // programmed with this identifier (empty: an erase)
        uint32_t pin;
        uint32_t pinAfter;  // given to the next programming
        int32_t expected;
    } cases[] = {
        {"programmed, the same PIN again", true, "GC7", 1234, 1234, 0},
        {"not programmed, its first PIN", false, "GC7", 99, 99, 0},
        {"not programmed, another PIN than its first", false, "GC7", 99, 5, 2},
        {"erased, no PIN", true, "", 1234, 0, 1},
        {"erased, a new PIN", true, "", 1234, 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cache);
        RecordingCache cache;
        if (c.programmed) {
            const auto id = VLGeoCacheSensor::packIdentifier(0, "GC12");
            cache.read(::Page(id.begin(), id.end()));
            cache.read({1, 0xFF, 0xD2, 0x04, 0, 0, 3, 0xFF});  // PIN 1234
        } else {
            cache.read({0, 0, 0, 0, 0, 0, 0, 0});
        }
        auto d = std::make_shared<VLGeoCacheProgramData>();
        d->setGeoCacheId(c.id);
        d->setDevicePIN(c.pin);
        ASSERT_EQ(cache.programDevice(d), 0);
        for (int i = 0; i < VLGeoCacheSensor::kSlots; ++i)
            cache.processEvent(5, &acknowledged);
        ASSERT_FALSE(cache.isProgramming());
        const auto beacon = cache.programSlot(0);
        feedPage(cache, ::Page(beacon.begin(), beacon.end()));
        EXPECT_EQ(cache.isDeviceProgrammed(), !c.id.empty());

        auto next = std::make_shared<VLGeoCacheProgramData>();
        next->setGeoCacheId("GC8");
        next->setDevicePIN(c.pinAfter);
        EXPECT_EQ(cache.programDevice(next), c.expected);
    }
}
// A slot the cache never confirms is sent again by the radio after each failure, up to its
// limit; past it the programming is over (no progress), and the decoder reads the cache again
// instead of waiting for good with every other ask refused. Fewer failures, then its
// acknowledgement, and the programming goes on.
TEST(GeoCacheDecoder, ASlotGivenUpAfterItsFailuresEndsTheProgramming) {
    platform::ManualRuntime runtime;
    const VLAntMessageBuffer acknowledged{};
    struct Case {
        const char* what;
        uint8_t failure;
        int failures;
        bool over;
    } cases[] = {
        {"failed on the air past the limit", 6, VLResponseQueue::kMaxResends + 1, true},
        {"never acknowledged past the limit", VL_ANT_EVENT_NO_ACK_RESULT,
         VLResponseQueue::kMaxResends + 1, true},
        {"failed up to the limit", 6, VLResponseQueue::kMaxResends, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingCache cache;
        cache.read({0, 0, 0, 0, 0, 0, 0, 0});
        auto d = std::make_shared<VLGeoCacheProgramData>();
        d->setGeoCacheId("GC7");
        d->setDevicePIN(5);
        ASSERT_EQ(cache.programDevice(d), 0);
        cache.processEvent(5, &acknowledged);  // slot 0 through, slot 1 on its way
        const auto failed = eventBuffer(c.failure);
        for (int i = 0; i < c.failures; ++i)
            cache.processEvent(c.failure, &failed);
        EXPECT_EQ(cache.isProgramming(), !c.over);
        if (c.over) {
            EXPECT_EQ(cache.transferPercent(), 0.0f);
            EXPECT_TRUE(cache.requestPage(1));
            EXPECT_EQ(cache.page(), request(1));
        } else {
            cache.processEvent(5, &acknowledged);
            EXPECT_EQ(cache.page()[0], 2);
        }
    }
}

}  // namespace

// A programming rewrites the visit log: the count read before it says nothing of what the cache
// holds after it, whether the programming ended with every slot acknowledged or was given up on a
// slot that may have reached the cache all the same.
TEST(GeoCacheDecoder, AVisitLogAfterAProgrammingCountsFromWhatTheCacheHoldsNow) {
    platform::ManualRuntime runtime;
    const VLAntMessageBuffer acknowledged{};
    const auto noAck = eventBuffer(VL_ANT_EVENT_NO_ACK_RESULT);
    struct Case {
        const char* what;
        int slotsAcknowledged;  // then the next slot given up, unless all 32 went through
        bool logged;            // a visit log goes out, as visit 1 of the fresh image
    } cases[] = {
        {"all slots acknowledged", 32, true},
        {"given up on the visit log's slot", 2, false},
        {"given up on the slot after the visit log's", 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingCache cache;
        const auto id = VLGeoCacheSensor::packIdentifier(0, "GC12");
        cache.read(::Page(id.begin(), id.end()));
        cache.read({1, 0xFF, 0xD2, 0x04, 0, 0, 3, 0xFF});  // PIN 1234, 3 pages
        cache.read({2, 4, 0x10, 0x00, 0x00, 0x30, 7, 0});  // 7 visits
        auto d = std::make_shared<VLGeoCacheProgramData>();
        d->setGeoCacheId("GC12");
        d->setDevicePIN(1234);
        ASSERT_EQ(cache.programDevice(d), 0);
        for (int i = 0; i < c.slotsAcknowledged; ++i)
            cache.processEvent(5, &acknowledged);
        for (int i = 0; cache.isProgramming() && i <= VLResponseQueue::kMaxResends; ++i)
            cache.processEvent(VL_ANT_EVENT_NO_ACK_RESULT, &noAck);
        ASSERT_FALSE(cache.isProgramming());

        // The end of a reading asked before the programming, answered after it.
        const size_t before = cache.sent.size();
        feedPage(cache, {82, 0xFF, 0xFF, 0, 0, 0, 0, 0x30});
        ASSERT_EQ(cache.sent.size(), before + (c.logged ? 1 : 0));
        if (c.logged) {
            const auto visit = cache.page();
            EXPECT_EQ(visit[0], 2);
            EXPECT_EQ(visit[1], 4);
            EXPECT_EQ(visit[6] | visit[7] << 8, 1);
        }
        EXPECT_FALSE(cache.updateLoggedVisits());
        EXPECT_EQ(cache.sent.size(), before + (c.logged ? 1 : 0));
    }
}

// The radio tells an acknowledgement (or a failure) without saying of which message: a message
// asked of the cache just before a programming goes alone, and its end is its own, never slot 0's;
// slot 0 goes out only then, and its own acknowledgement moves the programming on.
TEST(GeoCacheDecoder, AMessageSentJustBeforeAProgrammingEndsWithItsOwnAcknowledgement) {
    platform::ManualRuntime runtime;
    const VLAntMessageBuffer acknowledged{};
    const auto failed = eventBuffer(6);
    constexpr int kResends = VLResponseQueue::kMaxResends;
    struct Case {
        const char* what;
        std::function<bool(RecordingCache&)> ask;
        bool givenUp;  // fails past its resends, or is acknowledged
    } cases[] = {
        {"a page, acknowledged", [](RecordingCache& c) { return c.requestPage(2); }, false},
        {"the authentication, acknowledged",
         [](RecordingCache& c) { return c.sendAuthenticationRequest(); }, false},
        {"the visit log, acknowledged", [](RecordingCache& c) { return c.updateLoggedVisits(); },
         false},
        {"a page, given up", [](RecordingCache& c) { return c.requestPage(2); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingCache cache;
        const auto id = VLGeoCacheSensor::packIdentifier(0, "GC12");
        // Read: identifier, PIN 1234 with 3 pages, a visit log on page 2.
        cache.read(::Page(id.begin(), id.end()));
        cache.read({1, 0xFF, 0xD2, 0x04, 0, 0, 3, 0xFF});
        cache.read({2, 4, 0x10, 0x00, 0x00, 0x30, 7, 0});
        ASSERT_TRUE(c.ask(cache));
        const ::Page asked = cache.page();

        auto d = std::make_shared<VLGeoCacheProgramData>();
        d->setGeoCacheId("GC7");
        d->setDevicePIN(1234);
        ASSERT_EQ(cache.programDevice(d), 0);
        EXPECT_EQ(cache.page(), asked)
            << "slot 0 went out while the message before it was on its way";
        if (c.givenUp) {
            for (int i = 0; i < kResends; ++i) {
                cache.processEvent(6, &failed);
                EXPECT_EQ(cache.page(), asked) << "resend " << i + 1;
            }
            EXPECT_EQ(cache.page()[0], 70);
        }
        // The asked message ends: slot 0 goes out, and nothing is confirmed yet.
        cache.processEvent(c.givenUp ? 6 : 5, c.givenUp ? &failed : &acknowledged);
        const auto slot0 = cache.programSlot(0);
        EXPECT_EQ(cache.page(), ::Page(slot0.begin(), slot0.end()));
        const size_t sent = cache.sent.size();
        // Slot 0's own acknowledgement moves it on, once.
        cache.processEvent(5, &acknowledged);
        EXPECT_EQ(cache.sent.size(), sent + 1);
        EXPECT_EQ(cache.page()[0], 1);
    }
}

// A programming rewrites the cache's pages: what was read of them before is no longer shown. What
// the cache confirmed of the image is shown; a slot never confirmed shows nothing until the cache
// is read again.
TEST(GeoCacheDecoder, WhatAProgrammingRewroteIsShownAsTheImageOnceConfirmed) {
    platform::ManualRuntime runtime;
    const auto acknowledged = eventBuffer(5);
    const auto failed = eventBuffer(6);
    struct Case {
        const char* what;
        const char* id;  // programmed with (empty: an erase)
        double latitude, longitude;
        const char* hint;
        int slotsAcknowledged;  // then the next slot given up, unless all 32 went through
        double latitudeShown;
        const char* hintShown;
    } cases[] = {
        {"another position and hint", "GC7", 10.5, -20.25, "by the gate", 32, 10.5, "by the gate"},
        {"no position and no hint", "GC7", 0, 0, "", 32, 0, ""},
        {"an erase", "", 0, 0, "", 32, 0, ""},
        {"given up on the latitude's slot", "GC7", 10.5, -20.25, "by the gate", 3, 0, ""},
        {"given up on the hint's slot", "GC7", 10.5, -20.25, "by the gate", 5, 10.5, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingCache cache;
        // GC12, PIN 1234, 6 pages: visit log (7 visits), latitude -45, a hint in two pages.
        const auto id = VLGeoCacheSensor::packIdentifier(0, "GC12");
        cache.read(::Page(id.begin(), id.end()));
        cache.read({1, 0xFF, 0xD2, 0x04, 0, 0, 6, 0xFF});
        cache.read({2, 4, 0x10, 0x00, 0x00, 0x30, 7, 0});
        cache.read({3, 0, 0x00, 0x00, 0x00, 0xE0, 0xFF, 0xFF});
        cache.read({4, 2, 'U', 'n', 'd', 'e', 'r', ' '});
        cache.read({5, 2, 'r', 'o', 'c', 'k', 0, 0});
        auto before = std::static_pointer_cast<VLGeoCacheData>(cache.getData());
        ASSERT_EQ(before->hint(), "Under rock");
        ASSERT_NEAR(before->latitude(), -45.0, 1e-6);

        auto d = std::make_shared<VLGeoCacheProgramData>();
        d->setGeoCacheId(c.id);
        d->setDevicePIN(1234);
        d->setLatitude(c.latitude);
        d->setLongitude(c.longitude);
        d->setHint(c.hint);
        ASSERT_EQ(cache.programDevice(d), 0);
        for (int i = 0; i < c.slotsAcknowledged; ++i)
            cache.processEvent(5, &acknowledged);
        for (int i = 0; cache.isProgramming() && i <= VLResponseQueue::kMaxResends; ++i)
            cache.processEvent(6, &failed);
        ASSERT_FALSE(cache.isProgramming());

        auto data = std::static_pointer_cast<VLGeoCacheData>(cache.getData());
        EXPECT_NEAR(data->latitude(), c.latitudeShown, 1e-6);
        EXPECT_EQ(data->hint(), c.hintShown);
        EXPECT_EQ(data->numberOfVisits(), 0);
        EXPECT_FALSE(data->lastVisit().has_value());
    }
}

// A page asked before a programming and answered after it may hold what the programming
// replaced: it is not taken (the PIN just written stays the cache's, the image's position stays
// shown). A page asked after the programming is.
TEST(GeoCacheDecoder, APageAskedBeforeAProgrammingAndAnsweredAfterItIsNotTaken) {
    platform::ManualRuntime runtime;
    const auto acknowledged = eventBuffer(5);
    RecordingCache cache;
    const auto id = VLGeoCacheSensor::packIdentifier(0, "GC12");
    cache.read(::Page(id.begin(), id.end()));
    cache.read({1, 0xFF, 0xD2, 0x04, 0, 0, 6, 0xFF});  // PIN 1234, 6 pages
    cache.read({2, 4, 0x10, 0x00, 0x00, 0x30, 7, 0});
    ASSERT_EQ(cache.page(), request(3));
    ASSERT_TRUE(cache.requestPage(1));
    cache.processEvent(5, &acknowledged);

    auto d = std::make_shared<VLGeoCacheProgramData>();
    d->setGeoCacheId("GC7");
    d->setDevicePIN(1234);
    d->setLatitude(10.5);
    d->setLongitude(-20.25);
    ASSERT_EQ(cache.programDevice(d), 0);
    for (int i = 0; i < VLGeoCacheSensor::kSlots; ++i)
        cache.processEvent(5, &acknowledged);
    ASSERT_FALSE(cache.isProgramming());
    // The old pages 3 and 1 come now: the latitude -45 and the PIN 99.
    cache.read({3, 0, 0x00, 0x00, 0x00, 0xE0, 0xFF, 0xFF});
    cache.read({1, 0xFF, 0x63, 0, 0, 0, 6, 0xFF});
    auto data = std::static_pointer_cast<VLGeoCacheData>(cache.getData());
    EXPECT_NEAR(data->latitude(), 10.5, 1e-6);

    auto next = std::make_shared<VLGeoCacheProgramData>();
    next->setGeoCacheId("GC8");
    next->setDevicePIN(1234);
    EXPECT_EQ(cache.programDevice(next), 0) << "the PIN of a page asked before was taken";
    for (int i = 0; i < VLGeoCacheSensor::kSlots; ++i)
        cache.processEvent(5, &acknowledged);

    // Asked after the programming, the page is the cache's.
    ASSERT_TRUE(cache.requestPage(3));
    cache.read({3, 0, 0x00, 0x00, 0x00, 0xE0, 0xFF, 0xFF});
    data = std::static_pointer_cast<VLGeoCacheData>(cache.getData());
    EXPECT_NEAR(data->latitude(), -45.0, 1e-6);
}

// The next slot's send waits for the caller holding its channel's lock when the slot before is
// acknowledged; the application asking for the next page meanwhile sends it, and the waiting send
// then finds it on its way: the cache takes each slot once.
TEST(GeoCacheDecoder, TheNextSlotAskedAsItsSendWaitsGoesOnce) {
    platform::ManualRuntime runtime;
    const auto acknowledged = eventBuffer(5);
    RecordingCache cache;
    cache.read({0, 0, 0, 0, 0, 0, 0, 0});  // not programmed
    auto d = std::make_shared<VLGeoCacheProgramData>();
    d->setGeoCacheId("GC7");
    d->setDevicePIN(5);
    ASSERT_EQ(cache.programDevice(d), 0);
    std::vector<std::function<void()>> waiting;
    {
        VLAntDevice::DeferredCallsScope scope(waiting);
        cache.processEvent(5, &acknowledged);  // slot 0 through; slot 1's send waits
    }
    ASSERT_FALSE(waiting.empty());
    EXPECT_TRUE(cache.programNextPage());
    for (auto& w : waiting)
        w();
    for (int i = 0; i < 3; ++i)
        cache.processEvent(5, &acknowledged);
    std::vector<int> slots;
    for (const auto& p : cache.sent)
        slots.push_back(p[0]);
    EXPECT_EQ(slots, (std::vector<int>{70, 0, 1, 2, 3, 4}));
}

// The hint is read from its pages in a row: a hint page heard without the pages before it (a late
// answer to a request made before the decoder was reset) is not the whole hint.
TEST(GeoCacheDecoder, TheHintIsReadOnlyFromItsPagesInARow) {
    const std::vector<::Page> image = {
        {2, 4, 0x10, 0x00, 0x00, 0x30, 7, 0},
        {3, 0, 0x00, 0x00, 0x00, 0xE0, 0xFF, 0xFF},
        {4, 1, 0x00, 0x00, 0x00, 0x20, 0xFF, 0xFF},
        {5, 2, 'u', 'n', 'd', 'e', 'r', ' '},
        {6, 2, 'a', ' ', 'b', 'i', 'g', ' '},
        {7, 2, 'r', 'o', 'c', 'k', 0, 0},
        {8, 4, 0x20, 0x00, 0x00, 0x30, 1, 0},
    };
    struct Case {
        const char* name;
        std::vector<int> heard;  // pages of the image, in the order heard
        const char* hint;
    } cases[] = {
        {"all in a row", {2, 3, 4, 5, 6, 7, 8}, "under a big rock"},
        {"a later hint page alone", {7}, ""},
        {"the first hint page missing", {2, 3, 4, 6, 7}, ""},
        {"a page before the hint missing", {2, 4, 5, 6, 7}, ""},
        {"a hint page in the middle missing", {2, 3, 4, 5, 7}, "under "},
        {"heard out of order, all there", {2, 3, 4, 7, 5, 6}, "under a big rock"},
    };
    for (const auto& c : cases) {
        platform::ManualRuntime runtime;
        RecordingCache cache;
        const auto id = VLGeoCacheSensor::packIdentifier(0, "GC12");
        cache.read(::Page(id.begin(), id.end()));
        cache.read({1, 0xFF, 0xD2, 0x04, 0, 0, 9, 0xFF});  // PIN 1234, 9 pages
        for (int n : c.heard)
            cache.read(image.at(static_cast<size_t>(n - 2)));
        auto data = std::static_pointer_cast<VLGeoCacheData>(cache.getData());
        EXPECT_EQ(data->hint(), c.hint) << c.name;
    }

    // A late hint page after a reset shows nothing of the hint read before it.
    platform::ManualRuntime runtime;
    RecordingCache cache;
    for (const auto& p : image)
        cache.read(p);
    ASSERT_EQ(std::static_pointer_cast<VLGeoCacheData>(cache.getData())->hint(), "under a big rock");
    cache.reset();
    cache.read(image.at(5));
    EXPECT_EQ(std::static_pointer_cast<VLGeoCacheData>(cache.getData())->hint(), "");
}
