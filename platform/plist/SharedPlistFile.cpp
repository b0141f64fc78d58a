#include "platform/plist/SharedPlistFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace platform {

namespace {

// The lock on "<path>.lock" for as long as it lives; without a lock file (a folder that takes
// none) the update goes on unlocked, as the write there would fail anyway.
class FileLock {
  public:
    explicit FileLock(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ < 0)
            return;
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FileLock() {
        if (fd_ >= 0)
            ::close(fd_);  // lets go of the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    int fd_;
};

}  // namespace

std::optional<PlistValue> updateSharedPlistFile(
    const std::string& path, bool binary,
    const std::function<PlistValue(std::optional<PlistValue> current)>& update) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    FileLock lock(path + ".lock");
    PlistValue value = update(PlistValue::readFile(path));
    if (!value.writeFile(path, binary))
        return std::nullopt;
    return value;
}

}  // namespace platform
