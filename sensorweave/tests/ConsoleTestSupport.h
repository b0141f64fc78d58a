#pragma once
// Captures the console's output lines (time stamps cut off), records delegate calls, and gives
// a test the sensor library afresh.

#include <cstdlib>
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

// What the host knows of the console's list: the kind of each entry, in the order of their
// numbers, kept as the host keeps it, from the lines alone (without their time stamps). `judge`
// takes each line in order and says what is wrong with it, if anything: a line that names a
// number the host does not have, or a number whose entry is of another kind (so a line of an
// entry that went, or one under another entry's number).
class HostNumbering {
  public:
    // Every wrong line of `lines`, with what is wrong with it.
    static std::vector<std::string> wrongLines(const std::vector<std::string>& lines) {
        HostNumbering host;
        std::vector<std::string> wrong;
        for (const auto& line : lines) {
            const std::string fault = host.judge(line);
            if (!fault.empty())
                wrong.push_back(fault + ": " + line);
        }
        return wrong;
    }

    std::string judge(const std::string& line) {
        const auto fields = split(line);
        const std::string& tag = fields[0];
        if (tag == "searching") {
            if (number(fields, 2) != static_cast<long>(kinds_.size()))
                return "a new entry under a number that is not the next";
            kinds_.push_back(fields[1]);
        } else if (tag == "disconnected") {
            if (!names(fields[1], number(fields, 2)))
                return "ends an entry the host does not have";
            kinds_.erase(kinds_.begin() + number(fields, 2));
        } else if (tag == "found") {
            if (!names(fields[1], number(fields, 3)))
                return "finds an entry the host does not have";
        } else if (tag == "heart" || tag == "spcd" || tag == "power") {
            const std::string kind = tag == "heart" ? "hr" : tag == "power" ? "pw" : "spcd";
            if (!names(kind, number(fields, 1)))
                return "data of an entry the host does not have";
        }
        return "";
    }

  private:
    static std::vector<std::string> split(const std::string& line) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1)
            fields.push_back(line.substr(start, bar - start));
        fields.push_back(line.substr(start));
        return fields;
    }
    static long number(const std::vector<std::string>& fields, size_t at) {
        return at < fields.size() ? std::strtol(fields[at].c_str(), nullptr, 10) : -1;
    }
    bool names(const std::string& kind, long number) const {
        return number >= 0 && number < static_cast<long>(kinds_.size()) &&
               kinds_[static_cast<size_t>(number)] == kind;
    }
    std::vector<std::string> kinds_;
};

}  // namespace sensorweave::testing
