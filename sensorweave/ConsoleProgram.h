#pragma once
// The console's process: creates the delegate, watches standard input and runs the main loop
// until the exit command or the end of input.

#include <atomic>

namespace sensorweave {

class ConsoleProgram {
  public:
    // Exit code of a configuration error: SIM_WORLD names a world that cannot be read, or
    // ANT_NETWORK_KEY is not a key.
    static constexpr int kExitConfigurationError = 78;

    // Runs the whole program on the real clock; returns the exit code.
    int run(int inputFd = 0);

    // The main loop: serves main-queue work as soon as it is there and runs the timers as they
    // fall due, waiting on the main queue in between, until `stopped` is set (the setter wakes
    // the main run loop).
    static void runMainLoop(const std::atomic<bool>& stopped);
};

}  // namespace sensorweave
