#include "VLConnector/core/VLFileLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "VLConnector/core/VLDateFormatter.h"
#include "platform/http/HttpClient.h"
#include "platform/plist/UserDefaults.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"

namespace {

const char* const kFileName = "VLSupportLogfile.csv";
const char* const kHeader = "RecordType,TimeStamp,DeviceName,SerialNumber,RecordEntries\n";
const char* const kConfirmation = "Your response has been recorded.";

std::string quoted(const std::string& field) {
    std::string out = "\"";
    for (char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string csvField(const std::string& field) {
    return field.find_first_of(",\"\r\n") == std::string::npos ? field : quoted(field);
}

std::string csvEntries(const std::string& entries) {
    return entries.find_first_of("\"\r\n") == std::string::npos ? entries : quoted(entries);
}

std::string printf3(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Appends whole rows to the log at `path`. After a row that was cut off (a full disk, a crash)
// they start on a line of their own, so that neither is lost in the other.
bool appendRows(const std::string& path, const std::string& rows) {
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)  // a log that may be written but not read
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return false;
    char last = '\n';
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0 && ::pread(fd, &last, 1, info.st_size - 1) != 1)
        last = '\n';
    const bool written = writeAll(fd, last == '\n' ? rows : "\n" + rows);
    return ::close(fd) == 0 && written;
}

// Calls `take` with each line of `text`, without its line end; a last line without one too.
template <typename Take>
void forEachLine(std::string_view text, Take take) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        take(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

// The rows of `earlier` (a support log without its header) that `log` does not hold yet, in their
// order, each on a line of its own. A row the log holds as often as the earlier file does was
// taken over before (rows carry their time stamps, so two alike are rare, and are kept apart by
// counting): a file that could not be removed gives nothing again, and one an earlier version
// wrote on since gives only its new rows.
std::string rowsNotTakenOver(std::string_view earlier, std::string_view log) {
    std::unordered_map<std::string_view, size_t> held;
    forEachLine(log, [&](std::string_view line) { ++held[line]; });
    std::string rows;
    forEachLine(earlier, [&](std::string_view row) {
        if (row.empty())
            return;
        auto found = held.find(row);
        if (found != held.end() && found->second > 0) {
            --found->second;
            return;
        }
        rows.append(row);
        rows += '\n';
    });
    return rows;
}

std::optional<std::string> readWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open())
        return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), {}};
    if (in.bad())
        return std::nullopt;
    return text;
}

// An earlier version kept the support log in the Library of the desktop this system comes from:
// it moves once, the first time the log is used, as the settings file did. Should both exist
// (an earlier version ran again since, or the earlier file could not be removed), the earlier
// rows that the log does not hold yet join it: nothing is lost, and nothing comes twice.
void adoptEarlierLog(const std::filesystem::path& log) {
    namespace fs = std::filesystem;
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    const fs::path earlier = fs::path(platform::UserDefaults::libraryDirectory()) / kFileName;
    std::error_code ec;
    if (!fs::is_regular_file(earlier, ec))
        return;
    if (!fs::exists(log, ec)) {
        platform::UserDefaults::moveEarlierFile(earlier.string(), log.string());
        return;
    }
    auto earlierText = readWhole(earlier);
    auto logText = readWhole(log);
    if (!earlierText || !logText)
        return;
    if (earlierText->rfind(kHeader, 0) == 0)
        earlierText->erase(0, std::char_traits<char>::length(kHeader));
    const std::string rows = rowsNotTakenOver(*earlierText, *logText);
    if (rows.empty() || appendRows(log.string(), rows))
        fs::remove(earlier, ec);
}

// One serial queue for every logger: writes to the shared file never overlap, and work queued
// by a logger that is gone still runs (the queue outlives them all).
const std::shared_ptr<platform::DispatchQueue>& dataOperationQueue() {
    static const auto queue =
        platform::DispatchQueue::create("com.kestivo.VLConnector.VLFileLogger");
    return queue;
}

}  // namespace

struct VLFileLogger::State {
    // Milliseconds after the seconds, where the pattern once printed the seconds twice.
    VLDateFormatter dateFormatter{"yyyy-MM-dd HH:mm:ss.SSS ZZZZ"};
    mutable std::mutex mutex;
    std::string formURL;

    // In the program's state folder, where the platform keeps such files.
    static std::string path() {
        const auto log =
            std::filesystem::path(platform::UserDefaults::stateDirectory()) / kFileName;
        adoptEarlierLog(log);
        return log.string();
    }

