#pragma once
// The virtual power sensor: the console broadcasts the host's power, speed and cadence as an
// ANT+ wheel-torque power meter, one page per 250-ms call.

#include <limits>

#include "spokewire/ISimBase.h"
#include "spokewire/TrainerField.h"

namespace spokewire {

class VirtualPower {
  public:
    // Builds the page of this call into `out` (8 bytes); speed in km/h, wheel in millimetres.
    void EncodeMainData(uint8_t packetNumber, uint8_t* out, uint16_t power, float speed,
                        uint8_t cadence, uint16_t wheelCircumference);
    void SetDeviceId(uint16_t id) { deviceNumber = id; }

    uint8_t lastPage = 0;
    uint16_t accumulatedPower = 0;
    uint16_t wheelPeriod = 0;
    uint16_t accumulatedTorque = 0;
    uint8_t wheelTorqueEventCount = 0;
    uint8_t powerEventCount = 0;
    uint16_t periodStep = 0, torqueStep = 0;
    float wheelRevolutions = 0;  // turns so far, modulo 256 (the page carries the low 8 bits)

  private:
    uint8_t pedalPower = 0xFF;
    uint8_t cadence = 0;
    uint16_t power = 0;
    uint16_t deviceNumber = 0;
    bool page80Due = false, page81Due = false, page17Due = false, page16Due = false;
    uint16_t nextCommonPage = 0x51;
    uint8_t hardwareRevision = 1;
    uint16_t manufacturerId = 2;
    uint16_t modelNumber = 0x8385;
    uint8_t softwareRevision = 1;
    uint32_t serialNumber = 1234567890;
    uint8_t reserved = 0xFF;
    float speed = 0.001f;
    uint32_t messageCount = 0;  // calls so far, for the page schedule
};

class VirtualPowerDisplay : public ISimBase {
  public:
    VirtualPowerDisplay(uint8_t channel, uint16_t wheelCircumference);

    void InitializeSim() { setWheelCirc(0); }
    void ANT_eventNotification(uint8_t, const uint8_t*) override {}
    uint8_t getDeviceType() override { return 11; }
    uint8_t getTransmissionType() override { return 0; }
    uint16_t getTransmitPeriod() override { return 8182; }
    double getTimerInterval() override { return 3600000.0; }
    void setDeviceNum(uint16_t number) override;
    void setWheelCirc(uint16_t millimetres) override { ISimBase::setWheelCirc(millimetres); }

    virtual void SendData(uint16_t power, float speed, uint8_t cadence, uint8_t channel,
                          uint16_t wheelCircumference);

    // What the pages carry of the host's "-broadcastPower" numbers.
    static constexpr TrainerField kPowerField{"the power", "W", 1, 0, 65535};
    static constexpr TrainerField kSpeedField{"the speed", "km/h", 1, 0,
                                              std::numeric_limits<double>::infinity()};
    static constexpr TrainerField kCadenceField{"the cadence", "rpm", 1, 0, 255};

    const VirtualPower& encoder() const { return virtualPower; }

  private:
    VirtualPower virtualPower;
    uint8_t ucPacketNumber = 0;
};

}  // namespace spokewire
