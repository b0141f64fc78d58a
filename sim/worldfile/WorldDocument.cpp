#include "sim/worldfile/WorldDocument.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

namespace sim::worldfile {

namespace {

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

std::string tooLarge() {
    return "it holds more than " + std::to_string(kMaxWorldFileBytes >> 20) +
           " MiB, the most a world file may hold";
}

// The whole file, or none with `why` set. A file that grows while it is read is read no further
// than the limit.
std::optional<std::string> readWithin(const std::string& path, std::string& why) {
    // Not blocking: opening a FIFO would otherwise wait for a writer.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    if (S_ISDIR(info.st_mode)) {
        why = std::strerror(EISDIR);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        why = "it is not a regular file";
        return std::nullopt;
    }
    if (static_cast<std::uintmax_t>(info.st_size) > kMaxWorldFileBytes) {
        why = tooLarge();
        return std::nullopt;
    }
    std::string text;
    char chunk[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            why = std::strerror(errno);
            return std::nullopt;
        }
        if (got == 0)
            return text;
        if (text.size() + static_cast<size_t>(got) > kMaxWorldFileBytes) {
            why = tooLarge();
            return std::nullopt;
        }
        text.append(chunk, static_cast<size_t>(got));
    }
}

}  // namespace

std::optional<nlohmann::json> readWorldDocument(const std::string& path, std::string* error) {
    const std::string file = "world file \"" + path + "\"";
    std::string why;
    auto text = readWithin(path, why);
    if (!text) {
        if (error)
            *error = "cannot read " + file + ": " + why;
        return std::nullopt;
    }
    try {
        return nlohmann::json::parse(*text);
    } catch (const nlohmann::json::exception& e) {  // a syntax error, or a number out of range
        if (error)
            *error = file + " is not valid JSON: " + e.what();
        return std::nullopt;
    }
}

}  // namespace sim::worldfile
