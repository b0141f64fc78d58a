#pragma once
// Runs the built console with pipes, as the host does: write command lines, wait (bounded) for
// output lines, close the input and collect the exit status.

#include <string>
#include <vector>

namespace sensorweave::testing {

class ConsoleProcess {
  public:
    // `simWorld` empty: no simulated radio. The system radio is looked for on the system bus of
    // `environment` ("DBUS_SYSTEM_BUS_ADDRESS=..."), never on the machine's own: without one,
    // there is no radio.
    explicit ConsoleProcess(const std::string& simWorld = "",
                            const std::vector<std::string>& environment = {});
    ~ConsoleProcess();

    void send(const std::string& text);
    // Reads until a line whose body (time stamp cut off) starts with `prefix`, looking at lines
    // from number `from` on; false after `seconds` without one.
    bool waitForLine(const std::string& prefix, double seconds = 60, size_t from = 0);
    // Closes standard input (unless closed), reads everything left and waits for the exit.
    int finish();

    // Line bodies seen so far (time stamp cut off, "\n" removed).
    const std::vector<std::string>& lines() const { return lines_; }
    const std::string& errorText() const { return err_; }

  private:
    bool readSome(int timeoutMs);
    void closeInput();

    int pid_ = -1;
    int in_ = -1, out_ = -1, errFd_ = -1;
    std::string pending_, err_;
    std::vector<std::string> lines_;
};

}  // namespace sensorweave::testing
