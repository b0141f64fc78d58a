#pragma once
// Captured output lines and a console bound to the fake host library.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "FakeAntHost.h"
#include "spokewire/Console.h"
#include "spokewire/Output.h"
#include "spokewire/Veldr.h"

namespace spokewire::testing {

// The host-library send line of a trainer's burst command, as the fake host library logs it.
inline std::string burstSendLine(uint8_t channel, uint8_t opcode, uint8_t sequence, uint16_t p0,
                                 uint16_t p1 = 0, uint16_t p2 = 0) {
    uint8_t bytes[Veldr::kBurstSize];
    Veldr::buildBurst(bytes, opcode, sequence, p0, p1, p2);
    std::string text = "SendBurstTransferRetry " + std::to_string(channel);
    char hex[4];
    for (uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, " %02X", b);
        text += hex;
    }
    return text;
}

// Output lines without their time prefix and newline.
class CapturedLines {
  public:
    CapturedLines() {
        Output::setSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            auto bar = line.find('|');
            lines_.push_back(line.substr(bar + 1, line.size() - bar - 2));
        });
    }
    ~CapturedLines() { Output::resetSink(); }

    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Lines that start with `prefix`.
    std::vector<std::string> starting(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& line : lines())
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
        return out;
    }
    bool has(const std::string& line) {
        for (const auto& l : lines())
            if (l == line)
                return true;
        return false;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }
    // The lines so far, leaving none.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(lines_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A console over the fake, its exits recorded instead of taken.
class ConsoleTest : public ::testing::Test {
  protected:
    FakeAntHost fake;
    CapturedLines out;
    std::unique_ptr<Console> console;
    std::vector<int> exits;

    void SetUp() override {
        Output::SetLogLevel(LOG_DEBUG);
        fake.bind(AntLibrary::shared());
        console = std::make_unique<Console>(AntLibrary::shared());
        console->exitProcess = [this](int code) { exits.push_back(code); };
        // The fake's naps take no time, and neither does anything else here: a loaded machine
        // does not shorten the start-up's wait.
        console->startupClock = [] { return std::chrono::steady_clock::time_point{}; };
    }
    void TearDown() override {
        console.reset();
        AntLibrary::shared().clear();
        Output::SetLogLevel(LOG_DEBUG);
    }

    // Runs the start-up handshake and forgets its lines and calls.
    void start() {
        ASSERT_TRUE(console->Test_Init());
        fake.deliver();
        out.clear();
        fake.calls.clear();
    }
};

}  // namespace spokewire::testing
