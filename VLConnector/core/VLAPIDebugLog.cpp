#include "VLConnector/core/VLAPIDebugLog.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/log/SystemLog.h"

std::atomic<uint32_t> vl_global_debug_mask{0xFFFFFFFFu};

namespace {

std::atomic<VLDebugLoggerDelegate*> gDelegate{nullptr};
std::atomic<long> gNextThreadNumber{1};

// Runs during static initialisation, on the main thread, so that it is number 1.
const long gMainThreadNumber = VLDebugLogThreadNumber();

bool contextEnabled(int32_t context) {
    return context == 1 || (uint32_t(context) & vl_global_debug_mask.load()) != 0;
}

const char* lastPathComponent(const char* file) {
    if (!file)
        return "";
    const char* last = file;
    for (const char* p = file; *p; ++p) {
        if (*p == '/' && p[1] != '\0')
            last = p + 1;
    }
    return last;
}

}  // namespace

long VLDebugLogThreadNumber() {
    thread_local const long number = gNextThreadNumber.fetch_add(1);
    return number;
}

void VLDebugLogger::setDelegate(VLDebugLoggerDelegate* delegate) {
    gDelegate.store(delegate);
}

VLDebugLoggerDelegate* VLDebugLogger::delegate() {
    return gDelegate.load();
}

void VLAPIDebugLog(bool async, int32_t level, int32_t flag, int32_t context, const char* file,
                   const char* function, int32_t line, const std::any& tag,
                   const std::optional<std::string>& message) {
    (void)gMainThreadNumber;
    if (!message)
        return;
    if (!contextEnabled(context))
        return;
    if (auto* delegate = gDelegate.load()) {
        delegate->logVLConnectorAsync(async, level, flag, context, file, function, line, tag,
                                      *message);
        return;
    }
    std::string name = lastPathComponent(file);
    if (!name.empty() && name.back() == '/')
        name.pop_back();
    char head[64];
    std::snprintf(head, sizeof head, ":%d] (%ld) ", int(line), VLDebugLogThreadNumber());
    platform::logToStderr("[" + name + head + *message);
}

void VLAPIDebugLogFormat(const char* file, const char* function, int32_t line, const char* format,
                         ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message;
    if (length > 0) {
        std::vector<char> buffer(size_t(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        message.assign(buffer.data(), size_t(length));
    }
    va_end(args);
    VLAPIDebugLog(true, 511, 32, 1, file, function, line, std::any{}, message);
}

void WriteDebugLog(int32_t context, const std::optional<std::string>& description) {
    if (!description || !contextEnabled(context))
        return;
    platform::logToStderr(*description);
}
