#pragma once
// A small FIT writer for tests and benchmarks: file header with its CRC, definition and data
// messages, compressed-timestamp messages and the file CRC, byte by byte.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "fit/FitCRC.h"

namespace fittest {

using Bytes = std::vector<uint8_t>;

// FIT base types by the short names the tests write their definitions with.
inline constexpr uint8_t kEnum = 0x00, kU8 = 0x02, kS16 = 0x83, kU16 = 0x84, kS32 = 0x85,
                         kU32 = 0x86, kU32Z = 0x8C, kString = 0x07, kByte = 0x0D;

// Little-endian (or big-endian) field bytes, appended in order.
class Fields {
  public:
    explicit Fields(bool bigEndian = false) : bigEndian_(bigEndian) {}
    Fields& u8(uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    Fields& u16(uint16_t v) { return put(v, 2); }
    Fields& u32(uint32_t v) { return put(v, 4); }
    Fields& raw(std::initializer_list<uint8_t> v) {
        bytes_.insert(bytes_.end(), v);
        return *this;
    }
    Fields& raw(const Bytes& v) {
        bytes_.insert(bytes_.end(), v.begin(), v.end());
        return *this;
    }
    Fields& text(const std::string& s, size_t size) {
        for (size_t i = 0; i < size; ++i)
            bytes_.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
        return *this;
    }
    const Bytes& bytes() const { return bytes_; }

  private:
    Fields& put(uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            bytes_.push_back(static_cast<uint8_t>(v >> (8 * (bigEndian_ ? n - 1 - i : i))));
        return *this;
    }
    bool bigEndian_;
    Bytes bytes_;
};

struct FieldDef {
    uint8_t num;
    uint8_t size;
    uint8_t baseType;
};

class Writer {
  public:
    Writer& definition(uint8_t local, uint16_t global, std::initializer_list<FieldDef> fields,
                       bool bigEndian = false) {
        return definition(local, global, std::vector<FieldDef>(fields), bigEndian);
    }
    Writer& definition(uint8_t local, uint16_t global, const std::vector<FieldDef>& fields,
                       bool bigEndian = false) {
        body_.push_back(static_cast<uint8_t>(0x40 | (local & 0x0F)));
        body_.push_back(0);
        body_.push_back(bigEndian ? 1 : 0);
        if (bigEndian) {
            body_.push_back(static_cast<uint8_t>(global >> 8));
            body_.push_back(static_cast<uint8_t>(global));
        } else {
            body_.push_back(static_cast<uint8_t>(global));
            body_.push_back(static_cast<uint8_t>(global >> 8));
        }
        body_.push_back(static_cast<uint8_t>(fields.size()));
        for (const FieldDef& f : fields) {
            body_.push_back(f.num);
            body_.push_back(f.size);
            body_.push_back(f.baseType);
        }
        return *this;
    }
    Writer& data(uint8_t local, const Fields& fields) {
        body_.push_back(local & 0x0F);
        body_.insert(body_.end(), fields.bytes().begin(), fields.bytes().end());
        return *this;
    }
    Writer& compressed(uint8_t local, uint8_t timeOffset, const Fields& fields) {
        body_.push_back(static_cast<uint8_t>(0x80 | (local & 0x03) << 5 | (timeOffset & 0x1F)));
        body_.insert(body_.end(), fields.bytes().begin(), fields.bytes().end());
        return *this;
    }
    Writer& raw(std::initializer_list<uint8_t> bytes) {
        body_.insert(body_.end(), bytes);
        return *this;
    }
    const Bytes& body() const { return body_; }

    // The whole file: header (14 bytes with its CRC, or 12 without), the messages, the file CRC.
    Bytes file(uint8_t headerSize = 14, uint8_t protocolVersion = 0x10) const {
        Bytes out;
        out.push_back(headerSize);
        out.push_back(protocolVersion);
        out.push_back(0x08);  // profile version 20.08, little-endian
        out.push_back(0x08);
        const auto size = static_cast<uint32_t>(body_.size());
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(size >> (8 * i)));
        for (char c : std::string(".FIT"))
            out.push_back(static_cast<uint8_t>(c));
        if (headerSize >= 14) {
            const uint16_t headerCrc = FitCRC_Calc16(out.data(), out.size());
            out.push_back(static_cast<uint8_t>(headerCrc));
            out.push_back(static_cast<uint8_t>(headerCrc >> 8));
            out.resize(headerSize, 0);
        }
        out.insert(out.end(), body_.begin(), body_.end());
        const uint16_t crc = FitCRC_Calc16(out.data(), out.size());
        out.push_back(static_cast<uint8_t>(crc));
        out.push_back(static_cast<uint8_t>(crc >> 8));
        return out;
    }

  private:
    Bytes body_;
};

// Files stored back to back.
inline Bytes chained(std::initializer_list<Bytes> files) {
    Bytes out;
    for (const Bytes& file : files)
        out.insert(out.end(), file.begin(), file.end());
    return out;
}

// Appends n record messages of local type 0 (defined first) with the usual activity fields.
inline void appendRecords(Writer& w, uint32_t n, uint32_t firstTimestamp) {
    w.definition(0, 20,
                 {{253, 4, 0x86},
                  {0, 4, 0x85},
                  {1, 4, 0x85},
                  {5, 4, 0x86},
                  {2, 2, 0x84},
                  {6, 2, 0x84},
                  {7, 2, 0x84},
                  {3, 1, 0x02},
                  {4, 1, 0x02}});
    for (uint32_t i = 0; i < n; ++i) {
        w.data(0, Fields()
                      .u32(firstTimestamp + i)
                      .u32(0x20000000 + i)
                      .u32(0x10000000 - i)
                      .u32(i * 450)
                      .u16(static_cast<uint16_t>(2500 + i % 100))
                      .u16(static_cast<uint16_t>(4500 + i % 50))
                      .u16(static_cast<uint16_t>(200 + i % 30))
                      .u8(static_cast<uint8_t>(120 + i % 40))
                      .u8(static_cast<uint8_t>(85 + i % 10)));
    }
}

}  // namespace fittest
