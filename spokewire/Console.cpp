#include "spokewire/Console.h"

#include <cstdio>
#include <cstdlib>

#include "spokewire/Output.h"

namespace spokewire {

namespace {
std::atomic<Console*> currentConsole{nullptr};
}  // namespace

Console::Console(AntLibrary& library, std::string path)
    : exitProcess([](int code) {
          std::fflush(stdout);
          std::_Exit(code);
      }),
      ant(library),
      libraryPath(std::move(path)) {
    currentConsole = this;
}

Console::~Console() {
    Console* self = this;
    currentConsole.compare_exchange_strong(self, nullptr);
}

Console* Console::current() {
    return currentConsole;
}

bool Test_ResponseCallback(uint8_t channel, uint8_t messageId) {
    if (Console* console = Console::current())
        return console->Test_ResponseCallback(channel, messageId);
    return true;
}

bool Test_ChannelCallback(uint8_t channel, uint8_t event) {
    if (Console* console = Console::current())
        return console->Test_ChannelCallback(channel, event);
    return true;
}

bool ScanningChannelCallback(uint8_t channel, uint8_t event) {
    if (Console* console = Console::current())
        return console->ScanningChannelCallback(channel, event);
    return true;
}

std::shared_ptr<ISimBase> Console::device(uint8_t channel) {
    if (channel >= kChannels)
        return nullptr;
    std::lock_guard<std::mutex> lock(tableMutex);
    return antDevices[channel];
}

std::vector<std::shared_ptr<ISimBase>> Console::discovered() {
    std::lock_guard<std::mutex> lock(tableMutex);
    return discoveredDevices;
}

ChannelStruct Console::channelStruct(uint8_t channel) {
    if (channel >= kChannels)
        return {};
    std::lock_guard<std::mutex> lock(tableMutex);
    return channelStructs[channel];
}

void Console::setDevice(uint8_t channel, std::shared_ptr<ISimBase> object) {
    std::lock_guard<std::mutex> lock(tableMutex);
    antDevices[channel] = std::move(object);
}

std::shared_ptr<ISimBase> Console::takeDevice(uint8_t channel) {
    std::lock_guard<std::mutex> lock(tableMutex);
    return std::exchange(antDevices[channel], nullptr);
}

std::string Console::getDeviceTypeName(uint8_t channel) {
    return channelStruct(channel).kind();
}

void Console::logFailure(int code, const std::string& text, int flag, int channel) {
    Output::Log(LOG_ERROR, code, text, flag, channel);
}

}  // namespace spokewire
