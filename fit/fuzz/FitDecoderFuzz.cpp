// libFuzzer entry: arbitrary bytes through the decoder (with and without a file header) and
// through the activity and generic parses.

#include <cstddef>
#include <cstdint>
#include <span>

#include "VLConnector/core/VLAPIDebugLog.h"
#include "fit/FitDecoder.h"
#include "fit/VLFitParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static VLSilentDebugLogger quiet;
    VLDebugLogger::setDelegate(&quiet);
    if (size > (1u << 20))
        return 0;
    for (bool header : {true, false}) {
        FitDecoder decoder;
        decoder.init(header);
        // Bounded: every call consumes at least one byte, or ends a file (after its CRC bytes)
        // or the input. After a correct end the bytes that follow are the next file.
        for (size_t calls = 0; calls <= size + 1; ++calls) {
            const FitConvertResult r = decoder.read(data, static_cast<uint32_t>(size));
            if (r == FitConvertResult::EndOfFile && decoder.currentOffset() < size)
                continue;
            if (r != FitConvertResult::MessageAvailable)
                break;
            volatile uint8_t sink = decoder.messageData()[0];
            (void)sink;
        }
    }
    VLFitFileReader activity{std::span<const uint8_t>(data, size)};
    VLFitParser::parseActivityFit(activity, nullptr, nullptr);
    VLFitFileReader generic{std::span<const uint8_t>(data, size)};
    VLFitParser::parseFit(generic, nullptr, nullptr);
    return 0;
}
