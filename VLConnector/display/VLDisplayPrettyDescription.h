#pragma once
// Pieces of the debug descriptions of sound and global-string records.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vldisplay {

// Reads a record front to back; reads past its end give zeros.
class RecordReader {
  public:
    explicit RecordReader(const std::vector<uint8_t>& data) : data_(data) {}
    uint8_t byte();
    uint16_t uint16();
    std::string_view bytes(size_t count);
    size_t offset() const { return offset_; }
    size_t size() const { return data_.size(); }

  private:
    const std::vector<uint8_t>& data_;
    size_t offset_ = 0;
};

std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "<type name> (0x..) len=.. source=0x.. key=0x.. " for the record type, body length, source
// and key at the reader's position.
std::string describeRecordHeader(RecordReader& reader);

// "(('c' U+0063) ...)" for every character of the text, then "The string is not well-formed"
// when the text is not UTF-8.
std::string describeCharacters(std::string_view text);

}  // namespace vldisplay
