#pragma once
// The console program run in this process on a thread of its own, held as its host holds it:
// command lines written to a pipe it reads as its standard input, its lines read from a pipe it
// writes as its standard output. For the manual clock: the console's queues run on the thread
// that moves the clock (the caller's), so that what it does, and the order of its lines, is the
// same on every run. The process's connector and radio are the console's, as set up before.
//
// Every wait is bounded in real time; a console that does not come up or does not end within it
// leaves a thread that nothing could end, and the process stops with a message.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/task/PipeLines.h"

namespace sensorweave::testing {

class PipedConsole {
  public:
    // Starts the program and returns once its main loop waits.
    PipedConsole();
    // A console still running is ended as a host ends it: its input is closed.
    ~PipedConsole();
    PipedConsole(const PipedConsole&) = delete;
    PipedConsole& operator=(const PipedConsole&) = delete;

    // Its run has not returned.
    bool running() const;
    // Its exit code, once its run has returned.
    std::optional<int> exitCode() const;

    // Writes `text` to the console's input and runs what falls due now on the clock until the
    // console has read all of it, and done what it read; once the console stops (an exit
    // command), until its run has returned. False when it did not read it all within the bound.
    bool send(const std::string& text);
    // The same from a thread other than the clock's, whose own thread keeps the clock running
    // meanwhile: waits only until the console has read it all.
    bool sendFromAnotherThread(const std::string& text);
    // Runs what falls due now on the clock; when that stops the console, waits for its end.
    void runUntilIdle();
    // Ends the console as a host does: closes its input, runs the clock until the console has
    // taken the end, and waits for its run to return. Its exit code.
    std::optional<int> closeInput();

    // The lines the console wrote since the last call (time stamps cut off), whole and in order:
    // every line written before the call is among them.
    std::vector<std::string> newLines();

  private:
    // Writes all of `text` to the console's input.
    bool write(const std::string& text);
    bool awaitRead(bool runClock);
    size_t unread() const;
    // After the console's main loop was woken: waits for its run to return (true), or for its
    // loop to wait again.
    bool awaitEnd();
    void readOutput();

    int inRead_ = -1, inWrite_ = -1, outWrite_ = -1;
    std::optional<platform::task::PipeLines> output_;
    size_t taken_ = 0;
    std::thread program_, reader_;
    mutable std::mutex mutex_;  // output_, and the program's end
    std::condition_variable ended_;
    std::optional<int> exitCode_;
    bool joined_ = false;
};

}  // namespace sensorweave::testing
