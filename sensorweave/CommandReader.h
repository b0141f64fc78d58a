#pragma once
// Splits what arrives on standard input into command lines, checks each line's code, argument
// count and ranges, and dispatches it to the console delegate. Every refusal is one "log" line
// at level error.
//
// A line is complete at "\n": the unterminated tail of a read waits for the next read (at end
// of input it is taken as a last line). A line longer than kMaxLineLength bytes (before its
// newline) is refused, and a line with a byte above 0x7F or a zero byte is refused on its own,
// without losing the other lines.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sensorweave/ConsoleCommands.h"

namespace sensorweave {

class CommandReader {
  public:
    static constexpr size_t kMaxLineLength = 1024;
    static constexpr int kFirstCode = 1;
    static constexpr int kLastCode = 23;

    // `onExit` runs after the delegate was told to exit and to disconnect everything: it stops
    // the main loop and the input source.
    CommandReader(ConsoleCommands& delegate, std::function<void()> onExit);

    // One read's bytes.
    void handleRead(const char* bytes, size_t length);
    // End of input or a read error: the kept tail is taken as a last line, then the exit sequence.
    void handleEndOfInput();

    void exitSequence();

  private:
    void handleLines(std::string_view text);
    void dispatch(const std::string& line);
    void refuseOverlongLine();

    ConsoleCommands& delegate_;
    std::function<void()> onExit_;
    std::string tail_;
    bool discardingOverlongLine_ = false;
};

}  // namespace sensorweave
