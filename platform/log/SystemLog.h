#pragma once
// The process's own diagnostic log on standard error, in the platform's form:
// "2026-12-12 09:30:01.123 program[pid:tid] message".

#include <string>

namespace platform {

void setProgramName(const std::string& name);
void logToStderr(const std::string& message);

}  // namespace platform
