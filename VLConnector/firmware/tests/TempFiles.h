#pragma once
// Scratch files for the image and package tests, removed with the fixture.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fwtest {

struct TempDir {
    std::filesystem::path dir;
    TempDir() {
        static int counter = 0;
        dir = std::filesystem::temp_directory_path() /
              ("firmware-tests-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(dir);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string write(const std::string& name, const std::string& text) const {
        auto path = dir / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
};

// An image text: an address line and `count` code bytes (i & 0xFF), 16 to a line.
inline std::string imageText(uint32_t address, int count, const std::string& comments = "") {
    std::string text = comments;
    char buf[16];
    std::snprintf(buf, sizeof buf, "@%X\n", address);
    text += buf;
    for (int i = 0; i < count; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", i & 0xFF);
        text += buf;
        text += (i % 16 == 15 || i == count - 1) ? "\n" : " ";
    }
    return text + "q\n";
}

}  // namespace fwtest
