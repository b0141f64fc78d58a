#include "VLConnector/firmware/VLVBFirmware.h"
#include "VLConnector/core/VLAppendByte.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

namespace {

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::string::size_type start = 0;
    while (true) {
        auto pos = line.find(' ', start);
        out.push_back(line.substr(start, pos - start));
        if (pos == std::string::npos)
            break;
        start = pos + 1;
    }
    return out;
}

uint32_t hexNumber(const std::string& text) {
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}

bool isHexDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
    });
}

// A byte field: exactly two hexadecimal digits.
bool isHexByte(const std::string& field) {
    return field.size() == 2 && isHexDigits(field);
}

}  // namespace

std::optional<std::vector<std::string>> VLReadFirmwareTextLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    // Editors on some systems begin a text file with a UTF-8 byte order mark: no part of a line.
    static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(kByteOrderMark))
        text.erase(0, kByteOrderMark.size());
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            if (!line.empty())
                lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// ---- code block ----

bool VLVBCodeBlock::addByte(uint8_t byte) {
    if (!hasRemainingCapacity())
        return false;
    code_.push_back(byte);
    return true;
}

int VLVBCodeBlock::copyBytes(int count, std::vector<uint8_t>& intoData) {
    int n = std::min(count, remainingBytes());
    if (n <= 0)
        return 0;
    intoData.insert(intoData.end(), code_.begin() + codeIndex_, code_.begin() + codeIndex_ + n);
    codeIndex_ += n;
    return n;
}

int VLVBCodeBlock::copyBytes(int count, uint8_t* intoBuffer) {
    int n = std::min(count, remainingBytes());
    if (n <= 0 || !intoBuffer)
        return 0;
    std::copy(code_.begin() + codeIndex_, code_.begin() + codeIndex_ + n, intoBuffer);
    codeIndex_ += n;
    return n;
}

int VLVBCodeBlock::encodeStartPacket(std::vector<uint8_t>& packet) {
    packet.push_back(0x04);
    appendUInt32(packet, ulStartAddress_);
    bStartSent_ = true;
    return 5;
}

int VLVBCodeBlock::encodeEndPacket(std::vector<uint8_t>& packet) {
    packet.push_back(0x06);
    appendUInt16(packet, static_cast<uint16_t>(length()));
    bEndSent_ = true;
    return 3;
}

void VLVBCodeBlock::resetCodePointer() {
    codeIndex_ = 0;
    bStartSent_ = false;
    bEndSent_ = false;
}

// ---- image ----

bool VLVBFirmware::loadFromFile(const std::string& path) {
    codeBlocks_.clear();
    currentCodeBlock_.reset();
    usChecksumA_ = usChecksumB_ = usChecksumA_Full_ = usChecksumB_Full_ = usChecksumIVT_ = 0;
    usSizeA_ = usSizeB_ = 0;
    loadError_.reset();
    auto lines = VLReadFirmwareTextLines(path);
    if (!lines) {
        loadError_ = "The firmware image file " + path + " cannot be read.";
        return false;
    }
    return loadFromLineArray(*lines);
}

bool VLVBFirmware::loadFromLineArray(const std::vector<std::string>& lines) {
    loadError_.reset();
    if (lines.empty()) {
        loadError_ = "The firmware image has no lines.";
        return false;
    }
    size_t number = 0;
    for (const auto& line : lines) {
        ++number;
        if (line.empty())
            continue;
        if (!parseLine(line)) {
            // Nothing half-read stays: an image that failed to load is empty.
            std::string reason = loadError_.value_or("it cannot be read");
            *this = VLVBFirmware{};
            loadError_ = "Firmware image line " + std::to_string(number) + ": " + reason;
            return false;
        }
    }
    // An address with no code after it is no block: nothing of it goes to the device.
    std::erase_if(codeBlocks_, [](const auto& block) { return block->length() == 0; });
    currentCodeBlock_ = codeBlocks_.empty() ? nullptr : codeBlocks_.back();
    if (codeBlocks_.empty()) {
        // A download cut after its header, a text that is no image: nothing to send.
        *this = VLVBFirmware{};
        loadError_ = "The firmware image holds no code.";
        return false;
    }
    return true;
}

bool VLVBFirmware::parseLine(const std::string& line) {
    switch (line[0]) {
        case ';':
            return line.rfind("; v:", 0) == 0 ? parseVersion(line) : parseChecksum(line);
        case 'q':
            return true;
        case '@':
            return parseAddress(line);
        default:
            return parseCode(line);
    }
}

