#include "platform/plist/SharedPlistFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

namespace platform {

namespace {

// How long a save waits for another program's save: one takes milliseconds, so a lock held
// longer belongs to a program stopped in the middle of its save.
constexpr auto kLockWait = std::chrono::seconds(2);
constexpr auto kLockRetryPause = std::chrono::milliseconds(5);

// The lock on "<path>.lock" for as long as it lives; without a lock file (a folder that takes
// none) the update goes on unlocked, as the write there would fail anyway.
class FileLock {
  public:
    explicit FileLock(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ < 0)
            return;
        // flock offers no timed wait: it is asked again, briefly, until the wait is over.
        const auto giveUp = std::chrono::steady_clock::now() + kLockWait;
        for (;;) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
                return;
            if ((errno != EWOULDBLOCK && errno != EINTR) ||
                std::chrono::steady_clock::now() >= giveUp) {
                taken_ = false;
                return;
            }
            std::this_thread::sleep_for(kLockRetryPause);
        }
    }
    ~FileLock() {
        if (fd_ >= 0)
            ::close(fd_);  // lets go of the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // False when another program held the lock for the whole wait.
    bool taken() const { return taken_; }

  private:
    int fd_;
    bool taken_ = true;
};

}  // namespace

std::optional<PlistValue> updateSharedPlistFile(
    const std::string& path, bool binary,
    const std::function<PlistValue(std::optional<PlistValue> current)>& update) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    FileLock lock(path + ".lock");
    if (!lock.taken())
        return std::nullopt;
    PlistValue value = update(PlistValue::readFile(path));
    if (!value.writeFile(path, binary))
        return std::nullopt;
    return value;
}

}  // namespace platform
