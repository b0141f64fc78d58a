#pragma once
// What the console's fuzz targets share: the console over the tests' fake host library, which
// has a sensor of every kind the console opens in range (so channels meet devices with decoders
// behind them), answers like a stick and runs on the caller's thread; the periodic jobs run on
// the manual job clock. One session serves one input.

#include <boost/asio/io_service.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FakeAntHost.h"
#include "spokewire/Console.h"
#include "spokewire/Output.h"
#include "spokewire/TimerJobs.h"

class FuzzConsoleSession {
  public:
    // `body` runs once the console has started, with the jobs armed.
    template <typename Body>
    static void run(Body body) {
        static const bool once = [] {
            ::unsetenv("DISPLAY");  // no desktop session gets a Shift press
            spokewire::Output::setSink([](const std::string&) {});
            spokewire::JobClock::setManual(
                boost::posix_time::time_from_string("2026-01-01 00:00:00"));
            return true;
        }();
        (void)once;

        spokewire::testing::FakeAntHost fake;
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
                FuzzConsoleSession session{fake, console, io};
                body(session);
                jobs.cancel();
                io.poll();
            }
            console.closeLibrary();
        }
        spokewire::AntLibrary::shared().clear();
    }

    // The jobs' turn: a second of their time in the timer thread's steps.
    void runJobs() {
        for (int step = 0; step < 4; ++step) {
            spokewire::JobClock::advance(boost::posix_time::milliseconds(250));
            io.poll();
            io.restart();
            fake.deliver();
        }
    }

    spokewire::testing::FakeAntHost& fake;
    spokewire::Console& console;
    boost::asio::io_service& io;

  private:
    static void addSensors(spokewire::testing::FakeAntHost& fake) {
        using Page = std::vector<uint8_t>;
        fake.sensors = {
            {1234, 120, 1, {Page{0x04, 0, 0, 0, 0x00, 0x04, 0x04, 0x48}}},           // heart rate
            {2345, 11, 5, {Page{0x10, 1, 0xFF, 90, 0x10, 0x00, 0xFA, 0x00}}},        // power
            {3456, 121, 1, {Page{0x00, 0x04, 0x10, 0x00, 0x00, 0x08, 0x20, 0x00}}},  // spd/cad
            {4567, 17, 5, {Page{0x10, 25, 0, 0, 0, 0, 0xFF, 0x24}}},  // fitness equipment
            {5678, 11, 0xA5, {Page{0x10, 1, 0xFF, 90, 0x10, 0x00, 0xFA, 0x00}}},  // trainer
        };
    }
};
