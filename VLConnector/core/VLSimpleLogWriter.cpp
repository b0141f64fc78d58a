#include "VLConnector/core/VLSimpleLogWriter.h"

#include <filesystem>
#include <system_error>

#include "platform/plist/UserDefaults.h"

VLSimpleLogWriter::VLSimpleLogWriter(const std::string& fileName) {
    std::filesystem::path folder =
        std::filesystem::path(platform::UserDefaults::homeDirectory()) / "Documents";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    logFilePath_ = (folder / fileName).string();
    file_ = std::fopen(logFilePath_.c_str(), "wb");
}

VLSimpleLogWriter::~VLSimpleLogWriter() {
    finishLog();
}

void VLSimpleLogWriter::writeLine(const std::string& line) {
    if (!file_)
        return;
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fputc('\n', file_);
}

void VLSimpleLogWriter::writeLines(const platform::PlistValue::Array& lines) {
    for (const auto& line : lines) {
        if (line.isString())
            writeLine(line.asString());
    }
}

void VLSimpleLogWriter::writeData(std::span<const uint8_t> bytes) {
    if (!file_)
        return;
    std::fwrite(bytes.data(), 1, bytes.size(), file_);
}

void VLSimpleLogWriter::finishLog() {
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
    logFilePath_.clear();
}

void VLSimpleLogWriter::finishAndDiscardLog() {
    std::string path = logFilePath_;
    finishLog();
    if (path.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}
