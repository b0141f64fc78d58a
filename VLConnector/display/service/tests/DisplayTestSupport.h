#pragma once
// What the display service tests share besides the simulated display (sim/ble/SimDisplay):
// configurations of many empty pages, and what the application last heard of loading. (The
// user defaults they write, memory calculator types and the application's identity, go to the
// scratch home every test process has.)

#include <string>
#include <vector>

namespace displaytest {

// A configuration of `count` empty pages keyed p0, p1, ...
inline std::string emptyPages(int count) {
    std::string pages = R"({"pages": [)";
    for (int i = 0; i < count; ++i)
        pages += std::string(i ? "," : "") + R"({"key": "p)" + std::to_string(i) + R"("})";
    return pages + "]}";
}

// The last thing the application heard of loading ("start", "progress...", "finish" or a
// failure "fail ..."), past every other line of its log (pages, buttons, connection states,
// settings the display answered).
inline std::string lastLoading(const std::vector<std::string>& log) {
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
        if (*it == "start" || it->starts_with("progress") || *it == "finish" ||
            it->starts_with("fail "))
            return *it;
    }
    return "";
}

}  // namespace displaytest
