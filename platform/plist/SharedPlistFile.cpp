#include "platform/plist/SharedPlistFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "platform/runtime/Clock.h"
#include "platform/runtime/DispatchQueue.h"

namespace platform {

struct SharedPlistFile::State {
    std::string path;
    bool binary = false;
    FailureReport report;

    // The value held here and the changes not written yet, in the order they were made. Never
    // held while the file is read or written.
    mutable std::mutex mutex;
    PlistValue value;
    std::vector<Change> unwritten;
    // A write waiting for another program's save is tried again until then.
    bool retryScheduled = false;
    MonoTime retryUntil{};

    // One write of this program at a time, so that changes reach the file in the order they
    // were made. Held only while the file's own lock is free: it is never waited for long.
    std::mutex writeMutex;
};

namespace {

// How often a write waiting for another program's save asks for the file's lock again.
constexpr auto kSharedPlistRetryPause = std::chrono::milliseconds(10);

enum class SharedPlistWrite { Written, Busy, Failed };

// The queue on which writes waiting for another program's save are tried again.
const std::shared_ptr<DispatchQueue>& sharedPlistWriteQueue() {
    static const std::shared_ptr<DispatchQueue> queue =
        DispatchQueue::create("com.kestivo.shared-plist-files");
    return queue;
}

// Under the lock on "<path>.lock", when it is free now, writes what `update` makes of what the
// file holds. Without a lock file (a folder that takes none) it goes on unlocked, as the write
// there fails anyway.
SharedPlistWrite writeUnderFileLock(
    const std::string& path, bool binary,
    const std::function<PlistValue(std::optional<PlistValue> current)>& update) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    const int fd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool busy = errno == EWOULDBLOCK || errno == EINTR;
        ::close(fd);
        return busy ? SharedPlistWrite::Busy : SharedPlistWrite::Failed;
    }
    const bool written = update(PlistValue::readFile(path)).writeFile(path, binary);
    if (fd >= 0)
        ::close(fd);  // lets go of the lock
    return written ? SharedPlistWrite::Written : SharedPlistWrite::Failed;
}

// Writes the changes not written yet, once, without waiting for another program.
SharedPlistWrite writeUnwritten(SharedPlistFile::State& state) {
    std::lock_guard<std::mutex> writing(state.writeMutex);
    std::vector<SharedPlistFile::Change> changes;
    PlistValue whole;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.unwritten.empty())
            return SharedPlistWrite::Written;
        changes = state.unwritten;
        whole = state.value;
    }
    const SharedPlistWrite outcome =
        writeUnderFileLock(state.path, state.binary, [&](std::optional<PlistValue> current) {
            // Only this program's changes go over what another program may have saved; with
            // nothing readable there, all this program holds.
            if (!current || !current->isDict())
                return whole;
            for (const auto& change : changes)
                change(*current);
            return std::move(*current);
        });
    if (outcome == SharedPlistWrite::Written) {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.unwritten.erase(
            state.unwritten.begin(),
            state.unwritten.begin() + static_cast<std::ptrdiff_t>(changes.size()));
    }
    return outcome;
}

void reportUnwritten(const SharedPlistFile::State& state, SharedPlistWrite outcome) {
    if (!state.report)
        return;
    state.report(outcome == SharedPlistWrite::Busy
                     ? "another program held " + state.path + " for the whole wait"
                     : "could not write " + state.path);
}

void retrySharedPlistWrite(const std::shared_ptr<SharedPlistFile::State>& state);

void scheduleSharedPlistRetry(const std::shared_ptr<SharedPlistFile::State>& state) {
    std::weak_ptr<SharedPlistFile::State> weak = state;
    sharedPlistWriteQueue()->asyncAfter(kSharedPlistRetryPause, [weak] {
        if (auto alive = weak.lock())
            retrySharedPlistWrite(alive);
    });
}

// A write that waits for another program's save, tried again until the file holds every
// change, the wait is over, or the file cannot be written.
void retrySharedPlistWrite(const std::shared_ptr<SharedPlistFile::State>& state) {
    for (;;) {
        const SharedPlistWrite outcome = writeUnwritten(*state);
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->unwritten.empty()) {
                state->retryScheduled = false;
                return;
            }
            if (outcome == SharedPlistWrite::Written)
                continue;  // changes made meanwhile
            if (outcome == SharedPlistWrite::Busy && Clock::now() < state->retryUntil) {
                scheduleSharedPlistRetry(state);
                return;
            }
            // Kept for the next write, and for the save at the end.
            state->retryScheduled = false;
        }
        reportUnwritten(*state, outcome);
        return;
    }
}

}  // namespace

SharedPlistFile::SharedPlistFile(std::string path, bool binary, PlistValue initial,
                                 FailureReport failureReport)
    : state_(std::make_shared<State>()) {
    state_->path = std::move(path);
    state_->binary = binary;
    state_->report = std::move(failureReport);
    state_->value = std::move(initial);
}

SharedPlistFile::~SharedPlistFile() {
    if (hasUnwrittenChanges())
        save();
}

const std::string& SharedPlistFile::path() const {
    return state_->path;
}

std::mutex& SharedPlistFile::valueMutex() const {
    return state_->mutex;
}

const PlistValue& SharedPlistFile::heldValue() const {
    return state_->value;
}

PlistValue SharedPlistFile::value() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->value;
}

bool SharedPlistFile::hasUnwrittenChanges() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return !state_->unwritten.empty();
}

bool SharedPlistFile::change(const Change& change) {
    bool changed;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        changed = change(state_->value);
        if (state_->path.empty())
            return changed;
        if (changed)
            state_->unwritten.push_back(change);
        if (state_->unwritten.empty())
            return changed;
    }
    const SharedPlistWrite outcome = writeUnwritten(*state_);
    if (outcome == SharedPlistWrite::Busy) {
        // Another program is saving: the write waits for it on the write queue, not here.
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->retryUntil = Clock::now() + kLockWait;
        if (!state_->unwritten.empty() && !state_->retryScheduled) {
            state_->retryScheduled = true;
            scheduleSharedPlistRetry(state_);
        }
    } else if (outcome == SharedPlistWrite::Failed) {
        reportUnwritten(*state_, outcome);
    }
    return changed;
}

bool SharedPlistFile::save() {
    if (state_->path.empty())
        return false;
    // The end of a program may wait for another program's save; each try holds nothing that a
    // reader or a change here waits for.
    const auto giveUp = std::chrono::steady_clock::now() + kLockWait;
    for (;;) {
        const SharedPlistWrite outcome = writeUnwritten(*state_);
        if (outcome == SharedPlistWrite::Written) {
            if (!hasUnwrittenChanges())
                return true;
            continue;
        }
        if (outcome == SharedPlistWrite::Failed || std::chrono::steady_clock::now() >= giveUp) {
            reportUnwritten(*state_, outcome);
            return false;
        }
        std::this_thread::sleep_for(kSharedPlistRetryPause);
    }
}

}  // namespace platform
