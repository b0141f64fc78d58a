#pragma once
// The smart-trainer command protocol: control commands as 24-byte burst transfers with
// sequence numbers, the trainer's response pages, and the trainer's channel object, which also
// decodes its power pages like the power receiver.

#include <array>
#include <atomic>
#include <mutex>
#include <ostream>
#include <string>

#include "spokewire/BikePower.h"
#include "spokewire/BikePowerDisplay.h"
#include "spokewire/TrainerCommandKind.h"
#include "spokewire/TrainerField.h"

namespace spokewire {

// Trainer levels of the standard mode (the low 8 bits go on the wire).
using VLBikeTrainerLevel_t = int;

class Veldr : public BikePower {
  public:
    static constexpr int kBurstSize = 24;

    bool trainerSetResistanceMode(float fraction);
    bool trainerSetStandardMode(VLBikeTrainerLevel_t level);
    bool trainerSetErgMode(uint16_t watts);
    bool trainerSetSimMode(float weight, float rolling, float wind);
    bool trainerSetRollingResistance(float rolling);
    bool trainerSetWindResistance(float wind);
    bool trainerSetGrade(float grade);
    bool trainerSetWindSpeed(float speed);
    bool trainerSetWheelCircumference(float circumference);
    bool trainerInitSpindown();
    bool trainerReadMode();
    bool trainerSetWeight(float weight);

    int fillCommonPackets(uint8_t* out, uint8_t opcode, uint8_t x);
    // Whether the trainer confirmed the newest command of the kind (or there is none to confirm).
    bool trainerCommandAcknowledged(TrainerCommandKind kind);
    bool trainerModeAcknowledged() { return trainerCommandAcknowledged(TrainerCommandKind::Mode); }
    // Sends the newest command of the kind again when the trainer has not confirmed it; true when
    // there is nothing to send.
    bool trainerRetryCommand(TrainerCommandKind kind);
    bool trainerRetrySetMode() { return trainerRetryCommand(TrainerCommandKind::Mode); }
    int processMessage(const uint8_t* page);
    void SetChannel(uint8_t channel) { channelNumber = channel; }

    // This system's maker, as a trainer's manufacturer page names it.
    static constexpr uint16_t kOwnManufacturer = 32;
    // A plain power meter can share the trainer's transmission type (its high nibble is part of
    // the device number): where that matters, commands go out only once the manufacturer page
    // has named this system's maker, and never while it names another.
    void requireOwnMaker() { ownMakerRequired = true; }
    void heardManufacturer(uint16_t id) { manufacturer = id; }
    bool takesCommands() const {
        return !ownMakerRequired || manufacturer == kOwnManufacturer;
    }
    static void printMsg(const uint8_t* payload, std::ostream& stream);
    static unsigned hexToInt(const std::string& text);

    // The burst of a command (24 bytes) with the given sequence number; exposed for tests.
    static void buildBurst(uint8_t* out, uint8_t opcode, uint8_t sequence, uint16_t p0,
                           uint16_t p1 = 0, uint16_t p2 = 0);
    // Parameter encodings, with the ends of grade and wind speed clamped to the largest value.
    static uint16_t resistanceParameter(float fraction);
    static uint16_t gradeParameter(float grade);
    static uint16_t windSpeedParameter(float speed);

    uint8_t commandSequence = 0;
    uint8_t lastResponseSequence = 0xFF;
    // The last response page handled, whole: a page that repeats it is a repetition. (Byte 3
    // alone will not do: it is the sequence of most answers, but part of a spin-down time.)
    std::array<uint8_t, 8> lastResponsePage{};
    bool responseHandled = false;
    uint8_t buttonState = 0xFF;
    std::atomic<uint8_t> channelNumber{0};
    uint16_t levelOrPower = 0;
    float resistance = 0, weight = 0, rollingResistance = 0, windResistance = 0, windSpeed = 0,
          grade = 0, wheelCircumference = 0;

    // One command as it went out, until the trainer confirms it: the answer that carries its
    // opcode, and the value it was given where the answer carries that (the answer to an older
    // command of the same kind confirms nothing newer).
    struct TrainerCommand {
        uint8_t opcode = 0x4A;
        uint16_t params[3] = {0, 0, 0};
        bool acknowledged = true;

        bool answeredBy(const uint8_t* page) const;
    };
    TrainerCommand& command(TrainerCommandKind kind) { return commands[static_cast<int>(kind)]; }
    // The opcode of the newest mode command.
    uint8_t currentCommand() {
        std::lock_guard<std::mutex> lock(stateMutex);
        return command(TrainerCommandKind::Mode).opcode;
    }

