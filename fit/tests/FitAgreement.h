#pragma once
// Holds FitDecoder to the reference decoder: the same records, byte for byte, in the same order,
// each reported at the same offset, and the same end, whether the file comes in one buffer or in
// pieces of a few bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "fit/FitDecoder.h"
#include "fit/tests/FitReferenceDecoder.h"
#include "fit/tests/FitTestWriter.h"

namespace fittest {

struct DecodedFile {
    struct Message {
        uint16_t number;
        Bytes record;
        uint64_t offset;  // of the file's next byte when the message was reported
        bool operator==(const Message&) const = default;
    };
    std::vector<Message> messages;
    FitConvertResult end = FitConvertResult::Continue;
    bool operator==(const DecodedFile&) const = default;
};

inline void PrintTo(const DecodedFile& d, std::ostream* os) {
    *os << d.messages.size() << " messages, end " << static_cast<int>(d.end);
}

inline DecodedFile::Message decodedMessage(uint16_t number, const uint8_t* record,
                                           uint64_t offset) {
    return {number, Bytes(record, record + Fit_GetMesgSize(number)), offset};
}

inline DecodedFile decodeWithReference(std::span<const uint8_t> file) {
    DecodedFile out;
    ReferenceDecoder reference;
    out.end = reference.decode(file, [&](uint16_t number, const uint8_t* record, uint64_t offset) {
        out.messages.push_back(decodedMessage(number, record, offset));
    });
    return out;
}

// The file handed to the decoder in pieces of the given sizes (cycling); one piece of the
// whole file when none are given. A piece goes again after every result but Continue. After a
// correct end the bytes that follow are read as the next file; the end is EndOfFile only when
// the last file ended correctly at the last byte.
inline DecodedFile decodeWithDecoder(std::span<const uint8_t> file,
                                     std::initializer_list<size_t> pieceSizes = {}) {
    DecodedFile out;
    FitDecoder decoder;
    decoder.init(true);
    size_t at = 0;
    size_t piece = 0;
    uint64_t endedAt = 0;  // where the last correct end was, 0 for none
    const std::vector<size_t> sizes(pieceSizes);
    do {
        const size_t n =
            sizes.empty() ? file.size() : std::min(sizes[piece++ % sizes.size()], file.size() - at);
        for (;;) {
            const FitConvertResult r = decoder.read(file.data() + at, static_cast<uint32_t>(n));
            if (r == FitConvertResult::MessageAvailable) {
                out.messages.push_back(decodedMessage(
                    decoder.messageNumber(), decoder.messageData(), at + decoder.currentOffset()));
                continue;
            }
            if (r == FitConvertResult::EndOfFile) {
                endedAt = at + decoder.currentOffset();
                continue;
            }
            if (r != FitConvertResult::Continue) {
                out.end = r;
                return out;
            }
            break;
        }
        at += n;
    } while (at < file.size());
    if (endedAt != 0 && endedAt == file.size())
        out.end = FitConvertResult::EndOfFile;
    return out;
}

inline void expectDecoderAgreesWithReference(std::span<const uint8_t> file) {
    const DecodedFile reference = decodeWithReference(file);
    EXPECT_EQ(decodeWithDecoder(file), reference) << "whole file of " << file.size() << " bytes";
    EXPECT_EQ(decodeWithDecoder(file, {1, 2, 3, 5, 8, 13, 21, 64}), reference)
        << "file of " << file.size() << " bytes in pieces";
}

}  // namespace fittest
