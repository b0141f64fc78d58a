#pragma once
// The program's entry: start-up, the commands given as arguments, the timer thread and the
// standard-input loop.

#include <istream>
#include <string>

#include "spokewire/Console.h"

namespace spokewire {

// Runs a shell command and returns what it printed ("ERROR" when it could not be started).
std::string exec(const std::string& command);

// Returns the exit code: 0 no stick or "-q", 1 end of input.
int runSpokewire(int argc, char** argv, std::istream& input, Console& console);

}  // namespace spokewire
