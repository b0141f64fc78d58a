#pragma once
// Captures the console's output lines (time stamps cut off), records delegate calls, and gives
// a test the sensor library afresh.

#include <string>
#include <vector>

#include "VLConnector/connector/VLHardwareConnector.h"
#include "platform/ble/Backend.h"
#include "sensorweave/ConsoleCommands.h"
#include "sensorweave/Output.h"

namespace sensorweave::testing {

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

// The sensor library as a new process finds it, for one test: the shared connector (with its
// connections, timers and radio) that an earlier test of the same process made is ended before
// the test, and the test's own after it. Declared after the manual runtime and the scratch home
// and before the console delegate, it ends after the delegate, while the runtime still runs.
class FreshLibrary {
  public:
    FreshLibrary() { reset(); }
    ~FreshLibrary() { reset(); }
    FreshLibrary(const FreshLibrary&) = delete;
    FreshLibrary& operator=(const FreshLibrary&) = delete;

  private:
    static void reset() {
        VLHardwareConnector::resetSharedConnector();
        platform::ble::setDefaultBackend(nullptr);
    }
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
