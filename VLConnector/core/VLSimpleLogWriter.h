#pragma once
// A plain line file in the user's Documents folder, truncated when opened.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "platform/plist/PlistValue.h"

class VLSimpleLogWriter {
  public:
    // $HOME/Documents/<fileName>, created empty (the folder too when missing).
    explicit VLSimpleLogWriter(const std::string& fileName);
    ~VLSimpleLogWriter();
    VLSimpleLogWriter(const VLSimpleLogWriter&) = delete;
    VLSimpleLogWriter& operator=(const VLSimpleLogWriter&) = delete;

    // Empty once the log is finished.
    const std::string& logFilePath() const { return logFilePath_; }
    bool isOpen() const { return file_ != nullptr; }

    // The text (UTF-8) and a line feed.
    void writeLine(const std::string& line);
    // writeLine for every string of the array; other elements are skipped.
    void writeLines(const platform::PlistValue::Array& lines);
    void writeData(std::span<const uint8_t> bytes);

    void finishLog();
    // Finishes, then deletes the file.
    void finishAndDiscardLog();

  private:
    std::FILE* file_ = nullptr;
    std::string logFilePath_;
};
