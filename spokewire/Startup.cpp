// Start-up of the host library and the stick, the start-up handshake, tear-down and the bodies
// of the periodic jobs.

#include <boost/thread/lock_types.hpp>

#include <algorithm>
#include <cstdio>

#include "platform/text/SafeField.h"
#include "spokewire/Console.h"
#include "spokewire/Output.h"
#include "spokewire/VirtualPower.h"

namespace spokewire {

bool Console::Test_Init() {
    if (!ant.ANT_Load(libraryPath)) {
        logFailure(3, "Failed to load ANT Library", 1, -1);
        exitProcess(71);
        return false;
    }
    if (ant.ANT_LibVersionSupport())
        Output::Log(LOG_TRACE, std::string("ANT Library Version: ") + ant.ANT_LibVersion());

    bDone = false;
    bDisplay = true;
    for (uint8_t channel = 0; channel < kChannels; ++channel) {
        // A reset of the stick takes its channels: nothing goes on for them, and the host is
        // told of each one it had, as of every channel that closes.
        const bool scan = isScanInUse(channel);
        if (letGoOfDevice(channel) || scan)
            Output::WriteChannelClosed(getDeviceTypeName(channel), channel);
        channelStates[channel] = STATE_CHANNEL_CLOSED;
        bChannelInUse[channel] = false;
        bChannelConnected[channel] = false;
        ucChannelEventsSeen[channel] = 0;
    }
    resetSignalBuffers();

    startupBegan = startupClock();
    startupNappedMs = 0;
    if (!resetANTSystem())
        return false;

    for (int naps = 0;;) {
        if (antSystemInitialized) {
            ant.ANT_GetDeviceUSBPID(&PID);
            ant.ANT_GetDeviceUSBVID(&VID);
            Output::WriteUSBInfo(VID, PID, numChannels);
            return true;
        }
        if (startupWaitedMs() + kNapMs > kStartupLimitMs)
            break;
        startupNap(kNapMs);
        ++naps;
        // A stick that reported a busy channel gets another reset (and handshake) every second,
        // while there is time for one: the reset's own nap and a handshake.
        if (naps % 20 == 0 && startupWaitedMs() + 1000 <= kStartupLimitMs)
            resetANTSystem();
    }
    if (bDone)
        return false;  // the stick went away, which the reset that found none said
    // The host gets a line that says why, not only the end of the program.
    uint16_t vid = 0, pid = 0;
    ant.ANT_GetDeviceUSBVID(&vid);
    ant.ANT_GetDeviceUSBPID(&pid);
    char stick[40];
    std::snprintf(stick, sizeof stick, "The ANT stick (USB %04X:%04X)", vid, pid);
    logFailure(
        4,
        std::string(stick) +
            (resetFailed ? " reports a channel in use after every reset" : " does not answer") +
            ": no start-up handshake within 15 s",
        1, -1);
    return false;
}

bool Console::resetANTSystem() {
    ant.ANT_Close();
    bool found = false;
    // Sticks the machine has but that could not be opened, and why (the library says when it
    // can): the user can mend that.
    std::string problems;
    for (uint8_t device = 0; device < 10 && !found; ++device) {
        found = ant.ANT_Init(device, 50000, 0, 0);
        const char* problem = !found && ant.ANT_StickProblem ? ant.ANT_StickProblem() : nullptr;
        if (problem && *problem)
            problems += (problems.empty() ? ": " : "; ") + platform::text::safeField(problem, 200);
        // The host asked for a simulated stick whose world cannot be read: say where and why,
        // and end rather than go on to real sticks.
        const char* worldError = !found && device == 0 && ant.ANT_SimulatedWorldError
                                     ? ant.ANT_SimulatedWorldError()
                                     : nullptr;
        if (worldError && *worldError) {
            logFailure(4, worldError, 1, -1);
            bDone = true;
            exitProcess(kExitConfigurationError);
            return false;
        }
    }
    if (!found) {
        logFailure(4, "No ant stick found" + problems, 1, -1);
        bDone = true;
        return false;
    }
    Output::Log(LOG_TRACE, "ANT stick found");
    Output::Log(LOG_TRACE, "Resetting module...");
    ant.ANT_ResetSystem();
    startupNap(500);
    antSystemInitialized = false;
    resetFailed = false;
    channelsInitialized = 0;

    Output::Log(LOG_TRACE, "Setting network key...");
    ant.ANT_AssignResponseFunction(&spokewire::Test_ResponseCallback, aucResponseBuffer);
    std::array<uint8_t, 8> key = antPlusNetworkKey;
    ant.ANT_SetNetworkKey(0, key.data());
    key = kSecondNetworkKey;
    ant.ANT_SetNetworkKey(1, key.data());
    return true;
}

void Console::startupNap(uint32_t ms) {
    ant.ANT_Nap(ms);
    startupNappedMs += ms;
}

uint64_t Console::startupWaitedMs() const {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(startupClock() - startupBegan);
    return std::max<uint64_t>(startupNappedMs, static_cast<uint64_t>(elapsed.count()));
}

void Console::tearDown() {
    for (uint8_t channel = 0; channel < kChannels; ++channel) {
        auto object = device(channel);
        if (!object && !isScanInUse(channel))
            continue;
        // Awaited before it is sent: the answer may come before the close call returns.
        closeAnswerAwaited[channel] = true;
        if (!closeChannel(object ? object->channel() : channel))
            closeAnswered(channel);
    }
    // The stick's answer to each close writes its "Channel Closed" line, and closing the library
    // would drop the answers still on their way: it waits for them, a short while at most. An
    // answer that refuses the close ends the wait for its channel as well, and so does a stick
    // that went away. The host library's answers come in its naps (as in the start-up's wait).
    auto answered = [&] {
        return std::none_of(closeAnswerAwaited.begin(), closeAnswerAwaited.end(),
                            [](const std::atomic<bool>& awaited) { return awaited.load(); });
    };
    for (uint32_t waited = 0; !answered() && waited < kCloseAnswersWaitMs; waited += kNapMs)
        ant.ANT_Nap(kNapMs);
    for (auto& awaited : closeAnswerAwaited)
        awaited = false;
    // A channel the stick did not answer for (or could not be asked to close, being gone) ends
    // with the library all the same: what its trainer had not confirmed is told failed.
    for (uint8_t channel = 0; channel < kChannels; ++channel)
        letGoOfDevice(channel);
    {
        std::lock_guard<std::mutex> lock(tableMutex);
        discoveredDevices.clear();
    }
    ant.ANT_Close();
}

void Console::deviceRemoved() {
    tearDown();
    exitProcess(73);
}

void Console::closeLibrary() {
    if (ant.ANT_Close)
        ant.ANT_Close();
}

void Console::getChannelStatuses() {
    uint8_t count = numChannels;
    for (uint8_t channel = 0; channel < count; ++channel) {
        if (!ant.ANT_RequestMessage(channel, ant::MESG_CHANNEL_STATUS_ID))
            logFailure(2, "ANT_RequestMessage_RTO failed, MESG_CHANNEL_STATUS_ID", 0, channel);
    }
}

void Console::handleStartupMessage() {
    uint8_t reason = aucResponseBuffer[0];
    std::string text = "RESET Complete, reason: ";
    if (reason == 0) {
        text += "RESET_POR";
    } else {
        if (reason & 0x80)
            text += "RESET_SUSPEND ";
        if (reason & 0x40)
            text += "RESET_SYNC ";
        if (reason & 0x20)
            text += "RESET_CMD ";
        if (reason & 0x02)
            text += "RESET_WDT ";
        if (reason & 0x01)
            text += "RESET_RST ";
    }
    Output::Log(LOG_TRACE, text);
}

void Console::handleCapabilities() {
    numChannels = aucResponseBuffer[0];
    hasLowPrioritySearch = aucResponseBuffer[3] & 0x20;
    hasProximitySearch = aucResponseBuffer[4] & 0x10;
    getChannelStatuses();
}

void Console::handleChannelStatus(uint8_t channel) {
    uint8_t status = aucResponseBuffer[1] & 3;
    if (status == 0 && channel < kChannels)
        bChannelInUse[channel] = false;
    Output::WriteChannelState(status, channel);
    if (antSystemInitialized)
        return;
    if (status != 0)
        resetFailed = true;
    uint8_t counted = ++channelsInitialized;
    if (status == 0 && counted == numChannels && !resetFailed) {
        antSystemInitialized = true;
        Output::WriteConnected();
    }
}

void Console::handleSerialError(uint8_t channel) {
    if (!antSystemInitialized)
        return;
    const char* name = nullptr;
    switch (aucResponseBuffer[0]) {
        case 1:
            Output::WriteUSBRemoved("unknown");
            logFailure(4, "USB Stick Removed", 1, channel);
            // Nothing the stick was asked will be answered now.
            for (auto& awaited : closeAnswerAwaited)
                awaited = false;
            return;
        case 0:
            name = "DSI_SERIAL_ENONE";
            break;
        case 2:
            name = "DSI_SERIAL_EWRITE";
            break;
        case 3:
            name = "DSI_SERIAL_EREAD";
            break;
        case 255:
            name = "DSI_SERIAL_EOTHER";
            break;
        default:
            name = "UNKNOWN";
            break;
    }
    logFailure(12, std::string("DSI ERROR code: ") + name, 0, channel);
}

bool Console::checkHeartbeat() {
    bool beat;
    {
        boost::shared_lock<boost::shared_mutex> lock(myLock);
        beat = beatReceived;
    }
    if (!beat) {
        Output::Log(LOG_ERROR, 0,
                    "No -beat within 90 s: the host is taken to be gone; closing the channels "
                    "and ending",
                    0, -1);
        tearDown();
        ant.ANT_Nap(3000);
        exitProcess(74);
        return false;
    }
    Output::Log(LOG_TRACE, "Received Beat");
    boost::unique_lock<boost::shared_mutex> lock(myLock);
    beatReceived = false;
    return true;
}

std::vector<std::pair<uint8_t, std::shared_ptr<VirtualPowerDisplay>>> Console::openTransmitters() {
    std::vector<std::pair<uint8_t, std::shared_ptr<VirtualPowerDisplay>>> open;
    for (uint8_t channel = 0; channel < kChannels; ++channel) {
        if (!isOpen(channel) || getDeviceTypeName(channel) != "vpw")
            continue;
        if (auto transmitter = std::dynamic_pointer_cast<VirtualPowerDisplay>(device(channel)))
            open.emplace_back(channel, std::move(transmitter));
    }
    return open;
}

void Console::sendVirtualPower() {
    if (!virtualPowerEnabled || !virtualPowerMessageReceived || virtualPowerTimeoutExceeded)
        return;
    // Every open transmitter, each with its own pages, carries the host's power.
    for (auto& [channel, transmitter] : openTransmitters())
        transmitter->SendData(currentPower, currentSpeed, currentCadence, channel, wheelCirc);
}

void Console::handleVirtualPowerTimeout() {
    if (!virtualPowerEnabled)
        return;
    int32_t counter = virtualPowerCounter;
    if (counter > previousVirtualPowerCounter) {
        previousVirtualPowerCounter = counter;
        virtualPowerTimeoutExceeded = false;
    } else {
        virtualPowerTimeoutExceeded = true;
        virtualPowerMessageReceived = false;
    }
}

}  // namespace spokewire
