#pragma once
// The yardstick of the FIT decoder, for its tests and its benchmark: the plainest whole-file
// decoder that gives the same records and the same end as FitDecoder::read run over one buffer
// (every read handed the same bytes again until a result other than a message). One CRC pass
// over the file with byte tables, eight bytes a step, then a walk over its messages:
// definitions become lists of fixed-size field copies, and each data message is its profile's
// invalid record with those copies made. It shares nothing with the decoder but the profile
// table.

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "fit/FitProfile.h"
#include "fit/FitTypes.h"

namespace fittest {

class ReferenceDecoder {
  public:
    // Calls sink(globalMesgNum, record, offset) for each decoded data message in file order
    // (offset: of the byte after the message's last stored field, where the decoder reports
    // it), and answers the result the decoder ends with: EndOfFile, Error, NotFitFile,
    // ProtocolVersionNotSupported, or Continue when the bytes run out before the file's end.
    // Files stored back to back are decoded one after the other, each on its own; the result
    // is the last one's.
    template <class Sink>
    FitConvertResult decode(std::span<const uint8_t> input, Sink&& sink) {
        uint64_t start = 0;
        for (;;) {
            uint64_t length = 0;
            const FitConvertResult r = decodeOne(
                input.subspan(start),
                [&](uint16_t number, const uint8_t* record, uint64_t offset) {
                    sink(number, record, start + offset);
                },
                length);
            start += length;
            if (r != FitConvertResult::EndOfFile || start == input.size())
                return r;
        }
    }

  private:
    // One file at the start of the bytes; length: the file's, when it ends correctly.
    template <class Sink>
    FitConvertResult decodeOne(std::span<const uint8_t> file, Sink&& sink, uint64_t& length) {
        locals_ = {};
        timestamp_ = 0;
        lastTimeOffset_ = 0;
        const uint8_t* bytes = file.data();
        const uint64_t size = file.size();
        if (size == 0)
            return FitConvertResult::Continue;
        const uint8_t headerSize = bytes[0];
        if (headerSize < FIT_MIN_HEADER_SIZE)
            return FitConvertResult::Error;
        if (size < headerSize)
            return FitConvertResult::Continue;
        if (std::memcmp(bytes + 8, ".FIT", 4) != 0)
            return FitConvertResult::NotFitFile;
        if ((bytes[1] >> 4) > FIT_PROTOCOL_VERSION_MAJOR_MAX)
            return FitConvertResult::ProtocolVersionNotSupported;
        const uint64_t dataEnd = headerSize + static_cast<uint64_t>(le32(bytes + 4));
        // Messages are read up to the file's CRC, or up to the last byte of a cut file.
        const uint64_t limit = dataEnd < size ? dataEnd : size;
        // A message cut by the limit: the decoder meets the first CRC byte inside it (an error)
        // or runs out of bytes first.
        const FitConvertResult ranOut =
            size > dataEnd ? FitConvertResult::Error : FitConvertResult::Continue;

        uint64_t pos = headerSize;
        while (pos < limit) {
            const uint8_t header = bytes[pos];
            if ((header & 0xC0) == 0x40) {
                const uint64_t end = define(bytes, pos, limit);
                if (end == 0)
                    return ranOut;
                pos = end;
                continue;
            }
            bool compressed = header & 0x80;
            uint8_t localType = header & 0x0F;
            if (compressed) {
                const uint8_t timeOffset = header & 0x1F;
                timestamp_ += static_cast<uint32_t>((timeOffset - lastTimeOffset_) & 0x1F);
                lastTimeOffset_ = timeOffset;
                localType = (header >> 5) & 0x03;
            }
            const Local& local = locals_[localType];
            if (!local.defined)
                return FitConvertResult::Error;
            const uint64_t start = pos + 1;
            const uint64_t end = start + local.dataSize;
            if (local.profile >= 0 && local.numStored > 0) {
                const Profile& profile = profiles().entries[local.profile];
                // The whole buffer: a copy of fixed size is a few moves, one of the record's
                // size a slow string move.
                record_ = profile.invalid;
                if (compressed && profile.timestampOffset != 0xFF)
                    std::memcpy(record_.data() + profile.timestampOffset, &timestamp_, 4);
                for (uint8_t i = 0; i < local.numStored; ++i) {
                    const Field& field = local.fields[i];
                    if (start + field.mesgOffset + field.size > limit)
                        return ranOut;
                    uint8_t* value = record_.data() + field.recordOffset;
                    copy(value, bytes + start + field.mesgOffset, field.size);
                    if (local.needsFinish && !finish(field, local.bigEndian, value))
                        return FitConvertResult::Error;
                }
                const Field& last = local.fields[local.numStored - 1];
                sink(profile.globalMesgNum, static_cast<const uint8_t*>(record_.data()),
                     start + last.mesgOffset + last.size);
            }
            if (end > limit)
                return ranOut;
            // Any message's own timestamp is the base of the compressed ones after it.
            if (local.timeField >= 0) {
                const uint8_t* t = bytes + start + local.timeField;
                const uint32_t value = local.timeSwapped ? be32(t) : le32(t);
                if (value != FIT_DATE_TIME_INVALID) {
                    timestamp_ = value;
                    lastTimeOffset_ = value & 0x1F;
                }
            }
            pos = end;
        }
        if (pos < dataEnd || size < dataEnd + 2)
            return FitConvertResult::Continue;
        length = dataEnd + 2;
        return crc(bytes, dataEnd + 2) == 0 ? FitConvertResult::EndOfFile : FitConvertResult::Error;
    }

