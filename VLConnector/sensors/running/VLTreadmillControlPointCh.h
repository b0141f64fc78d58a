#pragma once
// The treadmill control point (0xE008 on the system's base): sets and reads the treadmill's
// mode, incline, workout time and workout type. Every request is kept, written in its turn and
// again every 5 s until its own answer arrives, also over a new link (see VLControlPointDecoder);
// a value its field cannot carry is refused, and a setting (mode, incline, workout time or type)
// asked while one of its kind still waits its turn replaces it. Answers: 01, the request opcode,
// success, status, then the value of a read (a refusal, success other than 1, answers its request
// whole and carries no value). A write the treadmill refuses at the link ends its request too.

#include <cstdint>

#include "VLConnector/btle/VLControlPointDecoder.h"

class VLTreadmillControlPointCh : public VLControlPointDecoder {
  public:
    static constexpr uint16_t kCharacteristicNumber = 0xE008;
    static constexpr uint8_t kOpResponse = 0x01;

    // Which answer arrived (eResponse), one bit per request.
    enum Response : int32_t {
        ResponseNone = 0,
        ResponseSetMode = 0x01,
        ResponseReadMode = 0x02,
        ResponseSetIncline = 0x04,
        ResponseReadIncline = 0x08,
        ResponseSetWorkoutTime = 0x10,
        ResponseReadWorkoutTime = 0x20,
        ResponseSetWorkoutType = 0x40,
        ResponseReadWorkoutType = 0x80,
        ResponseAnySet = 0x55,
    };

    VLTreadmillControlPointCh();
    const char* className() const override { return "VLTreadmillControlPointCh"; }
    bool decodeCharacteristicData() override;
    // Clears this class's fields only: the requests kept and their rewrites survive.
    void reset() override;

    // NO when the characteristic is unbound (or the value cannot be sent), else YES: the
    // request is kept and goes out in its turn.
    bool treadmillSetMode(int32_t mode);
    bool treadmillReadMode();
    // Incline times 1000, truncated, as signed 16 bits; a read answer is taken the same way.
    bool treadmillSetIncline(float incline);
    bool treadmillReadIncline();
    // Seconds times 1024, truncated, as 32 bits.
    bool treadmillSetWorkoutTime(double seconds);
    bool treadmillReadWorkoutTime();
    bool treadmillSetWorkoutType(int32_t type);
    bool treadmillReadWorkoutType();

    bool bResponseSuccess() const { return bResponseSuccess_; }
    int32_t eResponseStatus() const { return eResponseStatus_; }
    int32_t eResponse() const { return eResponse_; }
    int32_t eTreadmillMode() const { return eTreadmillMode_; }
    float fpIncline() const { return fpIncline_; }
    double workoutTime() const { return workoutTime_; }
    int32_t eWorkoutType() const { return eWorkoutType_; }
    // The answer bit (eResponse) of a request opcode; none for another opcode.
    static int32_t responseForRequest(uint8_t opcode);

  protected:
    std::optional<uint8_t> answeredRequestOpcode() const override;
    bool supersedes(const Bytes& newer, const Bytes& waiting) const override;

  private:
    bool send(std::initializer_list<uint8_t> packet);
    void processTreadmillResponse();

    bool bResponseSuccess_ = false;
    int32_t eResponseStatus_ = 0;
    int32_t eResponse_ = 0;
    int32_t eTreadmillMode_ = 0;
    float fpIncline_ = 0;
    double workoutTime_ = 0;
    int32_t eWorkoutType_ = 0;
};
