#include "platform/task/PipeLines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform::task {

PipeLines::PipeLines(int fd, bool keepTimeStamps) : fd_(fd), keepTimeStamps_(keepTimeStamps) {
    if (fd_ >= 0)
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

PipeLines::~PipeLines() {
    if (fd_ >= 0)
        close(fd_);
}

bool PipeLines::readOnce() {
    if (fd_ < 0)
        return false;
    char buffer[4096];
    ssize_t n;
    do {
        n = read(fd_, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return false;
    if (n <= 0) {
        close(fd_);
        fd_ = -1;
        return false;
    }
    pending_.append(buffer, static_cast<size_t>(n));
    size_t newline;
    while ((newline = pending_.find('\n')) != std::string::npos) {
        std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        if (!keepTimeStamps_)
            line.erase(0, line.find('|') + 1);
        lines_.push_back(std::move(line));
    }
    return true;
}

void PipeLines::readAll() {
    while (readOnce()) {
    }
}

std::vector<std::string> PipeLines::fieldsOf(std::string_view line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t bar; (bar = line.find('|', start)) != std::string_view::npos; start = bar + 1)
        fields.emplace_back(line.substr(start, bar - start));
    if (start < line.size())
        fields.emplace_back(line.substr(start));
    return fields;
}

}  // namespace platform::task
