#include "ScriptedClient.h"

#include "ant_lib/antfs/ANTFSBytes.h"
#include "ant_lib/antfs/ANTFSTypes.h"

namespace {
constexpr uint8_t kChannel = 0;
constexpr uint8_t kBeaconFrequency = 50;
const char kFriendlyName[] = "scripted";

void append32(ScriptedClient::Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
}  // namespace

ScriptedClient::ScriptedClient(DSISerial& port, uint16_t deviceType, uint16_t manufacturer)
    : deviceType_(deviceType), manufacturer_(manufacturer) {
    lib_.ANT_AssignResponseFunction(&ScriptedClient::onResponse, responseBuffer_, this);
    if (lib_.ANT_Init(&port))
        lib_.ANT_AssignChannelEventFunction(kChannel, &ScriptedClient::onChannel, channelBuffer_);
}

ScriptedClient::~ScriptedClient() {
    lib_.ANT_Close();
}

bool ScriptedClient::open() {
    return lib_.isInitialized() && lib_.ANT_SetNetworkKey_RTO(0, ANTFS_NETWORK_KEY, 1000) &&
           lib_.ANT_AssignChannel_RTO(kChannel, 0x10, 0, 1000) &&
           lib_.ANT_SetChannelPeriod_RTO(kChannel, 4096, 1000) &&
           lib_.ANT_SetChannelRFFreq_RTO(kChannel, kBeaconFrequency, 1000) &&
           lib_.ANT_SetChannelId_RTO(kChannel, kSerialNumber & 0xFFFF, 1, 5, 1000) &&
           lib_.ANT_OpenChannel_RTO(kChannel, 1000) &&
           lib_.ANT_SendBroadcastData(kChannel, beacon().data());
}

void ScriptedClient::setAnswer(Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(answer);
}

std::vector<ScriptedClient::Bytes> ScriptedClient::commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

ScriptedClient::Bytes ScriptedClient::downloadAnswer(uint32_t offset, uint32_t fileSize,
                                                     const Bytes& block, uint16_t crc) {
    Bytes out{0x44, 0x89, 0, 0};
    append32(out, static_cast<uint32_t>(block.size()));
    append32(out, offset);
    append32(out, fileSize);
    out.insert(out.end(), block.begin(), block.end());
    out.resize((out.size() + 7) / 8 * 8, 0);
    out.insert(out.end(),
               {0, 0, 0, 0, 0, 0, static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)});
    return out;
}

uint8_t ScriptedClient::onChannel(uint8_t, uint8_t code, void* self) {
    static_cast<ScriptedClient*>(self)->onEvent(code);
    return 0;
}

void ScriptedClient::onEvent(uint8_t code) {
    const uint8_t* data = channelBuffer_;
    switch (code) {
        case EVENT_TX:
            lib_.ANT_SendBroadcastData(kChannel, beacon().data());
            break;
        case CHANNEL_CODE_ACKNOWLEDGED:
            onCommand(Bytes(data + 1, data + 9));
            break;
        case CHANNEL_CODE_BURST:
            if ((data[0] & SEQUENCE_NUMBER_ROLLOVER) == 0) {
                burst_.clear();
                // Busy with the host's request until it is answered.
                if (state_ == 2 && !(data[0] & SEQUENCE_LAST_MESSAGE)) {
                    busy_ = true;
                    lib_.ANT_SendBroadcastData(kChannel, beacon().data());
                }
            }
            burst_.insert(burst_.end(), data + 1, data + 9);
            if (data[0] & SEQUENCE_LAST_MESSAGE)
                onCommand(burst_);
            break;
        default:
            break;
    }
}

ScriptedClient::Bytes ScriptedClient::beacon() {
    // Period code 4 (8 Hz), upload enabled, data available; then the state, no authentication
    // of its own, and in the link state the device type and manufacturer, else the host.
    Bytes b{0x43, 0x34, static_cast<uint8_t>(busy_.load() ? 3 : state_.load()), 0};
    if (state_ == 0) {
        append32(b, deviceType_ | static_cast<uint32_t>(manufacturer_) << 16);
    } else {
        append32(b, hostSerial_.load());
    }
    return b;
}

void ScriptedClient::onCommand(const Bytes& command) {
    busy_ = false;  // what follows is answered at once
    if (command.size() < 8 || command[0] != 0x44)
        return;
    switch (command[1]) {
        case 0x02:  // link: on to the host's frequency
            if (state_ == 0) {
                hostSerial_ = antfs::get32(&command[4]);
                lib_.ANT_SetChannelRFFreq(kChannel, command[2]);
                state_ = 1;
            }
            return;
        case 0x03:  // disconnect: back to the beacon frequency
            state_ = 0;
            lib_.ANT_SetChannelRFFreq(kChannel, kBeaconFrequency);
            return;
        case 0x04: {  // authenticate: a serial-number request is told the name, anything else
                      // is let in
            if (state_ != 1)
                return;
            Bytes answer{0x44, 0x84, 1, 0};
            if (command[2] == 1) {
                answer = {0x44, 0x84, 0, sizeof kFriendlyName - 1};
            } else {
                state_ = 2;
            }
            append32(answer, kSerialNumber);
            if (command[2] == 1)
                answer.insert(answer.end(), kFriendlyName,
                              kFriendlyName + sizeof kFriendlyName - 1);
            sendAnswer(answer);
            return;
        }
        case 0x05:  // ping
            return;
        default:
            break;
    }
    if (state_ != 2)
        return;
    Answer answer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(command);
        answer = answer_;
    }
    if (answer)
        sendAnswer(answer(command));
}

void ScriptedClient::sendAnswer(const Bytes& answer) {
    if (answer.empty())
        return;
    Bytes burst = beacon();
    burst.insert(burst.end(), answer.begin(), answer.end());
    burst.resize((burst.size() + 7) / 8 * 8, 0);
    lib_.ANT_SendBurstTransfer_RTO(kChannel, burst.data(), static_cast<uint16_t>(burst.size() / 8),
                                   5000);
}
