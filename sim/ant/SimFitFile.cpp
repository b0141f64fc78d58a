#include "sim/ant/SimFitFile.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace simant::fit {

namespace {
constexpr size_t kHeaderSize = 14;
constexpr uint8_t kProtocolVersion = 0x10;  // 1.0
constexpr uint16_t kProfileVersion = 2100;

void putLittle(std::vector<uint8_t>& out, uint64_t value, size_t size) {
    for (size_t i = 0; i < size; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
}  // namespace

uint16_t crc16(const uint8_t* data, size_t size, uint16_t crc) {
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

std::vector<uint8_t> wholeFile(const std::vector<uint8_t>& body) {
    std::vector<uint8_t> file;
    file.push_back(static_cast<uint8_t>(kHeaderSize));
    file.push_back(kProtocolVersion);
    putLittle(file, kProfileVersion, 2);
    putLittle(file, body.size(), 4);
    for (char c : {'.', 'F', 'I', 'T'})
        file.push_back(static_cast<uint8_t>(c));
    putLittle(file, crc16(file.data(), file.size()), 2);
    file.insert(file.end(), body.begin(), body.end());
    putLittle(file, crc16(file.data(), file.size()), 2);
    return file;
}

std::optional<std::vector<uint8_t>> bodyOf(const std::vector<uint8_t>& file) {
    if (file.size() < 12 || file[0] < 12 || std::memcmp(&file[8], ".FIT", 4) != 0)
        return std::nullopt;
    const size_t headerSize = file[0];
    const size_t dataSize = static_cast<size_t>(file[4]) | static_cast<size_t>(file[5]) << 8 |
                            static_cast<size_t>(file[6]) << 16 | static_cast<size_t>(file[7]) << 24;
    if (file.size() <= headerSize)
        return std::vector<uint8_t>{};
    const size_t end = std::min(file.size(), headerSize + dataSize);
    return std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(headerSize),
                                file.begin() + static_cast<std::ptrdiff_t>(end));
}

MessageKind::MessageKind(uint8_t localType, uint16_t global, bool bigEndian,
                         std::vector<Field> fields)
    : localType_(localType), global_(global), bigEndian_(bigEndian), fields_(std::move(fields)) {}

std::vector<uint8_t> MessageKind::definition() const {
    std::vector<uint8_t> out = {static_cast<uint8_t>(0x40 | localType_), 0,
                                static_cast<uint8_t>(bigEndian_ ? 1 : 0)};
    if (bigEndian_) {
        out.push_back(static_cast<uint8_t>(global_ >> 8));
        out.push_back(static_cast<uint8_t>(global_));
    } else {
        putLittle(out, global_, 2);
    }
    out.push_back(static_cast<uint8_t>(fields_.size()));
    for (const Field& f : fields_)
        out.insert(out.end(), {f.number, f.size, f.baseType});
    return out;
}

std::vector<uint8_t> MessageKind::data(const std::vector<uint64_t>& values) const {
    std::vector<uint8_t> out = {localType_};
    for (size_t i = 0; i < fields_.size(); ++i) {
        const Field& f = fields_[i];
        const uint64_t value = i < values.size() ? values[i] : 0;
        // Only numbers of several bytes (base type flagged 0x80) follow the byte order.
        if (bigEndian_ && (f.baseType & 0x80))
            for (size_t b = f.size; b-- > 0;)
                out.push_back(static_cast<uint8_t>(value >> (8 * b)));
        else
            putLittle(out, value, f.size);
    }
    return out;
}

size_t MessageKind::dataSize() const {
    size_t size = 1;
    for (const Field& f : fields_)
        size += f.size;
    return size;
}

}  // namespace simant::fit
