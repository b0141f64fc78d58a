// sensorweave: the sensor console. Numbered commands on standard input, one line per event on
// standard output.

#include <csignal>

#include "platform/log/SystemLog.h"
#include "sensorweave/ConsoleProgram.h"

int main() {
    // A host that goes away must not kill us in the middle of a write.
    std::signal(SIGPIPE, SIG_IGN);
    platform::setProgramName("sensorweave");
    return sensorweave::ConsoleProgram().run(0);
}
