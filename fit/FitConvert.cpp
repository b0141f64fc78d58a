#include "fit/FitConvert.h"

#include <array>

void FitConvert_Init(bool readFileHeader) {
    FitDecoder::defaultDecoder().init(readFileHeader);
}

FitConvertResult FitConvert_Read(const void* data, uint32_t size) {
    return FitDecoder::defaultDecoder().read(data, size);
}

uint16_t FitConvert_GetMessageNumber() {
    return FitDecoder::defaultDecoder().messageNumber();
}

const uint8_t* FitConvert_GetMessageData() {
    return FitDecoder::defaultDecoder().messageData();
}

void FitConvert_RestoreFields(const void* previousRecord) {
    FitDecoder::defaultDecoder().restoreFields(previousRecord);
}

uint32_t VLFitConvert_CurrentOffset() {
    return FitDecoder::defaultDecoder().currentOffset();
}

uint8_t Fit_LookupMessage(uint16_t globalMesgNum, uint16_t occurrence, uint32_t* offset,
                          const FitReadFunction& read, bool skipHeader) {
    if (!offset || !read)
        return 0xFF;
    if (occurrence == 0xFFFF)
        occurrence = 0;

    struct Local {
        bool defined = false;
        uint16_t globalMesgNum = FIT_MESG_NUM_INVALID;
        uint32_t dataSize = 0;
    };
    std::array<Local, FIT_LOCAL_MESGS> locals{};

    uint64_t pos = 0;
    // The end of the current file's data (its CRC follows); without a header, none is known and
    // the walk ends where the bytes do.
    uint64_t dataEnd = UINT64_MAX;
    auto readBytes = [&](void* destination, uint32_t count) {
        if (pos + count > dataEnd || pos + count > UINT32_MAX ||
            read(destination, static_cast<uint32_t>(pos), count) != count)
            return false;
        pos += count;
        return true;
    };
    // The header of a file starting at pos: the walk goes on after it, with its own definitions.
    auto readFileHeader = [&] {
        std::array<uint8_t, FIT_MIN_HEADER_SIZE> header{};
        dataEnd = UINT64_MAX;
        const uint64_t start = pos;
        if (!readBytes(header.data(), FIT_MIN_HEADER_SIZE) || header[0] < FIT_MIN_HEADER_SIZE ||
            Fit_CheckFileHeader(header.data()) != FitConvertResult::Continue)
            return false;
        const uint32_t dataSize =
            static_cast<uint32_t>(header[4]) | static_cast<uint32_t>(header[5]) << 8 |
            static_cast<uint32_t>(header[6]) << 16 | static_cast<uint32_t>(header[7]) << 24;
        pos = start + header[0];
        dataEnd = pos + dataSize;
        locals = {};
        return true;
    };

    if (skipHeader && !readFileHeader())
        return 0xFF;

    uint16_t seen = 0;
    for (;;) {
        if (skipHeader && pos == dataEnd) {
            // Files stored back to back: the next one begins after this one's two CRC bytes.
            pos = dataEnd + 2;
            if (!readFileHeader())
                return 0xFF;
            continue;
        }
        uint8_t header = 0;
        if (!readBytes(&header, 1))
            return 0xFF;
        if ((header & 0xC0) == 0x40) {
            // Definition: reserved, architecture, global number, field count, fields.
            std::array<uint8_t, 5> fixed{};
            if (!readBytes(fixed.data(), 5))
                return 0xFF;
            Local& local = locals[header & 0x0F];
            local.globalMesgNum = (fixed[1] & 1) ? static_cast<uint16_t>(fixed[2] << 8 | fixed[3])
                                                 : static_cast<uint16_t>(fixed[3] << 8 | fixed[2]);
            local.dataSize = 0;
            for (uint8_t i = 0; i < fixed[4]; ++i) {
                std::array<uint8_t, 3> field{};
                if (!readBytes(field.data(), 3))
                    return 0xFF;
                local.dataSize += field[1];
            }
            local.defined = true;
            continue;
        }
        const uint8_t localType = (header & 0x80) ? ((header >> 5) & 0x03) : (header & 0x0F);
        const Local& local = locals[localType];
        // A message must lie whole in the file's data.
        if (!local.defined || pos + local.dataSize > dataEnd)
            return 0xFF;
        if (local.globalMesgNum == globalMesgNum) {
            if (seen == occurrence) {
                if (pos > UINT32_MAX)
                    return 0xFF;
                *offset = static_cast<uint32_t>(pos);
                return localType;
            }
            ++seen;
        }
        pos += local.dataSize;
    }
}
