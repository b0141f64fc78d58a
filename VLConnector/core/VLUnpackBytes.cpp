#include "VLConnector/core/VLUnpackBytes.h"

#include <bit>
#include <cstring>

namespace {

const char* const kTakeByte = "NSData+VLUnpackBytes unable to take a byte now - no bytes remain";
const char* const kUInt8 = "NSData+VLUnpackBytes: not enough bytes left to parse UInt8";
const char* const kUInt16 = "NSData+VLUnpackBytes: not enough bytes left to parse UInt16";
const char* const kUInt24 = "NSData+VLUnpackBytes: not enough bytes left to parse 24 bit";
const char* const kUInt32 = "NSData+VLUnpackBytes: not enough bytes left to parse UInt32";
const char* const kTakeN = "NSData+VLUnpackBytes: not enough bytes left to TakeNDataBytes";

void require(VLBytes data, uint64_t offset, uint64_t count, const char* name) {
    if (unpackBytesRemainingUsingOffsetVariable(data, offset) < count) {
        throw VLUnpackBytesException(name);
    }
}

uint32_t readLE(VLBytes data, uint64_t offset, unsigned count) {
    uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
        value |= uint32_t(data[offset + i]) << (8 * i);
    }
    return value;
}

std::string asciiUpToZero(VLBytes bytes) {
    const auto* begin = reinterpret_cast<const char*>(bytes.data());
    const auto* zero = static_cast<const char*>(std::memchr(begin, 0, bytes.size()));
    return std::string(begin, zero ? size_t(zero - begin) : bytes.size());
}

}  // namespace

uint64_t unpackBytesRemainingUsingOffsetVariable(VLBytes data, const uint64_t& offset) {
    return offset >= data.size() ? 0 : data.size() - offset;
}

uint8_t takeNextByteUsingOffsetVariable(VLBytes data, uint64_t& offset) {
    require(data, offset, 1, kTakeByte);
    return data[offset++];
}

uint8_t unpackUInt8UsingOffsetVariable(VLBytes data, uint64_t& offset) {
    require(data, offset, 1, kUInt8);
    return data[offset++];
}

uint16_t unpackUInt16UsingOffsetVariable(VLBytes data, uint64_t& offset) {
    require(data, offset, 2, kUInt16);
    auto value = uint16_t(readLE(data, offset, 2));
    offset += 2;
    return value;
}

uint32_t unpackUInt32From24BitUsingOffsetVariable(VLBytes data, uint64_t& offset) {
    require(data, offset, 3, kUInt24);
    auto value = readLE(data, offset, 3);
    offset += 3;
    return value;
}

uint32_t unpackUInt32UsingOffsetVariable(VLBytes data, uint64_t& offset) {
    require(data, offset, 4, kUInt32);
    auto value = readLE(data, offset, 4);
    offset += 4;
    return value;
}

float unpackFloatAsIEEE754UsingOffsetVariable(VLBytes data, uint64_t& offset) {
    // The bits are copied as they are, so subnormals, -0, infinities and NaN survive.
    return std::bit_cast<float>(unpackUInt32UsingOffsetVariable(data, offset));
}

std::vector<uint8_t> vlUnpackTakeNDataBytes(uint64_t n, VLBytes data, const uint64_t& offset) {
    require(data, offset, n, kTakeN);
    auto run = data.subspan(offset, n);
    return {run.begin(), run.end()};
}

std::vector<uint8_t> vlUnpackTakeRemainingDataUsingOffsetVariable(VLBytes data,
                                                                  const uint64_t& offset) {
    if (offset >= data.size())
        return {};
    auto run = data.subspan(offset);
    return {run.begin(), run.end()};
}

std::string vl_unpackASCIIStringFromNDataBytes(uint64_t n, VLBytes data, const uint64_t& offset) {
    require(data, offset, n, kTakeN);
    return asciiUpToZero(data.subspan(offset, n));
}

std::string vl_unpackASCIIStringFromRemainingDataUsingOffsetVariable(VLBytes data,
                                                                     const uint64_t& offset) {
    if (offset >= data.size())
        return {};
    return asciiUpToZero(data.subspan(offset));
}
