#pragma once
// Reader of the Intel-HEX-like record files with a version line: data records kept in file
// order, odd-length records merged with a contiguous successor or padded with 0xFF.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class VLHexDataLine {
  public:
    // The data as byte values (pairs of hex digits).
    std::vector<uint8_t> getBytes() const;
    // The first four characters of `address` as a number.
    uint16_t addressAsNumber() const;
    // ":" + count "%02X" + address + data + checksum.
    std::string lineAsString() const;
    void setLengthFromString(const std::string& hex);

    int length = 0;
    std::string address;  // four hex digits of address, two of record type
    std::string data;
    std::string checksum;
};

class VLHexParser {
  public:
    // YES only when a version line was seen and at least one record was kept. A record line
    // that cannot be read (a field that is not hexadecimal, data shorter or longer than its
    // count says) fails the whole file: nothing is kept, and loadError() says why.
    bool parseHexFile(const std::string& path);
    bool parseHexLines(const std::vector<std::string>& lines);
    std::optional<std::string> loadError() const { return loadError_; }

    const std::vector<VLHexDataLine>& programLines() const { return programLines_; }
    uint8_t versionMajor() const { return versionMajor_; }
    uint8_t versionMinor() const { return versionMinor_; }
    uint8_t versionRevision() const { return versionRevision_; }
    uint16_t baseAddress() const { return baseAddress_; }

  private:
    std::vector<VLHexDataLine> programLines_;
    uint8_t versionMajor_ = 0, versionMinor_ = 0, versionRevision_ = 0;
    uint16_t baseAddress_ = 0;
    std::optional<std::string> loadError_;
};
