// The channel table: openers, the set-up chain driven by the library's responses, and closing.

#include <boost/thread/lock_types.hpp>

#include "spokewire/Console.h"
#include "spokewire/HRMDisplay.h"
#include "spokewire/Output.h"

namespace spokewire {

namespace {
bool startsWithScan(const std::string& name) {
    return name.rfind("scan", 0) == 0;
}
}  // namespace

uint8_t Console::getOpenChannel() {
    int limit = std::min<int>(numChannels, kChannels);
    for (uint8_t channel = 0; channel < limit; ++channel) {
        if (!bChannelInUse[channel]) {
            ant.ANT_CloseChannel(channel);
            ant.ANT_UnAssignChannel(channel);
            return channel;
        }
    }
    return 255;
}

void Console::openWith(uint8_t channel, const ChannelStruct& base, uint16_t deviceNumber,
                       uint8_t pair, bool takesPairFlag, uint8_t proximityBin,
                       std::shared_ptr<ISimBase> object) {
    if (channel >= kChannels)
        return;
    object->setChannel(channel);
    ChannelStruct s = base;
    s.channelNumber = channel;
    s.deviceNumber = deviceNumber;
    s.proximityBin = proximityBin;
    if (takesPairFlag && pair)
        s.deviceType |= 0x80;
    // A channel that is not closed is another set-up's or another sensor's: it is left as it is.
    if (channelStates[channel] != STATE_CHANNEL_CLOSED) {
        Output::Log(LOG_DEBUG, "Channel not closed");
        Output::WriteChannelClosed(s.kind(), channel);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(tableMutex);
        antDevices[channel] = std::move(object);
        channelStructs[channel] = s;
    }
    // A set-up that fails gives the channel back and tells the host it closed.
    setUpAntChannel(s);
}

void Console::setUpHeartRate(uint8_t channel, uint16_t deviceNumber, uint8_t proximityBin) {
    openWith(channel, _hrChannel, deviceNumber, 0, false, proximityBin,
             std::make_shared<HRMDisplay>());
}

void Console::setUpScan(uint8_t channel) {
    if (channel >= kChannels)
        return;
    ChannelStruct s = _scanningChannel;
    s.channelNumber = channel;
    if (channelStates[channel] != STATE_CHANNEL_CLOSED) {
        Output::Log(LOG_DEBUG, "Channel not closed");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(tableMutex);
        channelStructs[channel] = s;
    }
    setUpAntChannel(s);
}

void Console::startScanning(uint8_t channel) {
    setUpScan(channel);
}

bool Console::setUpAntChannel(ChannelStruct s) {
    const uint8_t channel = s.channelNumber;
    Output::Log(LOG_TRACE, "setting proximity," + std::to_string(s.proximityBin) + "," +
                               std::to_string(channel));
    if (channel >= kChannels)
        return false;
    if (channelStates[channel] != STATE_CHANNEL_CLOSED) {
        Output::Log(LOG_DEBUG, "Channel not closed");
        return false;
    }
    bSettingUpChannel = true;
    bChannelInUse[channel] = true;
    closeAsked[channel] = false;
    channelStates[channel] = STATE_CHANNEL_OPENING;

    bool result;
    if (hasProximitySearch && s.deviceNumber == 0 && s.proximityBin >= 1 && s.proximityBin <= 10)
        result = ant.ANT_SetProximitySearch_RTO(channel, s.proximityBin, 5000);
    else
        result = assignAntChannel(s);
    if (!result) {
        logFailure(2, "ANT_AssignChannel_RTO or ANT_SetProximitySearch operation failed", 1,
                   channel);
        setUpFailed(channel);
    }
    for (int naps = 0; naps < 5 && bSettingUpChannel; ++naps)
        ant.ANT_Nap(500);
    if (bSettingUpChannel) {
        logFailure(7, "setting up channel failed", 1, channel);
        setUpFailed(channel);
        bSettingUpChannel = false;
    }
    return result;
}

void Console::setUpFailed(uint8_t channel) {
    closeChannel(channel);
    // An open channel is done with by the answer to its close, as every open channel is.
    if (isOpen(channel))
        return;
    // One the stick never opened has no close to answer (the stick refuses to close a channel
    // that is not open): its set-up gives it back here, and the host is told it closed, once.
    giveChannelBack(channel);
}

bool Console::assignAntChannel(const ChannelStruct& s) {
    Output::Log(LOG_TRACE, "setting up channel," + std::to_string(s.channelNumber));
    Output::Log(LOG_TRACE, "Assigning Channel," + std::to_string(s.channelNumber));
    const std::string name = s.kind();
    uint8_t type = 1, network = 0;
    if (name == "pbp" || name == "ic300" || name == "ic400pt" || name == "ic400ru")
        network = 1;
    else if (name == "vpw")
        type = 0x10;  // master: the console transmits
    return ant.ANT_AssignChannel_RTO(s.channelNumber, type, network, 5000);
}

bool Console::closeChannel(uint8_t channel) {
    if (channel >= kChannels)
        return false;
    if (bChannelInUse[channel] && !bChannelConnected[channel])
        bSettingUpChannel = false;
    const bool sent = ant.ANT_CloseChannel(channel);
    resetSignalBuffer(channel);
    return sent;
}

void Console::closeAnswered(uint8_t channel) {
    if (channel < kChannels)
        closeAnswerAwaited[channel] = false;
}

bool Console::waitForState(uint8_t channel, ChannelState state) {
    if (channel >= kChannels)
        return false;
    for (int tries = 0; tries < 21; ++tries) {
        if (channelStates[channel] == state)
            return true;
        ant.ANT_Nap(500);
    }
    return false;
}

std::string Console::getChannelState(uint8_t channel) {
    if (channel >= kChannels)
        return "";
    return ChannelStateNames[std::min<uint8_t>(channelStates[channel], 2)];
}

bool Console::Test_ResponseCallback(uint8_t channel, uint8_t messageId) {
    switch (messageId) {
        case ant::MESG_STARTUP_MESG_ID:
            handleStartupMessage();
            break;
        case ant::MESG_CAPABILITIES_ID:
            handleCapabilities();
            break;
        case ant::MESG_CHANNEL_STATUS_ID:
            handleChannelStatus(channel);
            break;
        case ant::MESG_SERIAL_ERROR_ID:
            handleSerialError(channel);
            break;
        case ant::MESG_CHANNEL_ID_ID:
            handleChannelIdAnswer(channel);
            break;
        case ant::MESG_RESPONSE_EVENT_ID:
            handleChannelResponse(channel);
            break;
        default:
            break;
    }
    return true;
}

void Console::handleChannelResponse(uint8_t answeredChannel) {
    using namespace ant;
    const uint8_t id = aucResponseBuffer[1];
    const uint8_t code = aucResponseBuffer[2];
    uint8_t channel = answeredChannel;
    // The extended-messages and scan-mode commands are the stick's, not a channel's: their
    // answers name channel 0 whichever channel's set-up asked. They belong to the set-up that
    // asked them, and one that no set-up asked is nobody's.
    if (id == MESG_RX_EXT_MESGS_ENABLE_ID || id == MESG_OPEN_RX_SCAN_ID) {
        const int asker =
            (id == MESG_RX_EXT_MESGS_ENABLE_ID ? extendedMessagesAsker : scanModeAsker)
                .exchange(-1);
        if (asker < 0)
            return;
        channel = static_cast<uint8_t>(asker);
    }
    const bool inTable = channel < kChannels;
    const bool opening = inTable && channelStates[channel] == STATE_CHANNEL_OPENING;

    if (code != RESPONSE_NO_ERROR) {
        switch (code) {
            case CHANNEL_IN_WRONG_STATE:
                break;
            case INVALID_MESSAGE:
                logFailure(id == MESG_RX_EXT_MESGS_ENABLE_ID ? 8 : 10,
                           "INVALID_MESSAGE - Command: " + std::to_string(id), 0, channel);
                break;
            case EVENT_COMMAND_TIMEOUT:
                logFailure(7, "EVENT_COMMAND_TIMEOUT received", 0, channel);
                break;
            default:
                if (opening)
                    logFailure(9,
                               "Unhandled response: " + std::to_string(code) +
                                   " Command: " + std::to_string(id),
                               0, channel);
                break;
        }
        if (id == MESG_CLOSE_CHANNEL_ID)
            closeAnswered(channel);  // refused: nothing more comes for it
        return;
    }

    switch (id) {
        case MESG_NETWORK_KEY_ID:
            ant.ANT_SetTransmitPower(3);
            return;
        case MESG_RADIO_TX_POWER_ID:
            ant.ANT_RequestMessage(0, MESG_CAPABILITIES_ID);
            return;
        case MESG_UNASSIGN_CHANNEL_ID:
            return;
        case MESG_CLOSE_CHANNEL_ID:
            if (inTable)
                handleCloseAnswer(channel);
            closeAnswered(channel);
            return;
        case MESG_PROX_SEARCH_CONFIG_ID:
        case MESG_ASSIGN_CHANNEL_ID:
        case MESG_CHANNEL_ID_ID:
        case MESG_CHANNEL_RADIO_FREQ_ID:
        case MESG_CHANNEL_MESG_PERIOD_ID:
        case MESG_CHANNEL_SEARCH_TIMEOUT_ID:
        case MESG_SET_LP_SEARCH_TIMEOUT_ID:
        case MESG_RX_EXT_MESGS_ENABLE_ID:
        case MESG_OPEN_CHANNEL_ID:
        case MESG_OPEN_RX_SCAN_ID:
            break;
        default:
            logFailure(11, "Unknown command" + std::to_string(id), 0, channel);
            return;
    }
    if (!inTable)
        return;
    if (id == MESG_OPEN_CHANNEL_ID) {
        handleOpenAnswer(channel);
        return;
    }

    const char* wrongState = nullptr;
    switch (id) {
        case MESG_PROX_SEARCH_CONFIG_ID:
            wrongState = "MESG_PROX_SEARCH_CONFIG_ID: entered with Invalid State";
            break;
        case MESG_ASSIGN_CHANNEL_ID:
            wrongState = "MESG_ASSIGN_CHANNEL_ID: entered with Invalid State";
            break;
        case MESG_CHANNEL_ID_ID:
            wrongState = "MESG_CHANNEL_ID_ID: entered with Invalid State";
            break;
        case MESG_CHANNEL_RADIO_FREQ_ID:
            wrongState = "MESG_CHANNEL_RADIO_FREQ_ID: entered with Invalid State";
            break;
        case MESG_CHANNEL_MESG_PERIOD_ID:
            wrongState = "MESG_CHANNEL_MESG_PERIOD_ID: entered with Invalid State";
            break;
        case MESG_CHANNEL_SEARCH_TIMEOUT_ID:
        case MESG_SET_LP_SEARCH_TIMEOUT_ID:
            wrongState =
                "MESG_CHANNEL_SEARCH_TIMEOUT_ID or MESG_SET_LP_SEARCH_TIMEOUT_ID : entered with "
                "Invalid State";
            break;
        case MESG_RX_EXT_MESGS_ENABLE_ID:
            wrongState = "MESG_RX_EXT_MESGS_ENABLE_ID: entered with Invalid State";
            break;
        case MESG_OPEN_RX_SCAN_ID:
            wrongState = "MESG_OPEN_RX_SCAN_ID: entered with Invalid State";
            break;
    }
    if (!opening) {
        logFailure(6, wrongState, 0, channel);
        setUpFailed(channel);
        return;
    }

    const ChannelStruct s = channelStruct(channel);
    const std::string name = s.kind();
    auto failed = [&](const char* text) {
        logFailure(2, text, 1, channel);
        setUpFailed(channel);
    };
    switch (id) {
        case MESG_PROX_SEARCH_CONFIG_ID:
            Output::Log(LOG_DEBUG, "Proximity set!");
            if (!assignAntChannel(s))
                failed("assignAntChannel failed");
            break;
        case MESG_ASSIGN_CHANNEL_ID:
            if (!ant.ANT_SetChannelId_RTO(channel, s.deviceNumber, s.deviceType, s.transmissionType,
                                          5000))
                failed("ANT_SetChannelId_RTO failed");
            break;
        case MESG_CHANNEL_ID_ID:
            if (ant.ANT_SetChannelRFFreq_RTO(channel, s.radioFrequency, 2000))
                Output::Log(LOG_TRACE, "setting Radio Frequency");
            else
                failed("ANT_SetChannelRFFreq_RTO failed");
            break;
        case MESG_CHANNEL_RADIO_FREQ_ID:
            if (startsWithScan(name)) {
                Output::Log(LOG_TRACE, "enabling ext messages");
                extendedMessagesAsker = channel;
                ant.ANT_RxExtMesgsEnable(1);
            } else {
                ant.ANT_SetChannelPeriod(channel, s.period);
            }
            break;
        case MESG_CHANNEL_MESG_PERIOD_ID:
            if (hasLowPrioritySearch) {
                if (!ant.ANT_SetLowPriorityChannelSearchTimeout_RTO(channel, 255, 5000))
                    failed("ANT_SetLowPriorityChannelSearchTimeout_RTO");
            } else if (!ant.ANT_SetChannelSearchTimeout_RTO(channel, 255, 5000)) {
                failed("ANT_SetChannelSearchTimeout_RTO failed");
            }
            break;
        case MESG_CHANNEL_SEARCH_TIMEOUT_ID:
        case MESG_SET_LP_SEARCH_TIMEOUT_ID:
            if (ant.ANT_OpenChannel_RTO(channel, 5000))
                ant.ANT_AssignChannelEventFunction(channel, &spokewire::Test_ChannelCallback,
                                                   aucChannelBuffer);
            else
                failed("ANT_OpenChannel_RTO failed");
            break;
        case MESG_RX_EXT_MESGS_ENABLE_ID:
            if (startsWithScan(name)) {
                Output::Log(LOG_TRACE, "Opening scan mode");
                scanModeAsker = channel;
                if (ant.ANT_OpenRxScanMode_RTO(5000)) {
                    ant.ANT_AssignChannelEventFunction(channel, &spokewire::ScanningChannelCallback,
                                                       aucChannelBuffer);
                } else {
                    scanModeAsker = -1;  // an answer coming after this is no news
                    failed("ANT_OpenRxScanMode_RTO failed");
                }
            }
            break;
        case MESG_OPEN_RX_SCAN_ID: {
            // A scan opened anew tells the host of every device it hears, those an earlier
            // scan found among them.
            std::unique_lock<std::mutex> lock(tableMutex);
            toldOnScan.clear();
            lock.unlock();
            channelStates[channel] = STATE_CHANNEL_OPEN;
            Output::WriteSearchStarted(name, channel);
            bChannelInUse[channel] = true;
            bSettingUpChannel = false;
            break;
        }
    }
}

void Console::handleOpenAnswer(uint8_t channel) {
    auto object = device(channel);
    if (!object)
        return;
    if (channelStates[channel] != STATE_CHANNEL_OPENING) {
        logFailure(6, "MESG_OPEN_CHANNEL_ID: entered with Invalid State", 0, channel);
        setUpFailed(channel);
        return;
    }
    channelStates[channel] = STATE_CHANNEL_OPEN;
    const ChannelStruct s = channelStruct(channel);
    if (s.kind() == "vpw") {
        // Every transmitter the host is told open carries the host's power: this one beside any
        // other open already. The first one waits for power the host gives from now on (what it
        // gave a transmitter before is no power for this one; see letGoOfDevice).
        virtualPowerChannel = channel;
        virtualPowerEnabled = true;
        Output::WritePowerOutOpen(channel, s.deviceNumber);
    } else {
        Output::WriteSearchStarted(s.kind(), channel);
    }
    bChannelInUse[channel] = true;
    object->setChannel(channel);
    bSettingUpChannel = false;
}

std::shared_ptr<ISimBase> Console::letGoOfDevice(uint8_t channel) {
    auto object = takeDevice(channel);
    if (!object)
        return nullptr;
    const std::string name = getDeviceTypeName(channel);
    if (name == "vpw" && openTransmitters().empty()) {
        // The last transmitter is gone: the host's power stops here, and a transmitter opened
        // later waits for the host to give power again.
        virtualPowerEnabled = false;
        virtualPowerMessageReceived = false;
    }
    if (name == "ic400pt" || name == "ic400ru") {
        // An ic400 with a half gone is paired no more; "-ic400" opens and pairs both anew.
        std::lock_guard<std::mutex> lock(ic400Mutex);
        std::erase_if(ic400Pairings, [&](const Ic400Pairing& pairing) {
            return pairing.powerTapChannel == channel || pairing.resistanceUnitChannel == channel;
        });
    }
    // The retry job serves no trainer here any more, and a trainer opened on this channel again
    // gets the load the host asks for, whatever the last one was.
    TrainerCommandState pending;
    {
        boost::unique_lock<boost::shared_mutex> lock(myLock);
        pending = trainerCommands[channel];
        trainerCommands[channel] = {};
    }
    endTrainerCommands(channel, pending, object);
    return object;
}

void Console::handleCloseAnswer(uint8_t channel) {
    // The close is done with here, wholly: the stick's closed event that follows finds the
    // channel closed (see isOpen), and the host told of it may open the channel again at once.
    giveChannelBack(channel);
}

void Console::giveChannelBack(uint8_t channel) {
    const bool scan = isScanInUse(channel);
    auto object = letGoOfDevice(channel);
    const std::string name = getDeviceTypeName(channel);
    forgetChannel(channel);
    if (object || scan)
        Output::WriteChannelClosed(name, channel);
}

}  // namespace spokewire