void VLVBFirmware::startBlock(uint32_t address) {
    currentCodeBlock_ = VLVBCodeBlock::initWithAddress(address);
    codeBlocks_.push_back(currentCodeBlock_);
}

bool VLVBFirmware::parseAddress(const std::string& line) {
    std::string digits = line.substr(1);
    while (!digits.empty() && std::isspace(static_cast<unsigned char>(digits.back())))
        digits.pop_back();
    // A 32-bit address in hexadecimal; anything else would place the code at a guessed address.
    if (!isHexDigits(digits) || digits.size() > 8) {
        loadError_ = "the address \"" + digits + "\" is not a hexadecimal address.";
        return false;
    }
    startBlock(hexNumber(digits));
    return true;
}

bool VLVBFirmware::parseCode(const std::string& line) {
    auto all = fields(line);
    // The whole line is checked first: a bad field leaves the line's bytes unread. Every field
    // is one byte of two hexadecimal digits; one of another length, skipped, would move every
    // later byte to another address. Runs of spaces (a space at the end) make no field.
    for (const auto& field : all) {
        if (!field.empty() && !isHexByte(field)) {
            loadError_ = "the code field \"" + field + "\" is not a hexadecimal byte.";
            return false;
        }
    }
    for (const auto& field : all) {
        if (field.empty())
            continue;
        if (!currentCodeBlock_ || !currentCodeBlock_->hasRemainingCapacity())
            startBlock(currentCodeBlock_
                           ? currentCodeBlock_->ulStartAddress() + VLVBCodeBlock::kCapacity
                           : VLVBCodeBlock::kCapacity);
        currentCodeBlock_->addByte(byteFromHex(field));
    }
    return true;
}

bool VLVBFirmware::parseChecksum(const std::string& line) {
    auto f = fields(line);
    // Malformed comment lines, also those whose value is not hexadecimal, are skipped.
    if (f.size() < 4 || !isHexByte(f[2]) || !isHexByte(f[3]))
        return true;
    uint16_t value = static_cast<uint16_t>(byteFromHex(f[2]) | (byteFromHex(f[3]) << 8));
    auto size = [&](bool strict) -> std::optional<uint16_t> {
        if (f.size() < 6)
            return std::nullopt;
        if (strict && (f[4].size() != 2 || f[5].size() != 2))
            return std::nullopt;
        if (!isHexDigits(f[4]) || !isHexDigits(f[5]))
            return std::nullopt;
        return static_cast<uint16_t>(byteFromHex(f[4]) | (byteFromHex(f[5]) << 8));
    };
    const std::string& key = f[1];
    if (key == "a:") {
        usChecksumA_ = value;
        if (auto s = size(true))
            usSizeA_ = *s;
    } else if (key == "b:") {
        usChecksumB_ = value;
        if (auto s = size(true))
            usSizeB_ = *s;
    } else if (key == "i:") {
        usChecksumIVT_ = value;
    } else if (key == "a_enc:") {
        usChecksumA_Encrypted_ = value;
        isEncyrpted_ = true;
    } else if (key == "b_enc:") {
        usChecksumB_Encrypted_ = value;
        isEncyrpted_ = true;
    } else if (key == "a_full:") {
        usChecksumA_Full_ = value;
        if (auto s = size(false))
            usSizeA_Full_ = *s;
    } else if (key == "b_full:") {
        usChecksumB_Full_ = value;
        if (auto s = size(false))
            usSizeB_Full_ = *s;
    }
    return true;
}

bool VLVBFirmware::parseVersion(const std::string& line) {
    auto f = fields(line);
    if (f.size() < 3)
        return true;
    std::vector<std::string> parts;
    std::stringstream in(f[2]);
    std::string part;
    while (std::getline(in, part, '.'))
        parts.push_back(part);
    if (parts.size() < 4)
        return true;
    auto dec = [](const std::string& s) {
        return static_cast<uint8_t>(std::strtol(s.c_str(), nullptr, 10));
    };
    ucVersionVendor_ = dec(parts[0]);
    ucVersionMajor_ = dec(parts[1]);
    ucVersionMinor_ = dec(parts[2]);
    ucVersionBuild_ = dec(parts[3]);
    return true;
}

uint8_t VLVBFirmware::byteFromHex(const std::string& text) {
    return static_cast<uint8_t>(hexNumber(text));
}

int VLVBFirmware::codeSize() const {
    int total = 0;
    for (const auto& b : codeBlocks_)
        total += b->length();
    return total;
}

