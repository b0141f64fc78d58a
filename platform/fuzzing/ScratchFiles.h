#pragma once
// A private scratch folder for a fuzz target whose entry point reads files: the input is written
// to a file there and the program's own loader reads it back. The folder is made once per process
// (under $TMPDIR or /tmp) and removed when the process ends normally.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace platform::fuzzing {

// The folder; made on first use.
const std::string& scratchFolder();
// Writes the bytes to `name` (a path relative to the folder; its folders are made) and returns
// the whole path.
std::string writeScratchFile(const std::string& name, std::span<const uint8_t> bytes);
// Empties the folder (keeps the folder itself).
void clearScratchFolder();
// Makes the folder the process's home (HOME names it, XDG_CONFIG_HOME, XDG_DATA_HOME and
// XDG_STATE_HOME are unset), for a target
// whose code writes settings files, Library or Documents below the home.
void useScratchFolderAsHome();

}  // namespace platform::fuzzing
