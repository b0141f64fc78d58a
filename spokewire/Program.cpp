#include "spokewire/Program.h"

#include <boost/asio/io_service.hpp>
#include <boost/thread/thread.hpp>

#include <cstdio>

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

int runSpokewire(int argc, char** argv, std::istream& input, Console& console) {
    Output::WriteVersion(kSpokewireVersion);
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
        if (!std::getline(input, line)) {
            code = 1;
            break;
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