  private:
    // Commands come from the command and timer threads, answers on the library's thread.
    // Plain: no method calls another while holding it.
    std::mutex stateMutex;
    // One burst at a time: the command thread and the retry job both send, and two bursts on
    // one channel at once would mix their packets on the air (and their sequence numbers out of
    // order). Held across the library's send, which calls nothing of this object back; taken
    // before stateMutex.
    std::mutex burstMutex;
    TrainerCommand commands[kTrainerCommandKinds];
    std::atomic<bool> ownMakerRequired{false};
    std::atomic<uint16_t> manufacturer{0};  // 0 until its manufacturer page is heard
    // Makes the command the newest of its kind, not yet confirmed, and sends it.
    bool give(TrainerCommandKind kind, uint8_t opcode, uint16_t p0, uint16_t p1 = 0,
              uint16_t p2 = 0);
    bool send(uint8_t opcode, const uint16_t (&params)[3]);
};

class VeldrDisplay : public BikePowerDisplay {
  public:
    // With `ownMakerOnly`, the trainer is sent commands only once its manufacturer page has named
    // this system's maker.
    VeldrDisplay(uint8_t channel, uint16_t wheelCircumference, bool ownMakerOnly = false);

    // What the command bursts carry of the console's commands. Resistance, grade and wind speed
    // are held at their ends, as the protocol does; the others are whole 16-bit (the level 8-bit)
    // values of the command's value times the scale.
    static constexpr TrainerField kErgPowerField{"the target power", "W", 1, 0, 65535};
    static constexpr TrainerField kLevelField{"the level", "", 1, 0, 255};
    static constexpr TrainerField kResistanceField{"the resistance", "", 1, 0, 1, true};
    static constexpr TrainerField kSimWeightField{"the weight", "kg", 100, 0, 65535};
    static constexpr TrainerField kSimRollingField{"the rolling resistance", "", 1000, 0, 65535};
    static constexpr TrainerField kSimWindField{"the wind resistance", "", 1000, 0, 65535};
    static constexpr TrainerField kRollingResistanceField{"the rolling resistance", "", 10000, 0,
                                                          65535};
    static constexpr TrainerField kWindResistanceField{"the wind resistance", "", 1000, 0, 65535};
    static constexpr TrainerField kGradeField{"the grade", "", 1, -1, 1, true};
    static constexpr TrainerField kWindSpeedField{"the wind speed", "m/s",  1,
                                                  -32.768,          32.768, true};
    static constexpr TrainerField kWeightField{"the weight", "kg", 100, 0, 65535};
    // The console's gradient word, in tenths of a percent, becomes the grade.
    static constexpr TrainerField kGradientField{"the gradient", "", 1, -1000, 1000, true};

    uint8_t getTransmissionType() override { return 0xA5; }
    uint8_t getSensorType() override { return 0; }
    void setOffset(uint16_t) override {}
    void SendCalibrationMsg(uint8_t) override {}
    void HandleReceive(uint8_t event, const uint8_t* payload) override;
    void UpdateDisplay(uint8_t page) override;

    virtual bool RetrySetMode();
    // Whether the trainer confirmed the newest command of the kind; sends nothing.
    bool CommandAcknowledged(TrainerCommandKind kind);
    bool ModeAcknowledged() { return CommandAcknowledged(TrainerCommandKind::Mode); }
    // Sends the newest command of the kind again when it is not confirmed (its send is not
    // reported: the retries end in an answer or in the one failure line).
    void RetryCommand(TrainerCommandKind kind);
    virtual bool SetLoad(uint16_t watts);
    virtual bool SetGradient(uint16_t gradient);
    virtual bool SetStandardMode(VLBikeTrainerLevel_t level);
    virtual bool SetResistanceMode(float fraction);
    virtual bool SetWeight(float kg);
    virtual bool InitSpindown();
    virtual void SetWheelCirc(float millimetres);
    virtual bool SetSimMode(float weight, float rolling, float wind);
    virtual bool SetRollingResistance(float rolling);
    virtual bool SetWindResistance(float wind);
    virtual bool SetGrade(float grade);
    virtual bool SetWindSpeed(float speed);

    Veldr& veldr() { return static_cast<Veldr&>(powerData); }

  private:
    bool reported(bool sent, uint8_t opcode);
};

}  // namespace spokewire
