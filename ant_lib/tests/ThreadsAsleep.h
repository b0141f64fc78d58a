#pragma once
// Whether every other thread of this process is asleep (none running or waiting to run), read
// from /proc: tests that move a manual clock wait for this, so that each thread has reacted to
// what the last step brought before time moves on.

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

inline bool otherThreadsAsleep(long self) {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return true;
    bool asleep = true;
    while (dirent* entry = readdir(tasks)) {
        const long tid = std::strtol(entry->d_name, nullptr, 10);
        if (tid <= 0 || tid == self)
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%ld/stat", tid);
        FILE* stat = std::fopen(path, "r");
        if (stat == nullptr)
            continue;
        char line[512] = {};
        const size_t n = std::fread(line, 1, sizeof line - 1, stat);
        std::fclose(stat);
        // "tid (name) S ...": the state follows the last closing parenthesis.
        const char* close = std::strrchr(line, ')');
        if (n > 0 && close != nullptr && close[1] == ' ' && close[2] == 'R') {
            asleep = false;
            break;
        }
    }
    closedir(tasks);
    return asleep;
}
