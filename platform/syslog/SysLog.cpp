#include "platform/syslog/SysLog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform::syslog {

namespace {
std::mutex observerMutex;
Observer observer;
Observer sink;           // guarded by observerMutex
std::string socketPath;  // guarded by observerMutex

std::string formatted(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0)
        return {};
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    va_copy(copy, args);
    std::vsnprintf(buffer.data(), buffer.size(), format, copy);
    va_end(copy);
    return std::string(buffer.data(), static_cast<size_t>(length));
}

bool connects(const std::string& path, int type) {
    int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    int error = errno;
    ::close(fd);
    errno = error;
    return ok;
}

}  // namespace

void vwrite(int priority, const char* text, va_list args) {
    Observer currentObserver;
    Observer currentSink;
    {
        std::lock_guard<std::mutex> lock(observerMutex);
        currentObserver = observer;
        currentSink = sink;
    }
    if (currentObserver || currentSink) {
        std::string message = formatted(text, args);
        if (currentObserver)
            currentObserver(priority, message);
        if (currentSink) {
            currentSink(priority, message);
            return;
        }
    }
    ::vsyslog(priority, text, args);
}

void write(int priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vwrite(priority, format, args);
    va_end(args);
}

void setSink(Observer newSink) {
    std::lock_guard<std::mutex> lock(observerMutex);
    sink = std::move(newSink);
}

bool reachable() {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(observerMutex);
        if (sink)
            return true;
        path = socketPath.empty() ? "/dev/log" : socketPath;
    }
    // syslog(3) tries a datagram socket first and a stream socket when the type is wrong.
    if (connects(path, SOCK_DGRAM))
        return true;
    return errno == EPROTOTYPE && connects(path, SOCK_STREAM);
}

void setSocketPath(std::string path) {
    std::lock_guard<std::mutex> lock(observerMutex);
    socketPath = std::move(path);
}

void setObserver(Observer newObserver) {
    std::lock_guard<std::mutex> lock(observerMutex);
    observer = std::move(newObserver);
}

}  // namespace platform::syslog
