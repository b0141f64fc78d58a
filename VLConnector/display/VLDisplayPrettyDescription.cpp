#include "VLConnector/display/VLDisplayPrettyDescription.h"

#include <cstdarg>
#include <cstdio>

#include "VLConnector/display/VLDisplayEnumLookupEngine.h"
#include "VLConnector/display/VLDisplayUTF8Decoder.h"

namespace vldisplay {

uint8_t RecordReader::byte() {
    return offset_ < data_.size() ? data_[offset_++] : 0;
}

uint16_t RecordReader::uint16() {
    uint16_t low = byte();
    return uint16_t(low | (uint16_t(byte()) << 8));
}

std::string_view RecordReader::bytes(size_t count) {
    size_t available = offset_ < data_.size() ? data_.size() - offset_ : 0;
    if (count > available)
        count = available;
    std::string_view view(reinterpret_cast<const char*>(data_.data()) + offset_, count);
    offset_ += count;
    return view;
}

std::string format(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return length < 0 ? std::string() : std::string(buffer, std::min<size_t>(length, 255));
}

std::string describeRecordHeader(RecordReader& reader) {
    uint8_t type = reader.byte();
    std::string name =
        VLDisplayEnumLookupEngine::stringValueForDisplayElementType(type).value_or("(null)");
    std::string text = name + format(" (0x%02X) ", type);
    text += format("len=%d ", int(reader.uint16()));
    text += format("source=0x%02X ", reader.byte());
    text += format("key=0x%02X ", reader.byte());
    return text;
}

std::string describeCharacters(std::string_view text) {
    std::string out = "(";
    uint32_t state = VLDisplayUTF8Accept;
    uint32_t codepoint = 0;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (decode(&state, &codepoint, static_cast<unsigned char>(text[i])) ==
            VLDisplayUTF8Accept) {
            out += "('" + std::string(text.substr(start, i + 1 - start)) + "' " +
                   format("U+%04X", codepoint) + ") ";
            start = i + 1;
        } else if (state == VLDisplayUTF8Reject) {
            break;
        }
    }
    out += ")";
    if (state != VLDisplayUTF8Accept)
        out += "The string is not well-formed";
    return out;
}

}  // namespace vldisplay
