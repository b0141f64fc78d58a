#include "sensorweave/ConsoleProgram.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "VLConnector/settings/VLConnectorSettings.h"
#include "platform/log/SystemLog.h"
#include "platform/plist/UserDefaults.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/ReadSource.h"
#include "platform/runtime/RunLoop.h"
#include "sensorweave/CommandReader.h"
#include "sensorweave/Output.h"
#include "sensorweave/VLDelegate.h"

namespace sensorweave {

int ConsoleProgram::run(int inputFd, int outputFd) {
    const int boundBefore = Output::bindTo(outputFd);
    auto delegatePtr = std::make_shared<VLDelegate>();
    VLDelegate& delegate = *delegatePtr;
    std::atomic<bool> runLoopIsStopped{false};
    std::shared_ptr<platform::ReadSource> source;

    CommandReader reader(delegate, [&] {
        runLoopIsStopped = true;
        if (source)
            source->cancel();
        platform::RunLoop::main().wakeUp();
    });

    // One read and its commands (or the end of input), never beside the first "version" line:
    // what is read before it is refused, all of it before the line.
    std::atomic<bool> inputEnded{false};
    auto readOnce = [&reader, &delegate, &inputEnded, inputFd] {
        char buffer[CommandReader::kMaxLineLength];
        ssize_t n;
        do {
            n = ::read(inputFd, buffer, sizeof buffer);
        } while (n < 0 && errno == EINTR);
        delegate.handleCommands([&] {
            if (n <= 0) {
                inputEnded = true;
                reader.handleEndOfInput();
                return;
            }
            reader.handleRead(buffer, static_cast<size_t>(n));
        });
    };
    // The reader runs on the worker queue, one read after the other.
    source = std::make_shared<platform::ReadSource>(inputFd, platform::DispatchQueue::global(),
                                                    [&inputEnded, readOnce] {
                                                        if (!inputEnded)
                                                            readOnce();
                                                    });

    // What the host wrote before we started is read before the radio starts: a command sent
    // before the "version" line is refused on every run, not only when the line is late.
    platform::DispatchQueue::global()->sync([&] {
        pollfd ready{inputFd, POLLIN, 0};
        while (!inputEnded && ::poll(&ready, 1, 0) > 0)
            readOnce();
    });
    delegate.start();
    source->resume();

    runMainLoop(runLoopIsStopped);
    source->cancel();
    // Let any handler still running on the worker finish before the reader goes away.
    platform::DispatchQueue::global()->sync([] {});
    // A setting that could not be saved while another program held the settings file is
    // saved now.
    VLConnectorSettings::shared()->saveSettings();
    platform::UserDefaults::standard().synchronize();
    platform::logToStderr("Outta here!");
    Output::bindTo(boundBefore);
    return 0;
}

void ConsoleProgram::runMainLoop(const std::atomic<bool>& stopped) {
    // No pause between turns: a connect's chain of callbacks and the version line would each
    // wait for it. Waiting on the queue costs nothing while there is nothing to do, and the
    // sample timer keeps its one-second period either way.
    while (!stopped) {
        if (!platform::RunLoop::main().runOnce())
            break;
    }
}

}  // namespace sensorweave
