#include "spokewire/HRMDisplay.h"

#include <string>

#include "spokewire/Output.h"
#include "spokewire/PageBytes.h"

namespace spokewire {

void HRMDisplay::InitializeSim() {
    heartRate = beatCount = previousBeatCount = 0;
    beatTime = previousBeatTime = 0;
    pageState.reset();
    paged = false;
    ucRRInterval = 0;
    background = BackgroundPages();
    setChannel(0);
    setDeviceNum(0);
}

void HRMDisplay::ANT_eventNotification(uint8_t event, const uint8_t* payload) {
    if (isBroadcastEvent(event))
        HandleReceive(payload);
}

void HRMDisplay::HandleReceive(const uint8_t* payload) {
    PageToggle::Result toggle = pageState.check(payload[0]);
    if (toggle == PageToggle::First) {
        previousBeatCount = payload[6];
        previousBeatTime = le16(payload + 4);
    }
    paged = toggle == PageToggle::Paged;
    uint8_t page = payload[0] & 0x7F;

    beatCount = payload[6];
    beatTime = le16(payload + 4);
    heartRate = payload[7];

    if (paged) {
        background.decode(page, payload);
        if (page == 4)
            previousBeatTime = le16(payload + 2);
    }

    if (beatCount != previousBeatCount) {
        uint8_t beats = static_cast<uint8_t>(beatCount - previousBeatCount);
        uint16_t time = static_cast<uint16_t>(beatTime - previousBeatTime);
        if (beats == 1)
            ucRRInterval = time;
    }

    UpdateDisplay(page);

    if (page != 4)
        previousBeatTime = beatTime;
    previousBeatCount = beatCount;
}

void HRMDisplay::UpdateDisplay(uint8_t page) {
    const uint16_t device = deviceNum();
    const int channel = this->channel();
    const bool newBeat = beatCount != previousBeatCount;
    if (!paged) {
        if (newBeat)
            Output::WriteHeartRate(device, heartRate, beatCount, channel, 0);
        return;
    }
    switch (page) {
        case 0:
            if (newBeat)
                Output::WriteHeartRate(device, heartRate, beatCount, channel, 0);
            break;
        case 1:
        case 2:
        case 3:
            background.write(page, device, "hr", channel);
            break;
        case 4:
            if (newBeat)
                Output::WriteHeartRate(device, heartRate, beatCount, channel,
                                       (static_cast<uint32_t>(ucRRInterval) * 1000) >> 10);
            break;
        default:
            break;
    }
}

}  // namespace spokewire
