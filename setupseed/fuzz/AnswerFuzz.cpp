// How the downloader takes a server's answer into a file: the header lines (status, length,
// type, the file name it offers), and the body in pieces, gzip-decoded when the type says so,
// within the bounds of the kind of file.
//
// Input: a flags byte (bits 0-1: the largest size, 4 KiB to 256 KiB), then text lines up to an
// empty one: the address that answered, the status line and the header lines; then the body as
// records (a length byte, then that many bytes), each one piece as the transport delivers it.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/fuzzing/FuzzInput.h"
#include "platform/fuzzing/ScratchFiles.h"
#include "platform/http/HttpClient.h"
#include "setupseed/AnswerIntake.h"

namespace fs = std::filesystem;

namespace {

// The status of a line "HTTP/1.1 200 OK"; 0 for anything else.
long statusOf(const std::string& line) {
    if (line.rfind("HTTP/", 0) != 0)
        return 0;
    auto space = line.find(' ');
    return space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::fuzzing::FuzzInput input(data, size);
    const int64_t maxBytes = int64_t{4096} << (2 * (input.byte() & 3));
    static const std::string directory = [] {
        std::string path = platform::fuzzing::scratchFolder() + "/answer";
        fs::create_directories(path);
        return path;
    }();
    std::error_code ec;

    platform::http::Response head;
    head.effectiveUrl = "http://runtime.example" + input.textUntil('\n');
    for (std::string line = input.textUntil('\n'); !line.empty(); line = input.textUntil('\n')) {
        platform::http::takeHeaderLine(line + "\r\n", head.headers);
        if (long status = statusOf(line))
            head.status = status;
    }
    if (auto it = head.headers.find("content-length"); it != head.headers.end())
        head.contentLength = std::strtoll(it->second.c_str(), nullptr, 10);

    const std::string partial = directory + "/.partial-0";
    bool finished = false;
    std::string destination;
    {
        setupseed::AnswerIntake intake(directory, partial, head.effectiveUrl, maxBytes,
                                       "runtime installer");
        bool taken = !intake.takeHead(head);
        while (taken && !input.empty()) {
            std::vector<uint8_t> piece = input.record();
            taken = !intake.takeBody(piece);
        }
        finished = taken && !intake.finish();
        if (finished) {
            // The file stays inside the directory and within its bound, and the digest covers
            // exactly what it holds.
            destination = intake.destination();
            const fs::path file = destination;
            if (file.parent_path() != fs::path(directory) ||
                static_cast<int64_t>(fs::file_size(file, ec)) != intake.digest().length() ||
                intake.digest().length() > maxBytes) {
                std::abort();
            }
        }
    }
    // Whatever did not finish left nothing behind; a finished file goes before the next input.
    if (!finished && fs::exists(partial, ec))
        std::abort();
    if (finished)
        fs::remove(destination, ec);
    return 0;
}
