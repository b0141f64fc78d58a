// ANT+ pages of every sensor in range reaching the console: the radio's channel events with their
// bytes, on channels the console opened for heart rate, power, speed and cadence, fitness
// equipment and the trainers, or on its scan channel, into the decoders behind them (their
// background pages too). The periodic jobs run between events on the manual job clock.
//
// Input: a byte choosing the channels (the sensor kinds of the console, the trainers, or the
// scan channel); then records [channel, event, length, bytes]: the channel by its remainder
// (its byte divided by 8 is how far the time the messages arrive at moves on before the record:
// that number squared, in tenths of a second, so up to 96 s, past the event times' spans); an
// event byte below 0xC0 is one of the data events by its remainder, from 0xC0 on it is the
// event 0 to 63 above it (search time-out, closed, collision...); and up to 13 bytes of the
// channel buffer (8 payload bytes, then flag, device number, type and transmission type).

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzConsole.h"
#include "platform/fuzzing/FuzzInput.h"

namespace {

const std::array<std::vector<std::string>, 3> kLineUps = {{
    {"-hr 1234", "-pw 2345", "-spcd 3456", "-fec 4567 0 0", "-vdant 5678", "-cd 3456", "-sp 3456",
     "-pbp 2345 0 0"},
    {"-emant 5678", "-ic300 2345 0 0", "-ic400 5678 2345 1 1 3", "-vdant 5678", "-fec 4567 1 0"},
    {"-scan"},
}};
constexpr uint8_t kDataEvents[] = {0x9A, 0x9B, 0x9C, 0xA3, 0xA4, 0xA5};
constexpr size_t kMostBytes = 13;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::fuzzing::FuzzInput input(data, size);
    const auto& lineUp = kLineUps[input.byte() % kLineUps.size()];
    FuzzConsoleSession::run([&](FuzzConsoleSession& session) {
        for (const auto& line : lineUp) {
            session.console.ProcessArguments(line);
            session.fake.deliver();
        }
        session.runJobs();
        spokewire::ArrivalClock::time_point now{};
        session.console.messageClock = [&now] { return now; };
        for (size_t records = 0; !input.empty() && !session.console.bDone; ++records) {
            const uint8_t channelByte = input.byte();
            const uint8_t channel = channelByte % spokewire::Console::kChannels;
            const int step = channelByte / spokewire::Console::kChannels;
            now += std::chrono::milliseconds(100 * step * step);
            const uint8_t raw = input.byte();
            const uint8_t event = raw < 0xC0 ? kDataEvents[raw % sizeof kDataEvents]
                                             : static_cast<uint8_t>(raw - 0xC0);
            auto bytes = input.record();
            if (bytes.size() > kMostBytes)
                bytes.resize(kMostBytes);
            session.fake.channelEvent(channel, event, std::move(bytes));
            session.fake.deliver();
            if (records % 4 == 3)
                session.runJobs();
        }
        session.console.messageClock = [] { return spokewire::ArrivalClock::now(); };
    });
    return 0;
}