    // Runs on the logger's queue.
    void writeRecord(const std::string& entries, int32_t type, const std::string& deviceName,
                     const std::string& serialNumber) {
        std::string line = std::to_string(type) + "," +
                           csvField(dateFormatter.stringFromDate(platform::Clock::wallNow())) +
                           "," + csvField(deviceName) + "," + csvField(serialNumber) + "," +
                           csvEntries(entries) + "\n";
        std::string file = path();
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ignored);

        // Whoever creates the file writes the header; whole lines go out in one append each,
        // so loggers sharing the file never interleave within a row.
        bool ok = false;
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ok = writeAll(fd, kHeader + line);
            if (::close(fd) != 0)
                ok = false;
        } else if (errno == EEXIST) {
            ok = appendRows(file, line);
        }

        const char* name = ok ? kVLNotificationFileWriteSucceeded : kVLNotificationFileWriteFailed;
        platform::DispatchQueue::main()->async(
            [name] { platform::NotificationCenter::defaultCenter().post(name); });
    }

    // Runs on the logger's queue.
    void submit(const std::string& deviceName, const std::string& serialNumber, float time,
                float temperature, int32_t offset, const std::string& firmwareVersion,
                const std::shared_ptr<State>& self) {
        std::string version = formatVersionString(firmwareVersion);
        std::string url;
        {
            std::lock_guard<std::mutex> lock(mutex);
            url = formURL;
        }

        bool confirmed = false;
        if (!url.empty()) {
            using platform::http::percentEncode;
            std::string form = "entry.1884593475=" + percentEncode(deviceName) +
                               "&entry.2022381667=" + percentEncode(serialNumber) +
                               "&entry.211727028=" + percentEncode(printf3("%0.3f", time)) +
                               "&entry.737705569=" + percentEncode(printf3("%0.2f", temperature)) +
                               "&entry.1274977570=" + percentEncode(std::to_string(offset)) +
                               "&entry.2049522=" + percentEncode(version);
            platform::http::Request request;
            request.method = "POST";
            request.url = url;
            request.headers = {{"content-type", "application/x-www-form-urlencoded"}};
            request.body = form;
            auto response = platform::http::perform(request);
            confirmed =
                response.completed() && response.status == 200 &&
                (response.body.empty() || response.body.find(kConfirmation) != std::string::npos);
        }
        if (confirmed)
            return;

        char entries[128];
        std::snprintf(entries, sizeof entries, "%0.3f,%0.2f,%d,", double(time), double(temperature),
                      int(offset));
        std::string row = entries + version;
        dataOperationQueue()->async([self, row, deviceName, serialNumber] {
            self->writeRecord(row, 0, deviceName, serialNumber);
        });
    }
};

VLFileLogger::VLFileLogger() : state_(std::make_shared<State>()) {
    auto stored = platform::UserDefaults::standard().object(kVLSpindownFormURLKey);
    if (stored.isString())
        state_->formURL = stored.asString();
}

// Queued work keeps the state alive until it has run.
VLFileLogger::~VLFileLogger() = default;

std::string VLFileLogger::logfilePath() const {
    return State::path();
}

std::optional<std::string> VLFileLogger::logfileContents() const {
    std::ifstream in(State::path(), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void VLFileLogger::addLogRecord(const std::string& entries, int32_t type,
                                const std::string& deviceName, const std::string& serialNumber) {
    auto state = state_;
    dataOperationQueue()->async([state, entries, type, deviceName, serialNumber] {
        state->writeRecord(entries, type, deviceName, serialNumber);
    });
}

void VLFileLogger::submitSpindownForm(const std::string& deviceName,
                                      const std::string& serialNumber, float spindownTime,
                                      float spindownTemp, int32_t spindownOffset,
                                      const std::string& firmwareVersion) {
    auto state = state_;
    dataOperationQueue()->async([state, deviceName, serialNumber, spindownTime, spindownTemp,
                                 spindownOffset, firmwareVersion] {
        state->submit(deviceName, serialNumber, spindownTime, spindownTemp, spindownOffset,
                      firmwareVersion, state);
    });
}

std::string VLFileLogger::spindownFormURL() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->formURL;
}

void VLFileLogger::setSpindownFormURL(const std::string& url) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->formURL = url;
}

std::string VLFileLogger::formatVersionString(const std::string& version) {
    std::string text = version;
    for (const char* suffix : {".a", ".b"}) {
        for (size_t at; (at = text.find(suffix)) != std::string::npos;)
            text.erase(at, 2);
    }
    // Each part's leading integer value, as the platform's integerValue reads it.
    std::string out;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        std::string part =
            text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        long long value = std::strtoll(part.c_str(), nullptr, 10);
        if (start > 0)
            out += '.';
        out += std::to_string(value);
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return out;
}