    struct alignas(8) Field {  // eight bytes: a shift, not a multiply, indexes them
        uint16_t mesgOffset;  // up to 254 fields of 255 bytes before it
        uint8_t recordOffset;
        uint8_t size;
        uint8_t baseType;
    };
    struct Local {
        bool defined = false;
        bool bigEndian = false;
        bool needsFinish = false;  // a field to swap or a text to check
        int profile = -1;
        int timeField = -1;  // offset of the timestamp (field 253) in the data message
        bool timeSwapped = false;
        unsigned dataSize = 0;
        uint8_t numStored = 0;
        std::array<Field, FIT_MAX_STORED_FIELDS> fields;
    };
    struct Profile {
        uint16_t globalMesgNum = 0;
        uint8_t timestampOffset = 0xFF;
        std::array<uint8_t, FIT_MESG_BUFFER_SIZE> invalid{};
    };
    struct Profiles {
        std::array<Profile, FIT_PROFILE_MESGS> entries;
        // crcTables[k][n]: the CRC of byte n followed by k zero bytes.
        std::array<std::array<uint16_t, 256>, 8> crcTables;
    };

    static uint32_t le32(const uint8_t* p) {
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    }
    static uint32_t be32(const uint8_t* p) {
        return static_cast<uint32_t>(p[3]) | static_cast<uint32_t>(p[2]) << 8 |
               static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[0]) << 24;
    }

