#include "VLConnector/firmware/VLHexParser.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "VLConnector/firmware/VLVBFirmware.h"

namespace {

bool isHex(const std::string& s) {
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return !s.empty();
}

unsigned hexValue(const std::string& s) {
    return static_cast<unsigned>(std::strtoul(s.c_str(), nullptr, 16));
}

// A data record: count, address and type, data of twice the count in characters, checksum.
// Lines that do not have that shape are not records.
std::optional<VLHexDataLine> recordFromLine(const std::string& line) {
    if (line.size() < 11 || line[0] != ':' || line.substr(7, 2) != "00")
        return std::nullopt;
    std::string count = line.substr(1, 2);
    if (!isHex(count) || !isHex(line.substr(3, 4)))
        return std::nullopt;
    VLHexDataLine record;
    record.setLengthFromString(count);
    size_t dataChars = static_cast<size_t>(record.length) * 2;
    if (line.size() < 9 + dataChars + 2)
        return std::nullopt;
    record.address = line.substr(3, 6);
    record.data = line.substr(9, dataChars);
    record.checksum = line.substr(line.size() - 2);
    return record;
}

}  // namespace

std::vector<uint8_t> VLHexDataLine::getBytes() const {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < data.size(); i += 2)
        out.push_back(static_cast<uint8_t>(hexValue(data.substr(i, 2))));
    return out;
}

uint16_t VLHexDataLine::addressAsNumber() const {
    return static_cast<uint16_t>(hexValue(address.substr(0, 4)));
}

std::string VLHexDataLine::lineAsString() const {
    char count[8];
    std::snprintf(count, sizeof count, "%02X", static_cast<unsigned>(length) & 0xFFu);
    std::string line = ":";
    line.append(count).append(address).append(data).append(checksum);
    return line;
}

void VLHexDataLine::setLengthFromString(const std::string& hex) {
    length = static_cast<int>(hexValue(hex));
}

bool VLHexParser::parseHexFile(const std::string& path) {
    auto lines = VLReadFirmwareTextLines(path);
    return parseHexLines(lines ? *lines : std::vector<std::string>{});
}

bool VLHexParser::parseHexLines(const std::vector<std::string>& lines) {
    programLines_.clear();
    baseAddress_ = 0;
    versionMajor_ = versionMinor_ = versionRevision_ = 0;
    bool sawVersion = false;
    std::vector<VLHexDataLine> records;
    for (const auto& line : lines) {
        if (line.empty())
            continue;
        if (line[0] == ':') {
            if (auto r = recordFromLine(line))
                records.push_back(*r);
        } else if (line[0] == ';' && line.size() >= 15) {
            baseAddress_ = static_cast<uint16_t>(hexValue(line.substr(3, 4)));
            versionMajor_ = static_cast<uint8_t>(hexValue(line.substr(9, 2)));
            versionMinor_ = static_cast<uint8_t>(hexValue(line.substr(11, 2)));
            versionRevision_ = static_cast<uint8_t>(hexValue(line.substr(13, 2)));
            sawVersion = true;
        }
    }
    for (size_t i = 0; i < records.size(); ++i) {
        VLHexDataLine& record = records[i];
        if (record.length % 2 != 0 && i + 1 < records.size()) {
            VLHexDataLine& next = records[i + 1];
            if (next.addressAsNumber() == record.addressAsNumber() + record.length) {
                // The merged record takes the next one's place and is examined again there.
                record.length += next.length;
                record.data += next.data;
                next = record;
                continue;
            }
        }
        if (record.length % 2 != 0) {
            record.data += "FF";
            record.length += 1;
        }
        if (record.length > 0)
            programLines_.push_back(record);
    }
    return sawVersion && !programLines_.empty();
}
