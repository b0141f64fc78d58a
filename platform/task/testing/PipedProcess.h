#pragma once
// Test support: runs a built program as its host does, with pipes on its standard input,
// output and error. Lines are written to it, its output lines are awaited with bounded waits
// (never by sleeping), and its exit status is collected. The console programs start each output
// line with a time stamp closed by "|"; lines are kept with that stamp cut off. Each program
// gets a scratch home of its own, so that the settings it writes neither reach the real home nor
// meet those of another test.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/task/PipeLines.h"
#include "platform/testing/ScratchFolder.h"

namespace platform::task::testing {

// How long a wait lasts before it counts as failed: long enough for a loaded two-core machine
// running sanitizer builds, so that only a line that never comes fails a test.
inline constexpr double kGenerousSeconds = 60;

class PipedProcess {
  public:
    struct Options {
        std::vector<std::string> arguments;  // after the program's own name
        // NAME=VALUE entries added to (or replacing in) the caller's environment. Without a HOME
        // among them the program's home is a scratch folder (and XDG_CONFIG_HOME, XDG_DATA_HOME
        // and XDG_STATE_HOME are unset unless given).
        std::vector<std::string> environment;
        // Names removed from the caller's environment.
        std::vector<std::string> unset;
        // Keep each output line whole rather than cutting its time stamp.
        bool keepTimeStamps = false;
        // Written to standard input before the program starts (at most a pipe's buffer, 64 KiB),
        // so that it is there from the program's first instruction on.
        std::string inputAtStart;
    };

    explicit PipedProcess(const std::string& program, Options options);
    explicit PipedProcess(const std::string& program) : PipedProcess(program, Options{}) {}
    // A program still running is ended (by its process id).
    ~PipedProcess();
    PipedProcess(const PipedProcess&) = delete;
    PipedProcess& operator=(const PipedProcess&) = delete;

    bool started() const { return pid_ > 0 || exited_; }
    // The program's process id; -1 once it has been waited for, or when it did not start.
    pid_t pid() const { return pid_; }
    // Its scratch home, removed when this object goes; empty when the options named a HOME.
    std::filesystem::path home() const { return home_ ? home_->path() : std::filesystem::path(); }

    void send(const std::string& text);
    void closeInput();

    // Waits for an output line that matches, looking at the lines after the one the last
    // successful wait matched; false after `seconds` without one or at the end of the output.
    bool waitFor(const std::function<bool(const std::string&)>& matches,
                 double seconds = kGenerousSeconds);
    bool waitForLine(const std::string& exact, double seconds = kGenerousSeconds);
    bool waitForPrefix(const std::string& prefix, double seconds = kGenerousSeconds);

    // Closes standard input (unless closed), reads everything left and waits for the end:
    // the exit status, 128 + the signal for a program ended by a signal, -1 when it did not end
    // within `seconds` (it is then ended).
    int finish(double seconds = kGenerousSeconds);

    // Output lines so far (without "\n"), and what came on standard error.
    const std::vector<std::string>& lines() const { return out_->lines(); }
    const std::string& errorText() const { return err_; }
    bool contains(const std::string& line) const;

  private:
    // Reads what is there within `timeoutMs`; false once both streams have ended.
    bool readSome(int timeoutMs);

    Options options_;
    std::optional<platform::testing::ScratchFolder> home_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = -1;
    int in_ = -1, errFd_ = -1;
    std::unique_ptr<PipeLines> out_;
    std::string err_;
    size_t cursor_ = 0;
};

// A file in the temporary folder, named after `stem` and this process; removed when it goes.
class TemporaryFile {
  public:
    explicit TemporaryFile(const std::string& stem);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& path() const { return path_; }
    // Makes the file hold `content`; none removes it.
    void holds(const char* content) const;

  private:
    std::string path_;
};

}  // namespace platform::task::testing
