#include "setupseed/TemporaryFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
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

constexpr const char* kMarkHeader = "setupseed download folder\n";
constexpr size_t kLargestMark = 1 << 20;

bool plainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name != TemporaryFolder::kMarkName &&
           name.find_first_of(std::string("/\n\0", 3)) == std::string::npos;
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The names the folder's mark lists; nothing when the folder carries no mark of ours.
std::optional<std::set<std::string>> markedNames(int folderFd) {
    int fd = ::openat(folderFd, TemporaryFolder::kMarkName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    std::string text;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        info.st_size >= 0 && static_cast<size_t>(info.st_size) <= kLargestMark) {
        text.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::read(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        text.resize(done);
    }
    ::close(fd);
    if (text.rfind(kMarkHeader, 0) != 0)
        return std::nullopt;
    std::set<std::string> names;
    size_t at = std::char_traits<char>::length(kMarkHeader);
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            break;  // a line cut short by a killed run: its file was never made
        names.insert(text.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

// Removes the locked folder `folderFd` at `path` when it is private to this user, carries the
// mark and holds nothing but regular files that the mark lists; otherwise leaves it whole.
void removeIfMarked(int folderFd, const std::string& path) {
    struct stat info {};
    if (::fstat(folderFd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 07777) != 0700) {
        return;
    }
    auto names = markedNames(folderFd);
    if (!names)
        return;
    std::vector<std::string> entries;
    int listFd = ::dup(folderFd);
    if (listFd < 0)
        return;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    bool ours = true;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." || name == TemporaryFolder::kMarkName)
            continue;
        struct stat file {};
        if (!names->count(name) ||
            ::fstatat(folderFd, name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(file.st_mode)) {
            ours = false;
            break;
        }
        entries.push_back(name);
    }
    ::closedir(dir);
    if (!ours)
        return;
    for (const auto& name : entries)
        ::unlinkat(folderFd, name.c_str(), 0);
    ::unlinkat(folderFd, TemporaryFolder::kMarkName, 0);
    // Fails, and leaves the folder, when anything came in meanwhile.
    ::rmdir(path.c_str());
}

}  // namespace

std::optional<std::string> TemporaryFolder::rootAmong(const std::vector<std::string>& candidates,
                                                      const std::string& home) {
    struct stat homeInfo {};
    const bool haveHome = !home.empty() && ::stat(home.c_str(), &homeInfo) == 0;
    for (const auto& candidate : candidates) {
        struct stat info {};
        if (candidate.empty() || ::stat(candidate.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            continue;
        // The sweep of abandoned folders runs in the root: the home folder never is one.
        if (haveHome && sameFile(info, homeInfo))
            continue;
        return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> TemporaryFolder::defaultRoot() {
    const char* tmp = std::getenv("TMPDIR");
    return rootAmong({tmp ? tmp : "", "/tmp"}, platform::UserDefaults::homeDirectory());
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
        if (fd < 0) {
            ::rmdir(path.c_str());
            continue;
        }
        int mark = -1;
        if (::fchmod(fd, 0700) == 0) {
            mark = ::openat(fd, kMarkName,
                            O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        }
        if (mark >= 0 && writeAll(mark, kMarkHeader))
            return std::unique_ptr<TemporaryFolder>(new TemporaryFolder(path, fd, mark));
        if (mark >= 0) {
            ::close(mark);
            ::unlinkat(fd, kMarkName, 0);
        }
        ::rmdir(path.c_str());
        ::close(fd);
        return nullptr;
    }
    return nullptr;
}

bool TemporaryFolder::claim(const std::string& name) {
    return plainName(name) && writeAll(markFd_, name + "\n");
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
        removeIfMarked(fd, path);
        ::close(fd);
    }
}

TemporaryFolder::~TemporaryFolder() {
    ::close(markFd_);
    removeIfMarked(lockFd_, path_);
    ::close(lockFd_);
}

}  // namespace setupseed