    static const Profiles& profiles() {
        static const Profiles table = [] {
            Profiles t{};
            for (int i = 0; i < FIT_PROFILE_MESGS; ++i) {
                const FitMesgDef& def = kFitProfile[i];
                Profile& p = t.entries[i];
                p.globalMesgNum = def.globalMesgNum;
                unsigned offset = 0;
                for (uint8_t f = 0; f < def.numFields; ++f) {
                    const FitFieldDef& field = def.fields[f];
                    const FitBaseTypeInfo& type =
                        kFitBaseTypes[field.baseType & FIT_BASE_TYPE_NUM_MASK];
                    for (unsigned b = 0; b < field.size; ++b)
                        p.invalid[offset + b] =
                            static_cast<uint8_t>(type.invalid >> (8 * (b % type.size)));
                    if (field.fieldNum == FIT_FIELD_NUM_TIMESTAMP && p.timestampOffset == 0xFF)
                        p.timestampOffset = static_cast<uint8_t>(offset);
                    offset += field.size;
                }
            }
            for (unsigned n = 0; n < 256; ++n) {
                uint16_t c = static_cast<uint16_t>(n);
                for (int bit = 0; bit < 8; ++bit)
                    c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001)
                                : static_cast<uint16_t>(c >> 1);
                t.crcTables[0][n] = c;
            }
            for (unsigned k = 1; k < 8; ++k) {
                for (unsigned n = 0; n < 256; ++n) {
                    const uint16_t c = t.crcTables[k - 1][n];
                    t.crcTables[k][n] = static_cast<uint16_t>((c >> 8) ^ t.crcTables[0][c & 0xFF]);
                }
            }
            return t;
        }();
        return table;
    }

    static uint16_t crc(const uint8_t* bytes, uint64_t size) {
        const auto& t = profiles().crcTables;
        uint16_t c = 0;
        uint64_t i = 0;
        for (; i + 8 <= size; i += 8) {
            const uint8_t* b = bytes + i;
            c = static_cast<uint16_t>(t[7][(b[0] ^ c) & 0xFF] ^ t[6][b[1] ^ (c >> 8)] ^ t[5][b[2]] ^
                                      t[4][b[3]] ^ t[3][b[4]] ^ t[2][b[5]] ^ t[1][b[6]] ^
                                      t[0][b[7]]);
        }
        for (; i < size; ++i)
            c = static_cast<uint16_t>((c >> 8) ^ t[0][(c ^ bytes[i]) & 0xFF]);
        return c;
    }

    // Reads the definition at pos; answers the position after it, 0 when it runs past the
    // limit.
    uint64_t define(const uint8_t* bytes, uint64_t pos, uint64_t limit) {
        Local& local = locals_[bytes[pos] & 0x0F];
        local = Local{};
        if (pos + 6 > limit)
            return 0;
        local.bigEndian = bytes[pos + 2] & 1;
        const uint16_t global = local.bigEndian
                                    ? static_cast<uint16_t>(bytes[pos + 3] << 8 | bytes[pos + 4])
                                    : static_cast<uint16_t>(bytes[pos + 4] << 8 | bytes[pos + 3]);
        local.profile = Fit_GetProfileIndex(global);
        const uint8_t count = bytes[pos + 5];
        pos += 6;
        unsigned dataSize = 0;
        for (uint8_t i = 0; i < count; ++i, pos += 3) {
            if (pos >= limit)
                return 0;
            const uint8_t fieldNum = bytes[pos];
            const FitFieldDef* match = nullptr;
            unsigned recordOffset = 0;
            if (local.profile >= 0) {
                const FitMesgDef& def = kFitProfile[local.profile];
                for (uint8_t k = 0; k < def.numFields && !match; ++k) {
                    if (def.fields[k].fieldNum == fieldNum)
                        match = &def.fields[k];
                    else
                        recordOffset += def.fields[k].size;
                }
            }
            if (pos + 1 >= limit)
                return 0;
            const uint8_t size = bytes[pos + 1];
            if (pos + 2 >= limit)
                return 0;
            if (fieldNum == FIT_FIELD_NUM_TIMESTAMP) {
                // The message's own timestamp: its first four bytes, the last definition's.
                local.timeField = size >= 4 ? static_cast<int>(dataSize) : -1;
                local.timeSwapped = local.bigEndian && (bytes[pos + 2] & FIT_BASE_TYPE_ENDIAN_FLAG);
            }
            if (match && size != 0) {
                const uint8_t baseType = bytes[pos + 2];
                // A field defined again: only its last definition is stored.
                uint8_t kept = 0;
                for (uint8_t k = 0; k < local.numStored; ++k) {
                    if (local.fields[k].recordOffset != recordOffset)
                        local.fields[kept++] = local.fields[k];
                }
                local.numStored = kept;
                local.fields[local.numStored++] = {
                    static_cast<uint16_t>(dataSize), static_cast<uint8_t>(recordOffset),
                    size < match->size ? size : match->size, baseType};
                local.needsFinish |= baseType == FIT_BASE_TYPE_STRING ||
                                     (local.bigEndian && (baseType & FIT_BASE_TYPE_ENDIAN_FLAG));
            }
            dataSize += size;
        }
        local.dataSize = dataSize;
        local.defined = true;
        return pos;
    }

    // Fields are mostly of one, two or four bytes: those copies have a fixed size.
    static void copy(uint8_t* to, const uint8_t* from, uint8_t size) {
        switch (size) {
            case 1:
                *to = *from;
                break;
            case 2:
                std::memcpy(to, from, 2);
                break;
            case 4:
                std::memcpy(to, from, 4);
                break;
            default:
                std::memcpy(to, from, size);
                break;
        }
    }

    // Byte order and cut characters of one copied field; false for an unknown swapped type.
    static bool finish(const Field& field, bool bigEndian, uint8_t* value) {
        if ((field.baseType & FIT_BASE_TYPE_ENDIAN_FLAG) && bigEndian) {
            const uint8_t typeNum = field.baseType & FIT_BASE_TYPE_NUM_MASK;
            if (typeNum >= FIT_BASE_TYPE_COUNT)
                return false;
            const uint8_t element = kFitBaseTypes[typeNum].size;
            for (unsigned i = 0; i + element <= field.size; i += element) {
                for (unsigned a = i, b = i + element - 1; a < b; ++a, --b) {
                    const uint8_t t = value[a];
                    value[a] = value[b];
                    value[b] = t;
                }
            }
        }
        if (field.baseType == FIT_BASE_TYPE_STRING) {
            for (unsigned i = 0; i < field.size;) {
                unsigned length = 0;
                while (length < 8 && (value[i] & (0x80u >> length)))
                    ++length;
                if (length == 0)
                    length = 1;
                if (i + length > field.size) {
                    std::memset(value + i, 0, field.size - i);
                    break;
                }
                i += length;
            }
        }
        return true;
    }

    std::array<Local, FIT_LOCAL_MESGS> locals_{};
    uint32_t timestamp_ = 0;
    uint8_t lastTimeOffset_ = 0;
    alignas(8) std::array<uint8_t, FIT_MESG_BUFFER_SIZE> record_{};
};

}  // namespace fittest
