#pragma once
// The host's side of a pipe a program writes its lines to. Each read takes what the pipe holds
// (part of a line, or several lines); whole lines are kept in the order they came, the part of
// a line not ended yet waits for the rest. The console programs begin each line with a time
// stamp closed by "|": it is cut off unless the reader is asked to keep it.

#include <string>
#include <string_view>
#include <vector>

namespace platform::task {

class PipeLines {
  public:
    // Takes `fd` (the read end) and closes it when it goes; the reader's reads never block.
    PipeLines(int fd, bool keepTimeStamps);
    ~PipeLines();
    PipeLines(const PipeLines&) = delete;
    PipeLines& operator=(const PipeLines&) = delete;

    int fd() const { return fd_; }
    // The writing side has closed, or a read failed: nothing more comes.
    bool ended() const { return fd_ < 0; }

    // One read of what the pipe holds now; false when it held nothing (or has ended).
    bool readOnce();
    // Reads until the pipe holds nothing more now.
    void readAll();

    // Every whole line so far, without its "\n".
    const std::vector<std::string>& lines() const { return lines_; }

    // The "|"-separated fields of a line (a field ended by the line's last "|" is the last).
    static std::vector<std::string> fieldsOf(std::string_view line);

  private:
    int fd_;
    bool keepTimeStamps_;
    std::string pending_;
    std::vector<std::string> lines_;
};

}  // namespace platform::task
