#include "platform/syslog/SysLog.h"

#include <syslog.h>

#include <cstdio>
#include <mutex>
#include <vector>

namespace platform::syslog {

namespace {
std::mutex observerMutex;
Observer observer;
}  // namespace

void vwrite(int priority, const char* format, va_list args) {
    Observer current;
    {
        std::lock_guard<std::mutex> lock(observerMutex);
        current = observer;
    }
    if (current) {
        va_list copy;
        va_copy(copy, args);
        int length = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        std::string text;
        if (length > 0) {
            std::vector<char> buffer(static_cast<size_t>(length) + 1);
            va_copy(copy, args);
            std::vsnprintf(buffer.data(), buffer.size(), format, copy);
            va_end(copy);
            text.assign(buffer.data(), static_cast<size_t>(length));
        }
        current(priority, text);
    }
    ::vsyslog(priority, format, args);
}

void write(int priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vwrite(priority, format, args);
    va_end(args);
}

void setObserver(Observer newObserver) {
    std::lock_guard<std::mutex> lock(observerMutex);
    observer = std::move(newObserver);
}

}  // namespace platform::syslog
