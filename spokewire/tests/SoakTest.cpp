// An hour of riding on the manual clocks: the ANT+ console over the simulated chip of the
// built-in world, with a heart-rate strap, a speed-and-cadence sensor and a power meter that go
// out of reach for half a minute every five minutes and come back. The host opens the three
// channels once and then only keeps the console alive: every channel must find its sensor again
// by itself, every sensor in reach must keep giving its lines, and nothing may pile up.

#include <gtest/gtest.h>

#include <boost/asio/io_service.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <map>
#include <string>
#include <vector>

#include "ConsoleTestSupport.h"
#include "SimChipHost.h"
#include "sim/ant/SimAntWorld.h"
#include "spokewire/Console.h"
#include "spokewire/Output.h"
#include "spokewire/TimerJobs.h"

namespace spokewire {
namespace {

namespace pt = boost::posix_time;

constexpr int kHour = 3600;
constexpr int kAwayEvery = 300;  // seconds
constexpr int kAwayFrom = 60;    // seconds into each five minutes
constexpr int kAwayFor = 30;     // seconds
// A sensor back in reach gives lines again within this many seconds.
constexpr int kBackWithin = 3;
constexpr uint32_t kStepMs = 250;

struct Sensor {
    uint16_t deviceNumber;
    const char* opener;
    const char* line;  // what its data lines start with
    // Lines in any two seconds in reach, at the least: one per beat of the strap at 60 bpm
    // (a second between two of its messages may have none), one per message with a new wheel
    // revolution (nearly every one of its four a second), one per message of the power meter.
    int linesPerTwoSeconds;
};
const Sensor kSensors[] = {
    {1234, "-hr 1234", "1234|heart|", 1},
    {3456, "-spcd 3456", "3456|speed2|", 6},
    {2345, "-pw 2345", "2345|power|", 8},
};

int countStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    int n = 0;
    for (const auto& line : lines)
        n += line.rfind(prefix, 0) == 0;
    return n;
}

bool awayAt(int second) {
    int into = second % kAwayEvery;
    return into >= kAwayFrom && into < kAwayFrom + kAwayFor;
}

TEST(ConsoleSoak, AnHourWithThreeSensorsGoingOutOfReachAndComingBack) {
    testing::CapturedLines out;
    Output::SetLogLevel(LOG_INFO);
    JobClock::setManual(pt::time_from_string("2026-01-01 00:00:00"));
    testing::SimChipHost host(simant::SimAntWorld::builtin().makeChip());
    host.bind(AntLibrary::shared());
    std::vector<int> exits;
    {
        uint32_t chipMs = 0;
        Console console(AntLibrary::shared());
        console.exitProcess = [&exits](int code) { exits.push_back(code); };
        // Messages arrive at the chip's time.
        console.messageClock = [&chipMs] {
            return ArrivalClock::time_point(std::chrono::milliseconds(chipMs));
        };
        ASSERT_TRUE(console.Test_Init());
        host.deliver();
        for (const Sensor& s : kSensors)
            console.ProcessArguments(s.opener);
        host.deliver();

        boost::asio::io_service io;
        TimerJobs jobs(console, io);
        jobs.start();
        auto runSecond = [&] {
            for (uint32_t done = 0; done < 1000; done += kStepMs) {
                chipMs += kStepMs;
                host.tick(chipMs);
                JobClock::advance(pt::milliseconds(kStepMs));
                io.poll();
                io.restart();
                host.deliver();
            }
        };
        for (int second = 0; second < 10; ++second)
            runSecond();
        out.take();

        std::map<int, size_t> discoveredAt;
        // Lines of each sensor in the second before, when it was in reach then.
        std::map<uint16_t, int> lastSecond;
        for (int second = 1; second <= kHour; ++second) {
            const bool isAway = awayAt(second);
            if (second % kAwayEvery == kAwayFrom || second % kAwayEvery == kAwayFrom + kAwayFor) {
                for (const Sensor& s : kSensors)
                    host.chip().setInReach(s.deviceNumber, !isAway);
            }
            if (second % 60 == 0)
                console.ProcessArguments("-beat");  // the host's keep-alive, nothing else
            runSecond();
            const auto lines = out.take();
            const int sinceBack = (second % kAwayEvery) - (kAwayFrom + kAwayFor);
            for (const Sensor& s : kSensors) {
                const int now = countStartingWith(lines, s.line);
                if (isAway) {
                    lastSecond.erase(s.deviceNumber);
                    if (second % kAwayEvery > kAwayFrom + 2) {
                        EXPECT_EQ(now, 0) << "second " << second << ", " << s.line;
                    }
                } else if (sinceBack < 0 || sinceBack >= kBackWithin) {
                    if (auto last = lastSecond.find(s.deviceNumber); last != lastSecond.end()) {
                        EXPECT_GE(last->second + now, s.linesPerTwoSeconds)
                            << "seconds " << second - 1 << " and " << second << ", " << s.line;
                    }
                    lastSecond[s.deviceNumber] = now;
                }
            }
            // No channel is lost, none is set up again, and the host is never dropped.
            ASSERT_EQ(countStartingWith(lines, "Channel Closed"), 0) << "second " << second;
            ASSERT_EQ(countStartingWith(lines, "Search Started"), 0) << "second " << second;
            ASSERT_TRUE(exits.empty()) << "second " << second;
            ASSERT_EQ(host.pending(), 0u);
            if (second % kAwayEvery == 0)
                discoveredAt[second] = console.discovered().size();
        }
        // Nothing piles up in the console's lists from one absence to the next.
        for (const auto& [second, size] : discoveredAt)
            EXPECT_EQ(size, discoveredAt.begin()->second) << "second " << second;
        for (uint8_t channel = 0; channel < 3; ++channel)
            EXPECT_NE(console.device(channel), nullptr) << int(channel);

        jobs.cancel();
        io.poll();
        console.closeLibrary();
    }
    AntLibrary::shared().clear();
    JobClock::setReal();
    Output::SetLogLevel(LOG_DEBUG);
}

}  // namespace
}  // namespace spokewire
