#pragma once
// The ANT+ heart-rate receiver: beats, R-R intervals and the strap's background pages.

#include "spokewire/BackgroundPages.h"
#include "spokewire/ISimBase.h"

namespace spokewire {

class HRMDisplay : public ISimBase {
  public:
    HRMDisplay() { InitializeSim(); }

    void InitializeSim();
    void ANT_eventNotification(uint8_t event, const uint8_t* payload) override;
    uint8_t getDeviceType() override { return 120; }
    uint8_t getTransmissionType() override { return 0; }
    uint16_t getTransmitPeriod() override { return 8070; }
    double getTimerInterval() override { return 3600000.0; }

    void restartDecoding() override { seedNext = true; }
    void HandleReceive(const uint8_t* payload);
    void UpdateDisplay(uint8_t page);

    // The R-R interval of the last beat a page 4 told (1/1024 s).
    uint16_t rrInterval() const { return ucRRInterval; }

  private:
    uint8_t heartRate = 0;
    uint8_t beatCount = 0;
    uint8_t previousBeatCount = 0;
    uint16_t beatTime = 0;
    PageToggle pageState;
    bool paged = false;
    bool seedNext = false;  // the next message starts the beat count afresh
    uint16_t ucRRInterval = 0;
    BackgroundPages background;
};

}  // namespace spokewire
