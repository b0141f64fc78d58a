// The in-order teller on its own: calls made in the order queued, each once, one thread at a
// time, never one inside another, past a call that throws. The two-thread cases run under
// ThreadSanitizer too (tools/test --tsan).

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "VLConnector/display/service/VLInOrderTeller.h"
#include "platform/runtime/Clock.h"

using namespace std::chrono_literals;

namespace {

// Yields until `done` holds or 10 s have passed.
template <class Predicate>
bool waitUntil(Predicate done) {
    auto deadline = platform::Clock::now() + 10s;
    while (!done() && platform::Clock::now() < deadline)
        std::this_thread::yield();
    return done();
}

// What was told, in order, and whether a call was ever made inside another.
struct Heard {
    VLInOrderTeller teller{"the test's listener"};
    std::vector<std::string> log;
    int depth = 0;
    bool nested = false;

    // Queues a call that logs `what`, then does `then`.
    void queue(std::string what, std::function<void()> then = {}) {
        teller.queue([this, what = std::move(what), then = std::move(then)] {
            nested = nested || depth > 0;
            ++depth;
            log.push_back(what);
            // Leaves the depth as it was, whether `then` returns or throws.
            struct Out {
                int& depth;
                ~Out() { --depth; }
            } out{depth};
            if (then)
                then();
        });
    }
};

}  // namespace

// Each call once, in the order queued, whether it was queued before the telling began or by a
// call being made (that one after those queued before it, never inside its caller); a call
// that throws is logged and the rest are told, and the teller tells again afterwards.
TEST(InOrderTeller, TellsEachCallOnceInOrderNeverOneInsideAnother) {
    struct Case {
        const char* name;
        std::function<void(Heard&)> queue;
        std::vector<std::string> told;
    };
    const Case cases[] = {
        {"queued before",
         [](Heard& h) {
             h.queue("a");
             h.queue("b");
             h.queue("c");
         },
         {"a", "b", "c"}},
        {"queued while telling",
         [](Heard& h) {
             h.queue("a", [&h] {
                 h.queue("d", [&h] { h.queue("e"); });
                 h.teller.tell();  // the thread telling tells it, after the others
             });
             h.queue("b");
             h.queue("c");
         },
         {"a", "b", "c", "d", "e"}},
        {"calls that throw",
         [](Heard& h) {
             h.queue("a", [] { throw std::runtime_error("the listener's own fault"); });
             h.queue("b", [] { throw 7; });
             h.queue("c");
         },
         {"a", "b", "c"}},
        {"nothing queued", [](Heard&) {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Heard heard;
        c.queue(heard);
        EXPECT_TRUE(heard.log.empty()) << "told as it was queued";
        heard.teller.tell();
        EXPECT_EQ(heard.log, c.told);
        EXPECT_FALSE(heard.nested) << "a call was made inside another";
        // Nothing is told twice, and what comes next is told.
        heard.teller.tell();
        heard.queue("later");
        heard.teller.tell();
        auto expected = c.told;
        expected.push_back("later");
        EXPECT_EQ(heard.log, expected);
    }
}

// Another thread queues and tells while this one is making a call: it returns at once, and its
// call is made by this thread, after the one being made.
TEST(InOrderTeller, ACallQueuedFromAnotherThreadWhileTellingIsMadeByTheThreadTelling) {
    VLInOrderTeller teller("the test's listener");
    std::vector<std::string> log;  // written only by the thread telling
    std::atomic<bool> otherReturned{false};
    std::thread::id madeOn;
    std::thread other;
    teller.queue([&] {
        log.push_back("first");
        other = std::thread([&] {
            teller.queue([&] {
                log.push_back("second");
                madeOn = std::this_thread::get_id();
            });
            teller.tell();
            otherReturned = true;
        });
        // The other thread's tell does not wait for this call to end.
        EXPECT_TRUE(waitUntil([&] { return otherReturned.load(); }));
        log.push_back("first ends");
    });
    teller.tell();
    other.join();
    EXPECT_EQ(log, (std::vector<std::string>{"first", "first ends", "second"}));
    EXPECT_EQ(madeOn, std::this_thread::get_id());
}

// Two threads queue and tell at once: every call is made once, one at a time, each thread's in
// the order it queued them.
TEST(InOrderTeller, CallsFromTwoThreadsAtOnceAreEachMadeOnceOneAtATime) {
    constexpr int kCalls = 2000;
    VLInOrderTeller teller("the test's listener");
    std::atomic<int> inside{0};
    std::atomic<bool> together{false};
    std::vector<int> made[2];  // by thread; written one call at a time
    std::atomic<int> arrived{0};
    auto run = [&](int who) {
        ++arrived;
        while (arrived.load() < 2)
            std::this_thread::yield();
        for (int i = 0; i < kCalls; ++i) {
            teller.queue([&, who, i] {
                if (inside.fetch_add(1) != 0)
                    together = true;
                made[who].push_back(i);
                inside.fetch_sub(1);
            });
            teller.tell();
        }
    };
    std::thread a(run, 0);
    std::thread b(run, 1);
    a.join();
    b.join();
    // Each thread's last tell returned with nothing of its own left untold.
    EXPECT_FALSE(together) << "two calls were made at once";
    std::vector<int> inOrder(kCalls);
    for (int i = 0; i < kCalls; ++i)
        inOrder[i] = i;
    EXPECT_EQ(made[0], inOrder);
    EXPECT_EQ(made[1], inOrder);
}
