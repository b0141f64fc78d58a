// Each test process gets its own temporary folder, so that tests run side by side never share
// "download.fit", "Settings.fit" or "antfs_client_data".

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct PrivateTempFolder {
    std::filesystem::path path;
    PrivateTempFolder() {
        std::error_code ec;
        path = std::filesystem::temp_directory_path(ec) /
               ("antfs-tests-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path, ec);
        ::setenv("TMPDIR", path.c_str(), 1);
    }
    ~PrivateTempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
} folder;

}  // namespace
