#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "explorer/Ledger.h"

using namespace std::chrono_literals;
using explorer::Ledger;

namespace {

// A ledger on a clock of the test's own, with one device whose link is up.
struct Books {
    platform::MonoTime now{};
    Ledger ledger{[this] { return now; }};
    Books() { ledger.linkUp("meter"); }

    // The never-ended breaches seen once `at` has passed since the start.
    std::vector<std::string> neverEndedBy(platform::Duration at) {
        now = platform::MonoTime{} + at;
        ledger.checkDeadlines();
        std::vector<std::string> seen;
        for (const auto& b : ledger.breaches())
            if (b.rule == explorer::rule::kNeverEnded)
                seen.push_back(b.subject);
        return seen;
    }
};

}  // namespace

// A request whose end is never told still takes its turn: one asked after it waits for it
// (up to its time-out) before its own time starts; one that still does not end is found.
TEST(LedgerQueue, AnUntoldRequestHoldsThoseBehindItUpToItsTimeOut) {
    struct Case {
        const char* name;
        int untoldAhead;
        platform::Duration quietUntil;  // no breach up to here
        platform::Duration foundBy;     // the request behind is found by here
    };
    const Case cases[] = {
        {"nothing ahead", 0, 30s, 31s},
        {"one ahead", 1, 60s, 61s},
        {"three ahead", 3, 120s, 121s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Books books;
        for (int i = 0; i < c.untoldAhead; ++i)
            books.ledger.askedSilently("meter.command", "meter", 30s);
        books.ledger.asked("meter.read", "meter", true, 30s);
        EXPECT_TRUE(books.neverEndedBy(c.quietUntil).empty());
        EXPECT_EQ(books.neverEndedBy(c.foundBy), std::vector<std::string>{"meter.read"});
    }
}

TEST(LedgerQueue, AnUntoldRequestIsNeverItselfFoundOpen) {
    Books books;
    books.ledger.askedSilently("meter.command", "meter", 30s);
    EXPECT_TRUE(books.neverEndedBy(10min).empty());
    EXPECT_TRUE(books.ledger.openTokens("meter").empty());
    books.ledger.finish();
    EXPECT_FALSE(books.ledger.breached());
}

// An untold request on another device, or one in a connection that has since ended, holds
// nobody.
TEST(LedgerQueue, AnUntoldRequestHoldsOnlyItsOwnDevicesConnection) {
    Books books;
    books.ledger.linkUp("strap");
    books.ledger.askedSilently("strap.command", "strap", 30s);
    books.ledger.askedSilently("meter.command", "meter", 30s);
    books.ledger.connectionEnded("meter");
    books.ledger.connectionStarted("meter");
    books.ledger.asked("meter.read", "meter", true, 30s);
    EXPECT_TRUE(books.neverEndedBy(30s).empty());
    EXPECT_EQ(books.neverEndedBy(31s), std::vector<std::string>{"meter.read"});
}
