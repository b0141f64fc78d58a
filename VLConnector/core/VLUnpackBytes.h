#pragma once
// Little-endian readers for every wire format of the library. Each reader takes the caller's
// offset, checks that enough bytes remain, reads at the offset and advances it by what it
// consumed (the n-byte take, the remaining-data take and the two ASCII readers leave it alone).
// A read past the end throws VLUnpackBytesException and leaves the offset unchanged.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// Thrown by the readers; name() is the exception's name ("NSData+VLUnpackBytes: not enough
// bytes left to parse UInt16" ...), reason() is empty, what() equals name().
class VLUnpackBytesException : public std::runtime_error {
  public:
    explicit VLUnpackBytesException(const std::string& name, std::string reason = {})
        : std::runtime_error(name), name_(name), reason_(std::move(reason)) {}
    const std::string& name() const { return name_; }
    const std::string& reason() const { return reason_; }

  private:
    std::string name_;
    std::string reason_;
};

using VLBytes = std::span<const uint8_t>;

// Length minus offset; 0 when the offset is at or past the end.
uint64_t unpackBytesRemainingUsingOffsetVariable(VLBytes data, const uint64_t& offset);
uint8_t takeNextByteUsingOffsetVariable(VLBytes data, uint64_t& offset);
uint8_t unpackUInt8UsingOffsetVariable(VLBytes data, uint64_t& offset);
uint16_t unpackUInt16UsingOffsetVariable(VLBytes data, uint64_t& offset);
uint32_t unpackUInt32From24BitUsingOffsetVariable(VLBytes data, uint64_t& offset);
uint32_t unpackUInt32UsingOffsetVariable(VLBytes data, uint64_t& offset);
// The IEEE-754 single-precision value of the next four bytes, bit for bit.
float unpackFloatAsIEEE754UsingOffsetVariable(VLBytes data, uint64_t& offset);
// The n bytes at the offset; the offset is not moved.
std::vector<uint8_t> vlUnpackTakeNDataBytes(uint64_t n, VLBytes data, const uint64_t& offset);
// The bytes from the offset to the end; the offset is not moved.
std::vector<uint8_t> vlUnpackTakeRemainingDataUsingOffsetVariable(VLBytes data,
                                                                  const uint64_t& offset);
// The n bytes at the offset as ASCII text ending at the first zero byte; offset not moved.
std::string vl_unpackASCIIStringFromNDataBytes(uint64_t n, VLBytes data, const uint64_t& offset);
// The remaining bytes as ASCII text ending at the first zero byte; offset not moved.
std::string vl_unpackASCIIStringFromRemainingDataUsingOffsetVariable(VLBytes data,
                                                                     const uint64_t& offset);

// The same readers over one buffer with an offset of their own, for decoders that walk a
// packet from front to back. The buffer must outlive the reader.
class VLByteReader {
  public:
    explicit VLByteReader(VLBytes data, uint64_t offset = 0) : data_(data), offset_(offset) {}

    VLBytes data() const { return data_; }
    uint64_t offset() const { return offset_; }
    void setOffset(uint64_t offset) { offset_ = offset; }
    uint64_t remaining() const { return unpackBytesRemainingUsingOffsetVariable(data_, offset_); }

    uint8_t takeNextByte() { return takeNextByteUsingOffsetVariable(data_, offset_); }
    uint8_t unpackUInt8() { return unpackUInt8UsingOffsetVariable(data_, offset_); }
    uint16_t unpackUInt16() { return unpackUInt16UsingOffsetVariable(data_, offset_); }
    uint32_t unpackUInt32From24Bit() {
        return unpackUInt32From24BitUsingOffsetVariable(data_, offset_);
    }
    uint32_t unpackUInt32() { return unpackUInt32UsingOffsetVariable(data_, offset_); }
    float unpackFloatAsIEEE754() { return unpackFloatAsIEEE754UsingOffsetVariable(data_, offset_); }
    std::vector<uint8_t> takeNDataBytes(uint64_t n) const {
        return vlUnpackTakeNDataBytes(n, data_, offset_);
    }
    std::vector<uint8_t> takeRemainingData() const {
        return vlUnpackTakeRemainingDataUsingOffsetVariable(data_, offset_);
    }
    std::string asciiStringFromNDataBytes(uint64_t n) const {
        return vl_unpackASCIIStringFromNDataBytes(n, data_, offset_);
    }
    std::string asciiStringFromRemainingData() const {
        return vl_unpackASCIIStringFromRemainingDataUsingOffsetVariable(data_, offset_);
    }

  private:
    VLBytes data_;
    uint64_t offset_;
};

// Little-endian values at a place the caller has already checked (a fixed-size ANT page, a
// record whose length was verified): no bounds check, no offset to move.
inline uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint16_t le16(VLBytes data, size_t at) {
    return le16(data.data() + at);
}
inline uint32_t le32(VLBytes data, size_t at) {
    return le32(data.data() + at);
}
