// Command words of the ANT+ console: every line of the input through ProcessArguments, as the
// program reads its standard input, with the host library's answers delivered after each line
// and the periodic jobs run on the manual job clock. The fake host has sensors of every kind the
// console opens, so the channel words meet channels with objects behind them.

#include <cstdint>

#include "FuzzConsole.h"
#include "platform/fuzzing/FuzzInput.h"

namespace {

constexpr size_t kMaxLines = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzConsoleSession::run([&](FuzzConsoleSession& session) {
        platform::fuzzing::FuzzInput input(data, size);
        for (size_t lines = 0; !input.empty() && lines < kMaxLines && !session.console.bDone;
             ++lines) {
            session.console.ProcessArguments(input.textUntil('\n'));
            session.fake.deliver();
            session.runJobs();
        }
    });
    return 0;
}
