// Standard input of the console: bytes through the command reader, as the read source hands
// them over, into the console delegate over the built-in simulated world on the manual clock.
//
// Input: the first byte is the size of each read (0 stands for the reader's 1024), the rest is
// what arrives on standard input. After the reads, a few simulated seconds let the connections
// and trainer commands play out; then the end of input runs the exit sequence.

#include <chrono>
#include <cstdint>
#include <memory>

#include "FuzzLibrary.h"
#include "platform/ble/Backend.h"
#include "platform/fuzzing/FuzzInput.h"
#include "sensorweave/CommandReader.h"
#include "sensorweave/Output.h"
#include "sensorweave/VLDelegate.h"
#include "sim/ble/BuiltinWorld.h"

using namespace std::chrono_literals;

namespace {

struct Console : FuzzLibrary {
    Console() {
        sensorweave::Output::setSink([](const std::string&) {});
        platform::ble::setDefaultBackend(sim::ble::makeBuiltinWorld());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Console console;
    platform::fuzzing::FuzzInput input(data, size);
    size_t readSize = input.byte();
    if (readSize == 0)
        readSize = sensorweave::CommandReader::kMaxLineLength;

    auto delegate = std::make_shared<sensorweave::VLDelegate>();
    delegate->start();
    console.runtime.advance(100ms);
    bool exited = false;
    sensorweave::CommandReader reader(*delegate, [&] { exited = true; });
    while (!input.empty() && !exited) {
        auto chunk = input.take(readSize);
        reader.handleRead(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        console.runtime.advance(20ms);
    }
    console.runtime.advance(3s);
    if (!exited)
        reader.handleEndOfInput();
    // Lines after the exit command in the same read are still dispatched, and the process then
    // ends; here, what they started is let go instead, so that one input leaves nothing behind.
    delegate->disconnectAll();
    console.runtime.advance(5s);
    // Cancelled timers would wait for their due time in a later input: the input frees what
    // it allocated, so libFuzzer's leak check has no cause to run.
    platform::scheduler::dropCancelled();
    return 0;
}
