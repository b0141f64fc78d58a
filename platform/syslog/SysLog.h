#pragma once
// The system log (syslog(3)). The process keeps the system's default identity and facility.

#include <cstdarg>
#include <functional>
#include <string>

namespace platform::syslog {

// Formats with printf rules and hands the text to vsyslog with the given priority (LOG_ERR...).
void vwrite(int priority, const char* format, va_list args);
void write(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Tests watch what reaches the log: while an observer is set it receives every message
// (priority and formatted text) in addition to the system log. Empty function: none.
using Observer = std::function<void(int priority, const std::string& message)>;
void setObserver(Observer observer);

}  // namespace platform::syslog
