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

// The character count of a record of `count` data bytes: ":", count, address, type, data and
// checksum.
size_t recordLength(unsigned count) {
    return 1 + 2 + 4 + 2 + 2 * static_cast<size_t>(count) + 2;
}

// A record line: count, address and type, data of twice the count in characters, checksum,
// every field hexadecimal. A data record (type 00) is returned; a sound record of another type
// gives none. A line that is no sound record is refused with the reason in `error`: skipped,
// its bytes would be missing from the program.
std::optional<VLHexDataLine> recordFromLine(const std::string& line, std::string& error) {
    if (line.size() < recordLength(0) || !isHex(line.substr(1))) {
        error = "the record \"" + line + "\" is not a record of hexadecimal fields.";
        return std::nullopt;
    }
    VLHexDataLine record;
    record.setLengthFromString(line.substr(1, 2));
    if (line.size() != recordLength(static_cast<unsigned>(record.length))) {
        error = "the record \"" + line + "\" does not hold the " + std::to_string(record.length) +
                " bytes its count says.";
        return std::nullopt;
    }
    if (line.substr(7, 2) != "00")
        return std::nullopt;
    size_t dataChars = static_cast<size_t>(record.length) * 2;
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
    if (!lines) {
        *this = VLHexParser{};
        loadError_ = "The hex file " + path + " cannot be read.";
        return false;
    }
    return parseHexLines(*lines);
}

bool VLHexParser::parseHexLines(const std::vector<std::string>& lines) {
    programLines_.clear();
    baseAddress_ = 0;
    versionMajor_ = versionMinor_ = versionRevision_ = 0;
    loadError_.reset();
    bool sawVersion = false;
    std::vector<VLHexDataLine> records;
    size_t number = 0;
    for (const auto& line : lines) {
        ++number;
        if (line.empty())
            continue;
        if (line[0] == ':') {
            std::string error;
            auto end = line.find_last_not_of(" \t");
            if (auto r = recordFromLine(line.substr(0, end + 1), error)) {
                records.push_back(*r);
            } else if (!error.empty()) {
                *this = VLHexParser{};
                loadError_ = "Hex file line " + std::to_string(number) + ": " + error;
                return false;
            }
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
    if (!sawVersion)
        loadError_ = "The hex file has no version line.";
    else if (programLines_.empty())
        loadError_ = "The hex file holds no data.";
    return !loadError_;
}
