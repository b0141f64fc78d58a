#pragma once
// Base types, profile entries and read results of the FIT decoder.

#include <bit>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::little,
              "the FIT decoder assumes a little-endian host");

// Result of one FitConvert_Read / FitDecoder::read call.
enum class FitConvertResult : uint8_t {
    Continue = 0,          // the buffer is used up; hand over more bytes
    MessageAvailable = 1,  // one decoded record is ready
    Error = 2,
    EndOfFile = 3,  // the file's CRC was correct
    ProtocolVersionNotSupported = 4,
    NotFitFile = 5,
};

// Base type bytes: the low five bits index the base type table, 0x80 marks multi-byte types
// whose bytes are swapped between byte orders.
inline constexpr uint8_t FIT_BASE_TYPE_ENDIAN_FLAG = 0x80;
inline constexpr uint8_t FIT_BASE_TYPE_NUM_MASK = 0x1F;
inline constexpr uint8_t FIT_BASE_TYPE_COUNT = 14;

inline constexpr uint8_t FIT_BASE_TYPE_ENUM = 0x00;
inline constexpr uint8_t FIT_BASE_TYPE_SINT8 = 0x01;
inline constexpr uint8_t FIT_BASE_TYPE_UINT8 = 0x02;
inline constexpr uint8_t FIT_BASE_TYPE_SINT16 = 0x83;
inline constexpr uint8_t FIT_BASE_TYPE_UINT16 = 0x84;
inline constexpr uint8_t FIT_BASE_TYPE_SINT32 = 0x85;
inline constexpr uint8_t FIT_BASE_TYPE_UINT32 = 0x86;
inline constexpr uint8_t FIT_BASE_TYPE_STRING = 0x07;
inline constexpr uint8_t FIT_BASE_TYPE_FLOAT32 = 0x88;
inline constexpr uint8_t FIT_BASE_TYPE_FLOAT64 = 0x89;
inline constexpr uint8_t FIT_BASE_TYPE_UINT8Z = 0x0A;
inline constexpr uint8_t FIT_BASE_TYPE_UINT16Z = 0x8B;
inline constexpr uint8_t FIT_BASE_TYPE_UINT32Z = 0x8C;
inline constexpr uint8_t FIT_BASE_TYPE_BYTE = 0x0D;

struct FitBaseTypeInfo {
    uint8_t size;
    uint64_t invalid;  // little-endian bytes of one element's invalid value
};

// Indexed by base type number.
inline constexpr FitBaseTypeInfo kFitBaseTypes[FIT_BASE_TYPE_COUNT] = {
    {1, 0xFF},                   // enum
    {1, 0x7F},                   // sint8
    {1, 0xFF},                   // uint8
    {2, 0x7FFF},                 // sint16
    {2, 0xFFFF},                 // uint16
    {4, 0x7FFFFFFF},             // sint32
    {4, 0xFFFFFFFF},             // uint32
    {1, 0x00},                   // string
    {4, 0x4F800000},             // float32: 2^32
    {8, 0x43F0000000000000ull},  // float64: 2^64
    {1, 0x00},                   // uint8z
    {2, 0x0000},                 // uint16z
    {4, 0x00000000},             // uint32z
    {1, 0xFF},                   // byte
};

// One field the decoder stores for a message: FIT field number, size in the record, base type.
struct FitFieldDef {
    uint8_t fieldNum;
    uint8_t size;
    uint8_t baseType;
};

// One message of the built-in profile. The record of a message is its fields in this order,
// without gaps.
struct FitMesgDef {
    uint16_t globalMesgNum;
    uint8_t numFields;
    const FitFieldDef* fields;
};

inline constexpr uint16_t FIT_MESG_NUM_INVALID = 0xFFFF;
inline constexpr uint8_t FIT_FIELD_NUM_INVALID = 0xFF;
inline constexpr uint8_t FIT_FIELD_NUM_TIMESTAMP = 253;
inline constexpr uint8_t FIT_FIELD_NUM_MESSAGE_INDEX = 254;
inline constexpr uint32_t FIT_DATE_TIME_INVALID = 0xFFFFFFFF;
inline constexpr uint8_t FIT_LOCAL_MESGS = 16;
// Largest number of stored fields in one local definition (session has 46 profile fields).
inline constexpr uint8_t FIT_MAX_STORED_FIELDS = 46;
// The message buffer: the largest record (session, 106 bytes) and the 14-byte file header fit.
inline constexpr uint8_t FIT_MESG_BUFFER_SIZE = 108;
inline constexpr uint8_t FIT_HEADER_SIZE = 14;
inline constexpr uint8_t FIT_MIN_HEADER_SIZE = 12;
inline constexpr uint8_t FIT_PROTOCOL_VERSION_MAJOR_MAX = 1;

// What a file header's first 12 bytes say of the file: NotFitFile without the ".FIT" mark,
// ProtocolVersionNotSupported for a protocol this decoder does not read, else Continue.
inline FitConvertResult Fit_CheckFileHeader(const uint8_t* header) {
    if (std::memcmp(header + 8, ".FIT", 4) != 0)
        return FitConvertResult::NotFitFile;
    if ((header[1] >> 4) > FIT_PROTOCOL_VERSION_MAJOR_MAX)
        return FitConvertResult::ProtocolVersionNotSupported;
    return FitConvertResult::Continue;
}
