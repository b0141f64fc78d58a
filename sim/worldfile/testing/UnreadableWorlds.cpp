#include "sim/worldfile/testing/UnreadableWorlds.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "sim/worldfile/WorldDocument.h"

namespace sim::worldfile::testing {

namespace {

std::string scratchPath(const std::string& stem) {
    return (std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-" + stem))
        .string();
}

}  // namespace

UnreadableWorlds::UnreadableWorlds()
    : fifo_(scratchPath("world.fifo")), huge_(scratchPath("huge-world.json")) {
    std::error_code ec;
    std::filesystem::remove(fifo_, ec);
    ::mkfifo(fifo_.c_str(), 0600);
    // Holes only: one byte more than a world file may hold.
    std::ofstream{huge_};
    std::filesystem::resize_file(huge_, kMaxWorldFileBytes + 1, ec);
    const std::string notRegular = "it is not a regular file";
    places_ = {
        {"a device without end", "/dev/zero", notRegular},
        {"a FIFO nobody writes", fifo_, notRegular},
        {"a file above the limit", huge_, "it holds more than 16 MiB"},
    };
}

UnreadableWorlds::~UnreadableWorlds() {
    std::error_code ec;
    std::filesystem::remove(fifo_, ec);
    std::filesystem::remove(huge_, ec);
}

}  // namespace sim::worldfile::testing
