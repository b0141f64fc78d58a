#include "platform/plist/UserDefaults.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace platform {

namespace {
std::mutex standardMutex;
std::string standardDomain = "sensorweave";
bool standardInMemory = false;
std::unique_ptr<UserDefaults> standardStore;

// Has a file's bytes, or a folder's entries, on the disk; false when it could not.
bool syncToDisk(const std::string& path, bool folder) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Gives `from` the name `to` unless a file has that name already: another program may have made
// it since the caller looked, and what it holds is never replaced. 0, or the error (EEXIST when
// the name was taken).
int renameWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without that rename: a link fails the same way on a taken name.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}
}  // namespace

UserDefaults& UserDefaults::standard() {
    std::lock_guard<std::mutex> lock(standardMutex);
    if (!standardStore)
        standardStore = standardInMemory ? UserDefaults::inMemory()
                                         : std::make_unique<UserDefaults>(standardDomain);
    return *standardStore;
}

void UserDefaults::setStandardInMemory() {
    std::lock_guard<std::mutex> lock(standardMutex);
    standardInMemory = true;
    standardStore = UserDefaults::inMemory();
}

std::unique_ptr<UserDefaults> UserDefaults::inMemory() {
    return std::unique_ptr<UserDefaults>(new UserDefaults());
}

void UserDefaults::setStandardDomain(const std::string& domain) {
    std::lock_guard<std::mutex> lock(standardMutex);
    standardDomain = domain;
    standardStore.reset();
}

UserDefaults::UserDefaults(std::string domain)
    : path_(preferencesDirectory() + "/" + domain + ".plist") {}

std::string UserDefaults::homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/tmp";
}

std::string UserDefaults::libraryDirectory() {
    return homeDirectory() + "/Library";
}

namespace {
// The XDG base directory rule: an unset, empty or relative value means the default below home.
std::string baseDirectory(const char* variable, const char* defaultBelowHome) {
    const char* value = std::getenv(variable);
    const std::string base = value && value[0] == '/'
                                 ? std::string(value)
                                 : UserDefaults::homeDirectory() + "/" + defaultBelowHome;
    return base + "/" + UserDefaults::kSystemFolder;
}
}  // namespace

std::string UserDefaults::preferencesDirectory() {
    return baseDirectory("XDG_CONFIG_HOME", ".config");
}

std::string UserDefaults::dataDirectory() {
    return baseDirectory("XDG_DATA_HOME", ".local/share");
}

std::string UserDefaults::stateDirectory() {
    return baseDirectory("XDG_STATE_HOME", ".local/state");
}

bool UserDefaults::copyFileWhole(const std::string& from, const std::string& to) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(fs::path(to).parent_path(), ec);
    // A name of this program's own: "<to>.tmp" is where a program saving `to` writes it.
    const std::string temporary = to + ".copy-" + std::to_string(::getpid()) + ".tmp";
    // On the disk before it has its name: whoever removes `from` next must not lose it.
    if (!fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, ec) ||
        !syncToDisk(temporary, false) || renameWithoutReplacing(temporary, to) != 0) {
        fs::remove(temporary, ec);
        return false;
    }
    syncToDisk(fs::path(to).parent_path().string(), true);
    return true;
}

bool UserDefaults::moveEarlierFile(const std::string& from, const std::string& to) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(fs::path(to).parent_path(), ec);
    const int failure = renameWithoutReplacing(from, to);
    if (failure == 0) {
        syncToDisk(fs::path(to).parent_path().string(), true);
        return true;
    }
    if (failure != EXDEV)
        return false;
    // Another file system: the original goes only once the copy is whole.
    if (!copyFileWhole(from, to))
        return false;
    fs::remove(from, ec);
    return true;
}

SharedPlistFile& UserDefaults::file() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_ && path_.empty()) {
        file_ =
            std::make_unique<SharedPlistFile>(std::string(), true, PlistValue(PlistValue::Dict{}));
    } else if (!file_) {
        auto stored = PlistValue::readFile(path_);
        file_ = std::make_unique<SharedPlistFile>(
            path_, true,
            stored && stored->dict() ? std::move(*stored) : PlistValue(PlistValue::Dict{}));
    }
    return *file_;
}

PlistValue UserDefaults::object(const std::string& key) const {
    return file().read([&](const PlistValue& values) { return values[key]; });
}

void UserDefaults::setObject(const std::string& key, PlistValue value) {
    file().change([key, value = std::move(value)](PlistValue& values) {
        if (!values.dict())
            values = PlistValue(PlistValue::Dict{});
        if (value.isNull())
            values.dict()->erase(key);
        else
            values.dict()->insert_or_assign(key, value);
        return true;
    });
}

void UserDefaults::removeObject(const std::string& key) {
    setObject(key, PlistValue());
}

bool UserDefaults::synchronize() {
    return file().save();
}

}  // namespace platform
