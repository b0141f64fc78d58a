#include "spokewire/Program.h"

#include <boost/asio/io_service.hpp>
#include <boost/thread/thread.hpp>

#include <cstddef>
#include <cstdio>
#include <string>

#include "spokewire/Output.h"
#include "spokewire/TimerJobs.h"

namespace spokewire {

std::string exec(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "ERROR";
    std::string result;
    char buffer[128];
    while (std::fgets(buffer, sizeof buffer, pipe))
        result += buffer;
    pclose(pipe);
    return result;
}

namespace {

// A line of command words longer than this is refused whole: the host never needs as much, and
// reading on without a bound would let one endless line take all the memory.
constexpr std::size_t kLongestCommandLine = 64 * 1024;

enum class LineRead { Line, TooLong, End };

// Reads one line of standard input without its line ending ("\n" or "\r\n").
LineRead readCommandLine(std::istream& input, std::string& line) {
    line.clear();
    bool tooLong = false;
    std::streambuf* buffer = input.rdbuf();
    while (true) {
        const int c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            input.setstate(std::ios::eofbit);
            if (line.empty() && !tooLong)
                return LineRead::End;
            break;
        }
        if (c == '\n')
            break;
        if (line.size() < kLongestCommandLine)
            line.push_back(static_cast<char>(c));
        else
            tooLong = true;
    }
    if (tooLong)
        return LineRead::TooLong;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return LineRead::Line;
}

}  // namespace

int runSpokewire(int argc, char** argv, std::istream& input, Console& console) {
    Output::WriteVersion(kSpokewireVersion);
    // The ANT+ network key the user gives for real sensors; a value that is not one is the
    // caller's mistake, said in one line, and nothing runs.
    std::string keyError;
    const auto key = platform::antkey::antPlusNetworkKey(keyError);
    if (!key) {
        Output::Log(LOG_ERROR, 4, keyError, 1, -1);
        return kExitConfigurationError;
    }
    console.antPlusNetworkKey = *key;
    // The vendor's ANT agent that holds the stick exists only on the original desktop; there is
    // nothing to end here.

    if (!console.Test_Init()) {
        console.closeLibrary();
        return 0;
    }

    if (argc > 1) {
        std::string line;
        for (int i = 1; i < argc; ++i) {
            line += argv[i];
            line += ' ';
        }
        console.ProcessArguments(line);
    }

    boost::asio::io_service io;
    TimerJobs jobs(console, io);
    jobs.start();
    boost::thread timerThread([&io] { io.run(); });

    int code = 0;
    while (true) {
        if (console.bDone) {
            code = 0;
            break;
        }
        std::string line;
        const LineRead read = readCommandLine(input, line);
        if (read == LineRead::End) {
            code = 1;
            break;
        }
        if (read == LineRead::TooLong) {
            Output::Log(LOG_ERROR, "invalid command: line longer than " +
                                       std::to_string(kLongestCommandLine) + " bytes");
            continue;
        }
        console.ProcessArguments(line);
    }
    io.stop();
    timerThread.join();
    if (code == 1) {
        // Leave no library thread calling into the console while the process unwinds.
        console.closeLibrary();
    }
    return code;
}

}  // namespace spokewire
