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

    uint32_t pos = 0;
    auto readBytes = [&](void* destination, uint32_t count) {
        if (read(destination, pos, count) != count)
            return false;
        pos += count;
        return true;
    };

    if (skipHeader) {
        uint8_t headerSize = 0;
        if (read(&headerSize, 0, 1) != 1 || headerSize < FIT_MIN_HEADER_SIZE)
            return 0xFF;
        pos = headerSize;
    }

    uint16_t seen = 0;
    for (;;) {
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
        if (!local.defined)
            return 0xFF;
        if (local.globalMesgNum == globalMesgNum) {
            if (seen == occurrence) {
                *offset = pos;
                return localType;
            }
            ++seen;
        }
        pos += local.dataSize;
    }
}
