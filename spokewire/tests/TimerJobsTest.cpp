// The periodic jobs on the manual job clock: no real waiting.

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "ConsoleTestSupport.h"
#include "spokewire/TimerJobs.h"

namespace spokewire {
namespace {

namespace pt = boost::posix_time;

class TimerJobsTest : public testing::ConsoleTest {
  protected:
    boost::asio::io_service io;
    std::unique_ptr<TimerJobs> jobs;

    void SetUp() override {
        ConsoleTest::SetUp();
        JobClock::setManual(pt::time_from_string("2026-01-01 00:00:00"));
        start();
        jobs = std::make_unique<TimerJobs>(*console, io);
        jobs->start();
    }
    void TearDown() override {
        jobs->cancel();
        io.poll();
        jobs.reset();
        JobClock::setReal();
        ConsoleTest::TearDown();
    }
    // Moves the clock in 250-ms steps, running what falls due, as the timer thread would.
    void advance(pt::time_duration by) {
        for (pt::time_duration done; done < by; done += pt::milliseconds(250)) {
            JobClock::advance(pt::milliseconds(250));
            io.poll();
            io.restart();
        }
    }
};

TEST_F(TimerJobsTest, NoBeatInTheWindowTearsDownAndExits74) {
    Output::SetLogLevel(LOG_ERROR);  // said even to a host that wants errors only
    advance(pt::seconds(89));
    EXPECT_TRUE(exits.empty());
    advance(pt::seconds(1));
    EXPECT_EQ(exits, std::vector<int>{74});
    EXPECT_EQ(out.lines(),
              (std::vector<std::string>{"log|error|0|No -beat within 90 s: the host is taken to "
                                        "be gone; closing the channels and ending|0|-1|"}));
    EXPECT_TRUE(fake.called("Close"));
    EXPECT_GE(fake.nappedMs, 3000u);
}

TEST_F(TimerJobsTest, BeatsKeepItGoingAndTwoBeatsCountAsOne) {
    Output::SetLogLevel(LOG_TRACE);
    advance(pt::seconds(80));
    console->ProcessArguments("-beat");
    console->ProcessArguments("-beat");
    advance(pt::seconds(10));  // the first window closes with a beat
    EXPECT_TRUE(exits.empty());
    EXPECT_EQ(out.starting("log|trace|0|Received Beat").size(), 1u);
    advance(pt::seconds(85));
    console->ProcessArguments("-beat");
    advance(pt::seconds(5));  // second window: beat seen
    EXPECT_TRUE(exits.empty());
    advance(pt::seconds(89));
    EXPECT_TRUE(exits.empty());
    advance(pt::seconds(1));  // third window without a beat
    EXPECT_EQ(exits, std::vector<int>{74});
}

TEST_F(TimerJobsTest, VirtualPowerTimesOutWithoutHostPower) {
    console->virtualPowerEnabled = true;
    console->virtualPowerMessageReceived = true;
    console->virtualPowerCounter = 1;
    advance(pt::seconds(5));  // counter moved since the last check
    EXPECT_FALSE(console->virtualPowerTimeoutExceeded);
    EXPECT_EQ(console->previousVirtualPowerCounter, 1);
    advance(pt::seconds(5));  // a whole window without "-broadcastPower"
    EXPECT_TRUE(console->virtualPowerTimeoutExceeded);
    EXPECT_FALSE(console->virtualPowerMessageReceived);
}

}  // namespace
}  // namespace spokewire
