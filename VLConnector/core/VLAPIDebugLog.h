#pragma once
// The library's one debug log. Every class reports through VLAPIDebugLog (usually through the
// VL_DEBUG_LOG macro); the lines go to an installed debug delegate, or to standard error.

#include <any>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

// Mask of log contexts; all bits set at start. Context 1 is always written.
extern std::atomic<uint32_t> vl_global_debug_mask;

// Receives every log call unchanged when installed with VLDebugLogger::setDelegate.
class VLDebugLoggerDelegate {
  public:
    virtual ~VLDebugLoggerDelegate() = default;
    virtual void logVLConnectorAsync(bool async, int32_t level, int32_t flag, int32_t context,
                                     const char* file, const char* function, int32_t line,
                                     const std::any& tag, const std::string& message) = 0;
};

// Drops every message: fuzz runs and tests, where the log would only cost time.
class VLSilentDebugLogger : public VLDebugLoggerDelegate {
  public:
    void logVLConnectorAsync(bool, int32_t, int32_t, int32_t, const char*, const char*, int32_t,
                             const std::any&, const std::string&) override {}
};

class VLDebugLogger {
  public:
    // Not owned: the caller keeps the delegate alive until it sets another one (or nullptr).
    static void setDelegate(VLDebugLoggerDelegate* delegate);
    static VLDebugLoggerDelegate* delegate();
};

// No message: nothing. A context other than 1 sharing no bit with the mask: nothing.
// Otherwise to the delegate, or "[file:line] (thread) message" to standard error, where file
// is the last path component and thread the calling thread's sequence number (1 = main).
void VLAPIDebugLog(bool async, int32_t level, int32_t flag, int32_t context, const char* file,
                   const char* function, int32_t line, const std::any& tag,
                   const std::optional<std::string>& message);

// printf-style front end with the library's usual arguments (async, level 511, flag 32,
// context 1, no tag).
void VLAPIDebugLogFormat(const char* file, const char* function, int32_t line, const char* format,
                         ...) __attribute__((format(printf, 4, 5)));

// The sequence number of the calling thread as the log prints it (the main thread is 1).
long VLDebugLogThreadNumber();

// Writes the object's description when given and the context is 1 or shares a bit with the mask.
void WriteDebugLog(int32_t context, const std::optional<std::string>& description);

// VL_DEBUG_LOG("connected to %s", name.c_str());
#define VL_DEBUG_LOG(...) VLAPIDebugLogFormat(__FILE__, __func__, __LINE__, __VA_ARGS__)
