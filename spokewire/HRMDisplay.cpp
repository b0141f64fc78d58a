#include "spokewire/HRMDisplay.h"

#include <string>

#include "spokewire/Output.h"
#include "spokewire/PageBytes.h"

namespace spokewire {

void HRMDisplay::InitializeSim() {
    heartRate = beatCount = previousBeatCount = 0;
    beatTime = 0;
    pageState.reset();
    paged = false;
    seedNext = false;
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
    if (toggle == PageToggle::First || seedNext)
        previousBeatCount = payload[6];
    seedNext = false;
    paged = toggle == PageToggle::Paged;
    uint8_t page = payload[0] & 0x7F;

    beatCount = payload[6];
    beatTime = le16(payload + 4);
    heartRate = payload[7];

    if (paged) {
        background.decode(page, payload);
        // Page 4 carries the time of the beat just before its own: the R-R interval of its
        // beat is theirs, whatever messages were lost (or were background pages) before it.
        // No other pair of times is known to be two beats in a row.
        if (page == 4 && beatCount != previousBeatCount)
            ucRRInterval = static_cast<uint16_t>(beatTime - le16(payload + 2));
    }

    UpdateDisplay(page);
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
