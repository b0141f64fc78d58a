#pragma once
// Feeds a FIT file to a decoder of its own in fixed-size chunks, so that memory stays bounded
// whatever the file, or its header, says about its size. FIT files stored back to back in one
// file are read one after the other, each with its own header and CRC.

#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "fit/FitDecoder.h"
#include "fit/FitRecords.h"

class VLFitFileReader {
  public:
    static constexpr std::size_t kChunkSize = 64 * 1024;

    // A missing or unreadable file reads as empty.
    explicit VLFitFileReader(const std::string& path);
    // Bytes the caller keeps alive for the reader's lifetime.
    explicit VLFitFileReader(std::span<const uint8_t> bytes);

    // One decoder read. Continue: the next read goes on (with the following chunk, or with the
    // next of files stored back to back). EndOfFile: the last file ended correctly at the end
    // of the input. A file that ends before its CRC reads as Error, with endedEarly() set.
    FitConvertResult read();
    bool endedEarly() const { return endedEarly_; }
    // Files of the input that ended correctly so far.
    int filesEnded() const { return filesEnded_; }

    uint16_t messageNumber() const { return decoder_.messageNumber(); }
    template <class Mesg>
    Mesg record() const {
        return FitRecordFromData<Mesg>(decoder_.messageData());
    }

    // The file's path, or "(memory)".
    const std::string& name() const { return name_; }
    uint64_t length() const { return length_; }

    // Fraction of the file consumed, 0 to 1; 0 for an empty file.
    float progress() const;

  private:
    void loadChunk();
    // Whether the input ends at the decoder's position; moves on to the next chunk when the
    // decoder has used this one up.
    bool inputEnds();

    FitDecoder decoder_;
    std::string name_;
    std::ifstream file_;
    std::vector<uint8_t> buffer_;
    std::span<const uint8_t> memory_;
    std::span<const uint8_t> chunk_;
    bool inputDone_ = false;
    bool endedEarly_ = false;
    int filesEnded_ = 0;
    uint64_t length_ = 0;
    uint64_t chunkStart_ = 0;
};
