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

// While a sink is set, messages go to it instead of the system log, and the log counts as
// reachable (fuzz targets and benchmarks, which must neither flood the machine's log nor wait on
// it). Empty function: the system log again.
void setSink(Observer sink);

// Whether the system log takes messages now: its socket accepts a connection, as syslog(3)
// needs. When it does not, syslog(3) drops every message without a word.
bool reachable();
// The socket that reachable() tries; empty: the system's (/dev/log). For tests.
void setSocketPath(std::string path);

}  // namespace platform::syslog
