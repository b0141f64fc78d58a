// Command words of the ANT+ console: every line of the input through ProcessArguments, as the
// program reads its standard input, with the host library's answers delivered after each line
// and the periodic jobs run on the manual job clock. The fake host has sensors of every kind the
// console opens, so the channel words meet channels with objects behind them.

#include <boost/asio/io_service.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "FakeAntHost.h"
#include "platform/fuzzing/FuzzInput.h"
#include "spokewire/Console.h"
#include "spokewire/Output.h"
#include "spokewire/TimerJobs.h"

namespace pt = boost::posix_time;
using spokewire::testing::FakeAntHost;

namespace {

constexpr size_t kMaxLines = 64;

void addSensors(FakeAntHost& fake) {
    using Page = std::vector<uint8_t>;
    fake.sensors = {
        {1234, 120, 1, {Page{0x04, 0, 0, 0, 0x00, 0x04, 0x04, 0x48}}},           // heart rate
        {2345, 11, 5, {Page{0x10, 1, 0xFF, 90, 0x10, 0x00, 0xFA, 0x00}}},        // power
        {3456, 121, 1, {Page{0x00, 0x04, 0x10, 0x00, 0x00, 0x08, 0x20, 0x00}}},  // speed/cadence
        {4567, 17, 5, {Page{0x10, 25, 0, 0, 0, 0, 0xFF, 0x24}}},              // fitness equipment
        {5678, 11, 0xA5, {Page{0x10, 1, 0xFF, 90, 0x10, 0x00, 0xFA, 0x00}}},  // smart trainer
    };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = [] {
        ::unsetenv("DISPLAY");  // no desktop session gets a Shift press
        spokewire::Output::setSink([](const std::string&) {});
        spokewire::JobClock::setManual(pt::time_from_string("2026-01-01 00:00:00"));
        return true;
    }();
    (void)once;

    FakeAntHost fake;
    addSensors(fake);
    fake.bind(spokewire::AntLibrary::shared());
    spokewire::Output::SetLogLevel(spokewire::LOG_TRACE);
    {
        spokewire::Console console(spokewire::AntLibrary::shared());
        console.exitProcess = [&console](int) { console.bDone = true; };
        if (console.Test_Init()) {
            fake.deliver();
            boost::asio::io_service io;
            spokewire::TimerJobs jobs(console, io);
            jobs.start();
            platform::fuzzing::FuzzInput input(data, size);
            for (size_t lines = 0; !input.empty() && lines < kMaxLines && !console.bDone; ++lines) {
                console.ProcessArguments(input.textUntil('\n'));
                fake.deliver();
                // The jobs' turn: a second of their time in the timer thread's steps.
                for (int step = 0; step < 4; ++step) {
                    spokewire::JobClock::advance(pt::milliseconds(250));
                    io.poll();
                    io.restart();
                    fake.deliver();
                }
            }
            jobs.cancel();
            io.poll();
        }
        console.closeLibrary();
    }
    spokewire::AntLibrary::shared().clear();
    return 0;
}
