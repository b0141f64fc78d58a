#include "VLConnector/core/VLHexDump.h"

#include <cstdio>

#include "platform/log/SystemLog.h"

namespace {

void appendHex(std::string& out, uint8_t byte) {
    static const char digits[] = "0123456789ABCDEF";
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0xF]);
    out.push_back(' ');
}

}  // namespace

std::string hexDump(std::span<const uint8_t> data) {
    std::string out = "[";
    out.reserve(3 * data.size() + 2);
    for (uint8_t byte : data)
        appendHex(out, byte);
    if (out.back() == ' ')
        out.pop_back();
    out.push_back(']');
    return out;
}

void debugLogWithComment(std::optional<std::span<const uint8_t>> data, const std::string& comment) {
    static const std::string kRule = "-------------------------------------------------";
    platform::logToStderr(kRule);
    platform::logToStderr(" Data Trace: " + comment);
    if (data) {
        platform::logToStderr("    length: " + std::to_string(data->size()));
        for (size_t start = 0; start < data->size(); start += 16) {
            std::string line = " ";
            for (size_t i = start; i < data->size() && i < start + 16; ++i) {
                appendHex(line, (*data)[i]);
            }
            // The log call ends every line itself.
            platform::logToStderr(line + " ");
        }
    } else {
        platform::logToStderr("    nil");
    }
    platform::logToStderr(kRule);
}
