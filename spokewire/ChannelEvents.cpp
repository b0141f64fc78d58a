// Channel events of open channels and of the scan channel, the channel-id request and answer,
// and the per-channel signal strength.

#include <boost/thread/lock_types.hpp>

#include <algorithm>
#include <cstring>

#include "spokewire/BikePowerDisplay.h"
#include "spokewire/BikeSpeedCadence.h"
#include "spokewire/Console.h"
#include "spokewire/HRMDisplay.h"
#include "spokewire/Output.h"

namespace spokewire {

namespace {

bool isDataEvent(uint8_t event) {
    return (event >= 0x9A && event <= 0x9C) || (event >= 0xA3 && event <= 0xA5);
}

// The name a device the scan channel heard goes by, from its kind.
const char* discoveredName(uint8_t deviceType) {
    switch (deviceType) {
        case 11:
            return "pw";
        case 120:
            return "hr";
        case 121:
            return "spcd";
        case 122:
            return "cd";
        case 123:
            return "sp";
        default:
            return "unknown";
    }
}

// The object that decodes a device the scan channel heard; none for a kind it does not know.
std::shared_ptr<ISimBase> makeDiscoveredDevice(uint8_t deviceType, uint8_t channel,
                                               uint16_t wheelCirc) {
    switch (deviceType) {
        case 11:
            return std::make_shared<BikePowerDisplay>(channel, wheelCirc);
        case 120:
            return std::make_shared<HRMDisplay>();
        case 121: {
            auto object = std::make_shared<BikeSpdCadDisplay>();
            object->setWheelCirc(wheelCirc);
            return object;
        }
        case 122:
            return std::make_shared<BikeCadenceDisplay>();
        case 123: {
            auto object = std::make_shared<BikeSpeedDisplay>();
            object->setWheelCirc(wheelCirc);
            return object;
        }
        default:
            return nullptr;
    }
}

}  // namespace

std::string Console::sensorTypeName(uint8_t type) {
    switch (type) {
        case 1:
            return "POWER_ONLY";
        case 2:
            return "TORQUE_WHEEL";
        case 3:
            return "TORQUE_CRANK";
        case 4:
            return "CRANK_TORQUE_FREQ";
        default:
            return "UNKNOWN";
    }
}

bool Console::isOpen(uint8_t channel) const {
    return channelStates[channel] == STATE_CHANNEL_OPEN;
}

bool Console::isScanInUse(uint8_t channel) {
    return channel < kChannels && bChannelInUse[channel] &&
           getDeviceTypeName(channel).rfind("scan", 0) == 0;
}

void Console::forgetChannel(uint8_t channel) {
    // The stick lets go of the channel before the table does: a channel the table shows free
    // may be set up again at once, and its "Channel Closed" line is written after this.
    ant.ANT_UnAssignChannel(channel);
    bChannelConnected[channel] = false;
    ucChannelEventsSeen[channel] = 0;
    resetSignalBuffer(channel);
    channelStates[channel] = STATE_CHANNEL_CLOSED;
    bChannelInUse[channel] = false;
}

bool Console::Test_ChannelCallback(uint8_t channel, uint8_t event) {
    if (channel >= kChannels)
        return true;
    // The library refills its buffer for the next event; work on a copy.
    uint8_t message[14];
    std::memcpy(message, aucChannelBuffer, sizeof message);

    if (bChannelConnected[channel])
        updateSignalStrength(channel, event);

    switch (event) {
        case ant::EVENT_RX_FAIL_GO_TO_SEARCH: {
            // The link dropped: what the trainer was last given is no longer known to hold (it
            // may come back having restarted), so the same load asked again is sent again.
            boost::unique_lock<boost::shared_mutex> lock(myLock);
            trainerCommands[channel].load.reset();
            return true;
        }
        case 3:
        case 4:
        case 5:
        case 6: {
            // The end of a transfer the channel's object sent (a power meter's calibration
            // request, which it sends again when the transfer failed): its object's.
            if (auto object = device(channel))
                object->receive(event, message + 1, messageClock());
            return true;
        }
        case 2:
        case 9:
        case 10:
            return true;
        case ant::EVENT_RX_SEARCH_TIMEOUT:
        case ant::EVENT_CHANNEL_CLOSED: {
            // A channel that is not open was done with already, and the host told, by the close
            // answer or by the search time-out the stick's closed event follows: the event is no
            // news (and a channel being set up anew is left alone).
            if (!isOpen(channel))
                return true;
            auto object = letGoOfDevice(channel);
            const std::string name = object ? getDeviceTypeName(channel) : "unknown";
            forgetChannel(channel);
            Output::WriteChannelClosed(name, channel);
            return true;
        }
        case ant::EVENT_CHANNEL_ACTIVE:
            Output::Log(LOG_DEBUG, "Channel Active");
            return true;
        case 0x9D:
        case 0x9E:
        case 0x9F:
            return true;
        default:
            break;
    }
    if (!isDataEvent(event)) {
        logFailure(5, "Event:" + std::to_string(event), 0, channel);
        return true;
    }
    auto object = device(channel);
    if (!object)
        return true;
    object->receive(event, message + 1, messageClock());
    if (bChannelConnected[channel])
        return true;
    // A power meter is identified once its sensor type is known, at its 7th message.
    if (object->getDeviceType() == 11 && ++ucChannelEventsSeen[channel] < 7)
        return true;
    bChannelConnected[channel] = true;
    getChannelID(channel);
    return true;
}

bool Console::ScanningChannelCallback(uint8_t channel, uint8_t event) {
    if (channel >= kChannels)
        return true;
    uint8_t message[14];
    std::memcpy(message, aucChannelBuffer, sizeof message);

    switch (event) {
        case ant::EVENT_RX_SEARCH_TIMEOUT:
        case ant::EVENT_CHANNEL_CLOSED:
            // As on every channel: after a close answer, which told the host, it is no news.
            if (!isOpen(channel))
                return true;
            forgetChannel(channel);
            Output::WriteChannelClosed("scan", channel);
            return true;
        case ant::EVENT_CHANNEL_ACTIVE:
            Output::Log(LOG_DEBUG, "Channel Active");
            return true;
        case 0x9A:
        case 0x9B:
        case 0x9C:
            return true;
        case 0x9D:
        case 0x9E:
        case 0x9F:
            Output::Log(LOG_WARN, "Not expecting EVENT_RX_EXT_ events");
            return true;
        case 0xA3:
        case 0xA4:
        case 0xA5:
            break;
        default:
            logFailure(5, "Event:" + std::to_string(event), 0, channel);
            return true;
    }
    if (!bDisplay || !(message[9] & 0x80))
        return true;
    const uint16_t deviceNumber = static_cast<uint16_t>(message[10] | (message[11] << 8));
    std::shared_ptr<ISimBase> object;
    bool told = false;
    {
        std::lock_guard<std::mutex> lock(tableMutex);
        for (auto& known : discoveredDevices) {
            if (known->deviceNum() == deviceNumber) {
                object = known;
                break;
            }
        }
        told = !toldOnScan.insert(deviceNumber).second;
    }
    if (object && told) {
        object->receive(event, message + 1, messageClock());
        return true;
    }
    if (object) {
        // Found by an earlier scan, which the host let go of with its close: this scan tells
        // it again, on its own channel, as it tells a device heard for the first time, and
        // decodes it afresh: nothing is counted or timed across the time it was not heard.
        object->restartDecoding();
        object->setChannel(channel);
        Output::WriteDeviceFound(discoveredName(object->getDeviceType()), deviceNumber, channel);
        return true;
    }
    auto created = makeDiscoveredDevice(message[12], channel, wheelCirc);
    if (!created) {
        std::lock_guard<std::mutex> lock(tableMutex);
        toldOnScan.erase(deviceNumber);
        return true;
    }
    if (created->getDeviceType() == 11)
        takeOffset(*created);
    created->setChannel(channel);
    created->setDeviceNum(deviceNumber);
    {
        std::lock_guard<std::mutex> lock(tableMutex);
        discoveredDevices.push_back(created);
    }
    Output::WriteDeviceFound(discoveredName(message[12]), deviceNumber, channel);
    return true;
}

void Console::getChannelID(uint8_t channel) {
    if (ant.ANT_RequestMessage(channel, ant::MESG_CHANNEL_ID_ID))
        return;
    for (int retry = 0; retry < 5; ++retry) {
        ant.ANT_Nap(500);
        if (ant.ANT_RequestMessage(channel, ant::MESG_CHANNEL_ID_ID))
            return;
    }
    logFailure(2, "ANT_RequestMessage_RTO failed, MESG_CHANNEL_ID_ID", 1, -1);
}

void Console::handleChannelIdAnswer(uint8_t channel) {
    const uint16_t deviceNumber =
        static_cast<uint16_t>(aucResponseBuffer[1] | (aucResponseBuffer[2] << 8));
    const uint8_t deviceType = aucResponseBuffer[3];
    const uint8_t transmissionType = aucResponseBuffer[4];
    if (deviceNumber == 0 || channel >= kChannels || channelStates[channel] != STATE_CHANNEL_OPEN)
        return;
    auto object = device(channel);
    if (!object)
        return;
    object->setDeviceNum(deviceNumber);
    const std::string name = getDeviceTypeName(channel);
    // An ic400's halves are identified by their objects' device numbers
    // (handleIC400PowerTapSearch).
    if (name == "vpw" || name == "pbp" || name == "ic300" || name == "ic400pt" ||
        name == "ic400ru") {
        Output::WriteDeviceID(name, deviceNumber, channel);
    } else if ((deviceType & 0x7F) == 11) {
        Output::Log(LOG_DEBUG, "Transmission type: " + std::to_string(transmissionType));
        if (transmissionType == 0xA5)
            Output::Log(LOG_DEBUG, "veldr found");
        Output::WritePowerDeviceID(name, deviceNumber, sensorTypeName(object->getSensorType()),
                                   channel);
    } else {
        Output::WriteDeviceID(name, deviceNumber, channel);
    }
}

int Console::findDevice(uint16_t deviceNumber) {
    std::lock_guard<std::mutex> lock(tableMutex);
    for (size_t i = 0; i < discoveredDevices.size(); ++i) {
        if (discoveredDevices[i]->deviceNum() == deviceNumber)
            return static_cast<int>(i);
    }
    return -1;
}

uint8_t Console::findChannel(uint8_t deviceType) {
    int limit = std::min<int>(numChannels, kChannels);
    for (uint8_t channel = 0; channel < limit; ++channel) {
        auto object = device(channel);
        if (object && object->getDeviceType() == deviceType)
            return channel;
    }
    return numChannels;
}

void Console::updateSignalStrength(uint8_t channel, uint8_t event) {
    if (channel >= kChannels)
        return;
    int percent = -1;
    {
        std::lock_guard<std::mutex> lock(tableMutex);
        uint16_t p = eventBufferPointer[channel];
        if (p > 30) {
            p = 0;
            signalValid[channel] = true;
        } else {
            ++p;
        }
        eventBufferPointer[channel] = p;
        bool miss = event == 1 || event == 2 || event == 7 || event == 9;
        lastXEventBuffer[channel][p] = miss ? 0 : 1;
        if (p % 16 == 1 && signalValid[channel]) {
            int hits = 0;
            for (uint8_t mark : lastXEventBuffer[channel])
                hits += mark;
            percent = hits * 100 / 32;
        }
    }
    if (percent >= 0)
        Output::WriteSignalStrength(getDeviceTypeName(channel), static_cast<unsigned>(percent),
                                    channel);
}

void Console::resetSignalBuffer(uint8_t channel) {
    if (channel >= kChannels)
        return;
    std::lock_guard<std::mutex> lock(tableMutex);
    lastXEventBuffer[channel].fill(0);
    eventBufferPointer[channel] = 0;
    signalValid[channel] = false;
}

void Console::resetSignalBuffers() {
    for (uint8_t channel = 0; channel < kChannels; ++channel)
        resetSignalBuffer(channel);
}

}  // namespace spokewire
