#include "platform/log/SystemLog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace platform {

namespace {
std::mutex logMutex;
std::string programName = "sensorweave";
}  // namespace

void setProgramName(const std::string& name) {
    std::lock_guard<std::mutex> lock(logMutex);
    programName = name;
}

void logToStderr(const std::string& message) {
    auto now = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&secs, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::lock_guard<std::mutex> lock(logMutex);
    std::fprintf(stderr, "%s.%03d %s[%d:%ld] %s\n", stamp, static_cast<int>(ms % 1000),
                 programName.c_str(), static_cast<int>(getpid()),
                 static_cast<long>(syscall(SYS_gettid)), message.c_str());
    std::fflush(stderr);
}

}  // namespace platform
