#pragma once
// The program's entry: runs the bootstrapper on the main run loop until it ends the process.

#include "setupseed/Bootstrapper.h"

namespace setupseed {

// The configuration of the shipped program: the built-in root and download server, the
// system's Library directories and the user's own.
BootstrapConfig shippedConfig(int argc, char** argv);

// Runs the flow and returns the exit code.
int runApplication(BootstrapConfig config);

}  // namespace setupseed
