#include "setupseed/TemporaryFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/plist/UserDefaults.h"

namespace setupseed {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrefix = "setupseed.";
constexpr size_t kRandomLength = 6;  // mkdtemp's XXXXXX

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the folder at `path` (never through a symbolic link) and takes its lock without
// waiting; -1 when it is not a folder of ours or somebody holds it.
int lockFolder(const std::string& path) {
    struct stat before {};
    if (::lstat(path.c_str(), &before) != 0 || !S_ISDIR(before.st_mode) ||
        before.st_uid != ::geteuid()) {
        return -1;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !sameFile(before, opened) ||
        ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    // Locked: still the folder at that path? (Another run may have removed it meanwhile.)
    struct stat after {};
    if (::lstat(path.c_str(), &after) != 0 || !sameFile(after, opened)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::string TemporaryFolder::defaultRoot() {
    std::error_code ec;
    const char* tmp = std::getenv("TMPDIR");
    if (tmp && *tmp && fs::is_directory(tmp, ec))
        return tmp;
    if (fs::is_directory("/tmp", ec))
        return "/tmp";
    return platform::UserDefaults::homeDirectory();
}

std::unique_ptr<TemporaryFolder> TemporaryFolder::create(const std::string& root) {
    // A run that sweeps at this very moment may take a new folder for an abandoned one before it
    // is locked, and remove it; then a new one is made.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string pattern = root + "/" + kPrefix + std::string(kRandomLength, 'X');
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!::mkdtemp(buffer.data()))
            return nullptr;
        std::string path = buffer.data();
        int fd = lockFolder(path);
        if (fd >= 0)
            return std::unique_ptr<TemporaryFolder>(new TemporaryFolder(path, fd));
        ::rmdir(path.c_str());
    }
    return nullptr;
}

void TemporaryFolder::removeAbandoned(const std::string& root) {
    std::error_code ec;
    std::vector<std::string> candidates;
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        std::string name = entry.path().filename().string();
        if (name.size() == std::char_traits<char>::length(kPrefix) + kRandomLength &&
            name.rfind(kPrefix, 0) == 0) {
            candidates.push_back(entry.path().string());
        }
    }
    for (const auto& path : candidates) {
        int fd = lockFolder(path);
        if (fd < 0)
            continue;  // not ours, or a living run holds it
        fs::remove_all(path, ec);
        ::close(fd);
    }
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
    ::close(lockFd_);
}

}  // namespace setupseed
