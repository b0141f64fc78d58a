#pragma once
// Captures the console's output lines (time stamps cut off) and records delegate calls.

#include <string>
#include <vector>

#include "VLConnector/connector/VLHardwareConnector.h"
#include "platform/runtime/Scheduler.h"
#include "sensorweave/ConsoleCommands.h"
#include "sensorweave/Output.h"

namespace sensorweave::testing {

// The connector is one per process and keeps its Bluetooth LE side from test to test: a test
// that starts the console turns that side off first, so that the console's start makes its
// central manager anew over the test's world (manual clock).
inline void turnSharedBluetoothOff() {
    VLHardwareConnector::sharedConnector()->enableBTLE(false);
    platform::scheduler::runUntilIdle();
}

class CapturedLines {
  public:
    CapturedLines() {
        Output::setSink([this](const std::string& line) { lines_.push_back(line); });
    }
    ~CapturedLines() { Output::resetSink(); }

    // Lines without their time stamp field and without the newline.
    std::vector<std::string> bodies() const {
        std::vector<std::string> out;
        for (const std::string& line : lines_) {
            auto bar = line.find('|');
            out.push_back(line.substr(bar + 1, line.size() - bar - 3));
        }
        return out;
    }
    const std::vector<std::string>& raw() const { return lines_; }
    void clear() { lines_.clear(); }

  private:
    std::vector<std::string> lines_;
};

class RecordingDelegate : public ConsoleCommands {
  public:
    std::vector<std::string> calls;

    void connect(int32_t type, int32_t subType) override {
        calls.push_back("connect " + std::to_string(type) + " " + std::to_string(subType));
    }
    void connect(int32_t type, int32_t subType, std::optional<std::string> uuid) override {
        calls.push_back("connect " + std::to_string(type) + " " + std::to_string(subType) + " " +
                        uuid.value_or("-"));
    }
    void disconnect(uint64_t n) override { calls.push_back("disconnect " + std::to_string(n)); }
    void disconnectAll() override { calls.push_back("disconnectAll"); }
    void setExitingApplication(bool e) override { calls.push_back(e ? "exiting" : "not exiting"); }
    void setBikeWheelCircumference(float mm) override { calls.push_back(format("wheel %g", mm)); }
    void setLoad(int64_t w) override { calls.push_back("load " + std::to_string(w)); }
    void setGrade(float g) override { calls.push_back(format("grade %g", g)); }
    void setStandardMode(int32_t l) override { calls.push_back("level " + std::to_string(l)); }
    void setBraskVars(uint64_t n, bool pro, bool spin) override {
        calls.push_back(format("brask %lu %d %d", static_cast<unsigned long>(n), pro, spin));
    }
    void setInitSpindown() override { calls.push_back("initSpindown"); }
    void setBrakeResistance(float r) override { calls.push_back(format("brake %g", r)); }
    void manualZero() override { calls.push_back("manualZero"); }
};

}  // namespace sensorweave::testing