uint32_t VLVBFirmware::ulBaseAddress() const {
    return codeBlocks_.empty() ? 0 : codeBlocks_.front()->ulStartAddress();
}

std::optional<VLVBFirmwareInfo> VLVBFirmware::firmwareInfo() const {
    uint32_t base = ulBaseAddress();
    if (base == 0)
        return std::nullopt;
    VLVBFirmwareInfo info(base == 0x4400 ? 'a' : base == 0xA200 ? 'b' : 'e');
    info.ucMajor = ucVersionMajor_;
    info.ucMinor = ucVersionMinor_;
    info.ucBuild = ucVersionBuild_;
    return info;
}

bool VLVBFirmware::resetCodePointer() {
    if (codeBlocks_.empty())
        return false;
    for (const auto& b : codeBlocks_)
        b->resetCodePointer();
    currentCodeBlock_ = codeBlocks_.front();
    blockIndex_ = 0;
    ucSequence_ = 0;
    bEndTransferSent_ = false;
    return true;
}

uint8_t VLVBFirmware::encodeDataPacket(std::vector<uint8_t>& packet) {
    // Without code there is no transfer: not even its end.
    if (codeSize() == 0 || !currentCodeBlock_)
        return 0;
    auto& block = *currentCodeBlock_;
    if (block.hasRemainingBytes()) {
        if (!block.bStartSent()) {
            block.encodeStartPacket(packet);
            ucSequence_ = 0;
            return 0x04;
        }
        packet.push_back(0x05);
        packet.push_back(ucSequence_);
        block.copyBytes(18, packet);
        ++ucSequence_;
        return 0x05;
    }
    if (block.length() > 0 && !block.bEndSent()) {
        block.encodeEndPacket(packet);
        return 0x06;
    }
    while (blockIndex_ + 1 < codeBlockCount()) {
        ++blockIndex_;
        currentCodeBlock_ = codeBlocks_[static_cast<size_t>(blockIndex_)];
        if (currentCodeBlock_->length() == 0)
            continue;
        ucSequence_ = 0;
        currentCodeBlock_->encodeStartPacket(packet);
        return 0x04;
    }
    if (!bEndTransferSent_) {
        bool full = bootloadCommandVersion_ < 2;
        packet.push_back(0x07);
        appendUInt16(packet, full ? usChecksumA_Full_ : usChecksumA_);
        appendUInt16(packet, full ? usChecksumB_Full_ : usChecksumB_);
        appendUInt16(packet, usChecksumIVT_);
        appendUInt16(packet, full ? usSizeA_Full_ : usSizeA_);
        appendUInt16(packet, full ? usSizeB_Full_ : usSizeB_);
        bEndTransferSent_ = true;
        return 0x07;
    }
    return 0;
}

// ---- package ----

std::optional<std::string> VLVBFirmwarePackage::parseFilename(const std::string& line) {
    auto colon = line.find(':');
    if (colon == std::string::npos || line.find(':', colon + 1) != std::string::npos)
        return std::nullopt;
    std::string name = line.substr(colon + 1);
    auto first = name.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string{};
    auto last = name.find_last_not_of(" \t\r\n");
    return name.substr(first, last - first + 1);
}

bool VLVBFirmwarePackage::loadFromFile(const std::string& path) {
    firmwareA = firmwareB = firmwareAEncyrpted = firmwareBEncyrpted = nullptr;
    loadErrors.clear();
    auto lines = VLReadFirmwareTextLines(path);
    if (!lines)
        return true;
    static const char* kNames[] = {"firmwareA", "firmwareB", "firmwareA_Encyrpted",
                                   "firmwareB_Encyrpted"};
    std::vector<std::string> sections[4];
    int current = -1;
    for (const auto& line : *lines) {
        if (line.rfind("; file:", 0) == 0) {
            if (auto name = parseFilename(line))
                for (int i = 0; i < 4; ++i)
                    if (*name == kNames[i])
                        current = i;
            continue;
        }
        if (current >= 0)
            sections[current].push_back(line);
    }
    std::shared_ptr<VLVBFirmware>* slots[] = {&firmwareA, &firmwareB, &firmwareAEncyrpted,
                                              &firmwareBEncyrpted};
    for (int i = 0; i < 4; ++i) {
        if (sections[i].empty())
            continue;
        auto image = std::make_shared<VLVBFirmware>();
        // A section that does not load is no image: the package lacks it.
        if (image->loadFromLineArray(sections[i]))
            *slots[i] = image;
        else
            loadErrors.push_back(std::string(kNames[i]) + ": " + image->loadError().value_or(""));
    }
    return true;
}
