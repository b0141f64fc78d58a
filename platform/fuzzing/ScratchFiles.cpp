#include "platform/fuzzing/ScratchFiles.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace platform::fuzzing {

namespace {

struct Folder {
    std::string path;
    Folder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sw-fuzz-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!::mkdtemp(buffer.data()))
            throw std::runtime_error("cannot make a scratch folder under " + pattern);
        path = buffer.data();
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

}  // namespace

const std::string& scratchFolder() {
    static Folder folder;
    return folder.path;
}

std::string writeScratchFile(const std::string& name, std::span<const uint8_t> bytes) {
    fs::path path = fs::path(scratchFolder()) / name;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

void clearScratchFolder() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(scratchFolder(), ec))
        fs::remove_all(entry.path(), ec);
}

void useScratchFolderAsHome() {
    ::setenv("HOME", scratchFolder().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_STATE_HOME");
}

}  // namespace platform::fuzzing
