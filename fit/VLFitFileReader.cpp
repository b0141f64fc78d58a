#include "fit/VLFitFileReader.h"

#include <algorithm>

VLFitFileReader::VLFitFileReader(const std::string& path)
    : name_(path), file_(path, std::ios::binary) {
    decoder_.init(true);
    if (file_) {
        file_.seekg(0, std::ios::end);
        const std::streamoff end = file_.tellg();
        file_.seekg(0, std::ios::beg);
        length_ = end > 0 ? static_cast<uint64_t>(end) : 0;
    }
    if (!file_)
        inputDone_ = true;
    loadChunk();
}

VLFitFileReader::VLFitFileReader(std::span<const uint8_t> bytes)
    : name_("(memory)"), memory_(bytes), length_(bytes.size()) {
    decoder_.init(true);
    loadChunk();
}

void VLFitFileReader::loadChunk() {
    chunk_ = {};
    if (inputDone_)
        return;
    if (file_.is_open()) {
        buffer_.resize(kChunkSize);
        file_.read(reinterpret_cast<char*>(buffer_.data()),
                   static_cast<std::streamsize>(kChunkSize));
        const auto got = static_cast<std::size_t>(std::max<std::streamsize>(file_.gcount(), 0));
        chunk_ = std::span<const uint8_t>(buffer_.data(), got);
        if (got < kChunkSize)
            inputDone_ = true;
    } else {
        // Chunks of memory input stay within the decoder's 32-bit read length.
        const std::size_t n = std::min<std::size_t>(memory_.size(), 0x40000000);
        chunk_ = memory_.first(n);
        memory_ = memory_.subspan(n);
        if (memory_.empty())
            inputDone_ = true;
    }
}

FitConvertResult VLFitFileReader::read() {
    const FitConvertResult result =
        decoder_.read(chunk_.data(), static_cast<uint32_t>(chunk_.size()));
    if (result == FitConvertResult::EndOfFile) {
        ++filesEnded_;
        // Bytes after a correct end are the next file: the decoder reads them as its header.
        return inputEnds() ? result : FitConvertResult::Continue;
    }
    if (result != FitConvertResult::Continue)
        return result;
    if (chunk_.empty() && inputDone_) {
        endedEarly_ = true;
        return FitConvertResult::Error;
    }
    chunkStart_ += chunk_.size();
    loadChunk();
    return result;
}

bool VLFitFileReader::inputEnds() {
    while (decoder_.currentOffset() >= chunk_.size()) {
        if (inputDone_)
            return true;
        // The decoder answers Continue for a chunk it has used up, and starts the next at 0.
        decoder_.read(chunk_.data(), static_cast<uint32_t>(chunk_.size()));
        chunkStart_ += chunk_.size();
        loadChunk();
    }
    return false;
}

float VLFitFileReader::progress() const {
    if (length_ == 0)
        return 0.0f;
    const double consumed = static_cast<double>(chunkStart_ + decoder_.currentOffset());
    return static_cast<float>(std::min(1.0, consumed / static_cast<double>(length_)));
}
