#pragma once
// Child processes: start a program with arguments and wait for its end.

#include <string>
#include <vector>

namespace platform::task {

// Status a run reports when the program could not be started at all (as a shell does).
inline constexpr int kLaunchFailedStatus = 127;

// Starts `path` with `arguments` (argv[0] is `path`), in the caller's environment and with its
// standard streams, and waits until it ends. Returns its exit status; a child ended by a signal
// gives 128 + the signal number; kLaunchFailedStatus when it could not be started.
int run(const std::string& path, const std::vector<std::string>& arguments);
// The same, with the caller's descriptors `inherited` open in the program as they are here, so
// that what they hold (a lock, for one) is held for as long as the program lives, even when the
// caller ends first.
int run(const std::string& path, const std::vector<std::string>& arguments,
        const std::vector<int>& inherited);

}  // namespace platform::task
