#include "platform/task/Task.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace platform::task {

int run(const std::string& path, const std::vector<std::string>& arguments) {
    return run(path, arguments, {});
}

int run(const std::string& path, const std::vector<std::string>& arguments,
        const std::vector<int>& inherited) {
    std::vector<std::string> storage;
    storage.reserve(arguments.size() + 1);
    storage.push_back(path);
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    for (auto& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    // A descriptor duplicated onto itself loses its close-on-exec flag in the child alone.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : inherited)
        posix_spawn_file_actions_adddup2(&actions, fd, fd);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return kLaunchFailedStatus;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return kLaunchFailedStatus;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return kLaunchFailedStatus;
}

}  // namespace platform::task
