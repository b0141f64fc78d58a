#pragma once
// The console's process: creates the delegate, watches standard input and runs the main loop
// until the exit command or the end of input; its lines go to standard output.

#include <atomic>

namespace sensorweave {

class ConsoleProgram {
  public:
    // Exit code of a configuration error: SIM_WORLD names a world that cannot be read, or
    // ANT_NETWORK_KEY is not a key.
    static constexpr int kExitConfigurationError = 78;

    // Runs the whole program, reading commands from `inputFd` and writing its lines to
    // `outputFd` (the program's standard input and output); returns the exit code. On the
    // manual clock the thread that moves the clock serves the queues, and the program's thread
    // waits in its main loop.
    int run(int inputFd = 0, int outputFd = 1);

    // The main loop: serves main-queue work as soon as it is there and runs the timers as they
    // fall due, waiting on the main queue in between, until `stopped` is set (the setter wakes
    // the main run loop).
    static void runMainLoop(const std::atomic<bool>& stopped);
};

}  // namespace sensorweave
