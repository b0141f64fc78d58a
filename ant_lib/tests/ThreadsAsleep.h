#pragma once
// Whether every other thread of this process is asleep (none running, waiting to run or busy in
// the kernel), read from /proc: tests that move a manual clock wait for this, so that each
// thread has reacted to what the last step brought before time moves on.
//
// The threads' files are read one after the other, so a single pass over them is no snapshot: a
// thread read as asleep may be woken by one read later, which then falls asleep before its own
// read. A look therefore takes two passes and also reads how often each thread was put on a
// processor and how long it ran: every thread asleep in both, none put on a processor nor run
// in between, means that all slept at once between the passes. (The run time counts too: a
// thread on its way into a wait is already marked asleep, and when the wait ends at once it
// runs on without being put on a processor anew; its run time grows when it leaves it.)
//
// A look is taken often (fuzz targets take several per input), so it costs a few system calls:
// the task folder stays open and is read again from its start, and each thread's files stay
// open and are read again at offset 0 until the thread is gone.

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

class ThreadStates {
  public:
    ThreadStates() : folder_(open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        known_.reserve(32);
    }
    // Leaves out the threads alive now other than `self` (see ignoreThoseAlive()).
    struct IgnoringThoseAlive {
        long self;
    };
    explicit ThreadStates(IgnoringThoseAlive alive) : ThreadStates() {
        ignoreThoseAlive(alive.self);
    }
    ~ThreadStates() {
        for (Known& known : known_)
            closeFiles(known);
        if (folder_ >= 0)
            close(folder_);
    }
    ThreadStates(const ThreadStates&) = delete;
    ThreadStates& operator=(const ThreadStates&) = delete;

    // Threads alive now other than `self` are not looked at from now on: a caller that makes
    // this at its start leaves out threads of the process that never touch what it waits for
    // (a fuzzing engine's own).
    void ignoreThoseAlive(long self) {
        forEachThread([&](long tid) {
            if (tid != self)
                ignored_.push_back(tid);
            return true;
        });
    }

    // False when a thread other than `self` (and `leftOut`, when given) ran or waited to run at
    // any moment of the look.
    bool othersAsleep(long self, long leftOut = 0) {
        if (folder_ < 0)
            return true;
        for (Known& known : known_)
            known.listed = false;
        // First pass: how often each was put on a processor, then whether it sleeps now.
        const bool firstAsleep = forEachThread([&](long tid) {
            if (tid == self || tid == leftOut || ignored(tid))
                return true;
            Known* known = find(tid);
            if (known == nullptr) {
                Known opened{tid};
                if (!openFiles(opened))
                    return true;  // gone: it does not run
                known_.push_back(opened);
                known = &known_.back();
            }
            known->listed = true;
            if (!readSwitches(*known)) {
                // The thread ended, or a new one has its number: look at the new one's files.
                closeFiles(*known);
                if (!openFiles(*known) || !readSwitches(*known)) {
                    known->listed = false;
                    return true;
                }
            }
            return !running(*known);
        });
        if (!firstAsleep)
            return false;
        forgetUnlisted();
        // Second pass: each still sleeps and was not put on a processor since the first.
        for (Known& known : known_) {
            const uint64_t switches = known.switches;
            const uint64_t ran = known.ranNs;
            if (running(known) || !readSwitches(known) || known.switches != switches ||
                known.ranNs != ran)
                return false;
        }
        return true;
    }

  private:
    struct Known {
        long tid;
        int stat = -1;
        int schedstat = -1;
        uint64_t switches = 0;
        uint64_t ranNs = 0;
        bool listed = true;
    };

    // Calls `visit` with each thread's number until it returns false; false then.
    template <typename Visit>
    bool forEachThread(Visit visit) {
        if (folder_ < 0 || lseek(folder_, 0, SEEK_SET) != 0)
            return true;
        alignas(8) char entries[4096];
        for (;;) {
            const long size = syscall(SYS_getdents64, folder_, entries, sizeof entries);
            if (size <= 0)
                return true;
            for (long at = 0; at < size;) {
                const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
                at += entry->d_reclen;
                const long tid = std::strtol(entry->d_name, nullptr, 10);
                if (tid > 0 && !visit(tid))
                    return false;
            }
        }
    }

    // Whether the thread runs or will run on its own: its stat file, "tid (name) S ...", has the
    // state after the last closing parenthesis. "R" runs or waits to run; "D" waits in the
    // kernel for something no thread of this process has to do (a page, the address space's
    // lock that the kernel's own threads take too), so it goes on by itself. A thread that is
    // gone does not run, but a look that meets one gone since the first pass is not sure of
    // the others.
    static bool running(const Known& known) {
        char line[512];
        const ssize_t n = pread(known.stat, line, sizeof line - 1, 0);
        if (n <= 0)
            return known.listed;
        line[n] = '\0';
        const char* paren = std::strrchr(line, ')');
        return paren != nullptr && paren[1] == ' ' && (paren[2] == 'R' || paren[2] == 'D');
    }

    // How long the thread ran and how often it was put on a processor: the first and the last
    // of the numbers of its schedstat file. A kernel without the file counts nothing (the two
    // passes still look twice).
    static bool readSwitches(Known& known) {
        if (known.schedstat < 0) {
            known.switches = known.ranNs = 0;
            return true;
        }
        char line[128];
        const ssize_t n = pread(known.schedstat, line, sizeof line - 1, 0);
        if (n <= 0)
            return false;
        line[n] = '\0';
        known.ranNs = std::strtoull(line, nullptr, 10);
        const char* last = std::strrchr(line, ' ');
        known.switches = last == nullptr ? 0 : std::strtoull(last + 1, nullptr, 10);
        return true;
    }

    bool ignored(long tid) const {
        return std::find(ignored_.begin(), ignored_.end(), tid) != ignored_.end();
    }

    Known* find(long tid) {
        for (Known& known : known_)
            if (known.tid == tid)
                return &known;
        return nullptr;
    }

    static bool openFiles(Known& known) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%ld/stat", known.tid);
        known.stat = open(path, O_RDONLY | O_CLOEXEC);
        if (known.stat < 0)
            return false;
        std::snprintf(path, sizeof path, "/proc/self/task/%ld/schedstat", known.tid);
        known.schedstat = open(path, O_RDONLY | O_CLOEXEC);
        return true;
    }

    static void closeFiles(Known& known) {
        if (known.stat >= 0)
            close(known.stat);
        if (known.schedstat >= 0)
            close(known.schedstat);
        known.stat = known.schedstat = -1;
    }

    // The files of threads that ended are closed.
    void forgetUnlisted() {
        for (size_t i = 0; i < known_.size();) {
            if (known_[i].listed) {
                ++i;
                continue;
            }
            closeFiles(known_[i]);
            known_[i] = known_.back();
            known_.pop_back();
        }
    }

    int folder_;
    std::vector<Known> known_;
    std::vector<long> ignored_;
};

// The calling thread's look at the others.
inline bool otherThreadsAsleep(long self) {
    thread_local ThreadStates states;
    return states.othersAsleep(self);
}
