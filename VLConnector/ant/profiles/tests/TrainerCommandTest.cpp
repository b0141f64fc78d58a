// Smart-trainer commands over ANT: the 16-bit fields, the burst on the radio, and the answers
// on page 0xF0.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "AntPageBuffers.h"
#include "VLConnector/ant/profiles/VLBikePowerSensor.h"
#include "VLConnector/core/VLAPIUtilities.h"
#include "VLConnector/sensors/power/VLTrainerFields.h"
#include "platform/runtime/ManualRuntime.h"

namespace {

// The clamped fields (shared with Bluetooth LE) and the plain scaled ones: a finite value beyond
// a clamped field's range is clamped; one that is not finite is no field value at all.
TEST(TrainerCommands, FieldEncodings) {
    using vlpower::gradeField;
    using vlpower::resistanceField;
    using vlpower::windSpeedField;
    struct Case {
        const char* name;
        std::optional<uint16_t> value, expected;
    } cases[] = {
        {"grade 0", gradeField(0), 0x8000},
        {"grade -1", gradeField(-1), 0x0000},
        {"grade 0.5", gradeField(0.5f), 0xC000},
        {"grade 1", gradeField(1), 0xFFFF},
        {"grade 1.5", gradeField(1.5f), 0xFFFF},
        {"grade -1.5", gradeField(-1.5f), 0x0000},
        {"grade NaN", gradeField(std::nanf("")), std::nullopt},
        {"grade infinity", gradeField(INFINITY), std::nullopt},
        {"grade -infinity", gradeField(-INFINITY), std::nullopt},
        {"wind 0", windSpeedField(0), 0x8000},
        {"wind -10", windSpeedField(-10), 0x58F0},
        {"wind 32.768", windSpeedField(32.768f), 0xFFFF},
        {"wind 40", windSpeedField(40), 0xFFFF},
        {"wind -40", windSpeedField(-40), 0x0000},
        {"wind NaN", windSpeedField(std::nanf("")), std::nullopt},
        {"wind -infinity", windSpeedField(-INFINITY), std::nullopt},
        {"resistance 0", resistanceField(0), 0x3FFF},
        {"resistance 0.5", resistanceField(0.5f), 0x1FFF},
        {"resistance 1", resistanceField(1), 0x0000},
        {"resistance 1.2", resistanceField(1.2f), 0x0000},
        {"resistance -0.3", resistanceField(-0.3f), 0x3FFF},
        {"resistance NaN", resistanceField(std::nanf("")), std::nullopt},
        {"resistance infinity", resistanceField(INFINITY), std::nullopt},
        {"weight 85", vlpower::weightField(85), 0x2134},
        {"rolling 0.004", vlpower::rollingResistanceField(0.004f), 0x0028},
        {"wind resistance 0.6", vlpower::windResistanceField(0.6f), 0x0258},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value, c.expected) << c.name;
}

// Each scaled field's smallest and largest value and one past each: a value the field cannot
// carry is no field value (the command is refused), never a wrapped one.
TEST(TrainerCommands, ScaledFieldsRefuseWhatTheyCannotCarry) {
    using namespace vlpower;
    struct Case {
        const char* name;
        std::optional<uint16_t> value, expected;
    } cases[] = {
        {"weight 0", weightField(0.0f), 0},
        {"weight 655.35", weightField(655.35f), 65534},  // single precision: 655.3499...
        {"weight 655.37", weightField(655.37f), std::nullopt},
        {"weight -0.01", weightField(-0.01f), 0},  // truncated toward zero
        {"weight -1", weightField(-1.0f), std::nullopt},
        {"weight NaN", weightField(std::nanf("")), std::nullopt},
        {"rolling 6.5535", rollingResistanceField(6.5535f), 65535},
        {"rolling 6.6", rollingResistanceField(6.6f), std::nullopt},
        {"rolling -infinity", rollingResistanceField(-INFINITY), std::nullopt},
        {"wind resistance 65.535", windResistanceField(65.535f), 65535},
        {"wind resistance 65.6", windResistanceField(65.6f), std::nullopt},
        {"wind resistance NaN", windResistanceField(std::nanf("")), std::nullopt},
        {"wheel 6553.5", wheelCircumferenceField(6553.5f), 65535},
        {"wheel 6553.6", wheelCircumferenceField(6553.6f), std::nullopt},
        {"wheel infinity", wheelCircumferenceField(INFINITY), std::nullopt},
        {"brake 0.001", brakeStrengthFactorField(0.001f), 1},
        {"brake 0.0009", brakeStrengthFactorField(0.0009f), std::nullopt},
        {"brake 65.535", brakeStrengthFactorField(65.535f), 65535},
        {"brake 1486", brakeStrengthFactorField(1486.0f), std::nullopt},
        {"brake NaN", brakeStrengthFactorField(std::nanf("")), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value, c.expected) << c.name;
}

// The header names the host by its serial number (little-endian), as the trainer answers it.
TEST(TrainerCommands, HeaderAndNoRadio) {
    VLBikePowerSensor power;
    const auto command = power.buildCommand(0x42, 0, {0xFA, 0x00});
    const uint32_t serial = VLAPIUtilities::deviceSerialNumber();
    const std::array<uint8_t, 24> expected = {0x48,
                                              0x42,
                                              0x00,
                                              0x03,
                                              0xFF,
                                              0xFF,
                                              0xFF,
                                              0xFF,
                                              VL_ANT_MANUFACTURER_ID & 0xFF,
                                              VL_ANT_MANUFACTURER_ID >> 8,
                                              0xAA,
                                              0xAA,
                                              static_cast<uint8_t>(serial),
                                              static_cast<uint8_t>(serial >> 8),
                                              static_cast<uint8_t>(serial >> 16),
                                              static_cast<uint8_t>(serial >> 24),
                                              0xFA,
                                              0x00};
    EXPECT_EQ(command, expected);
    EXPECT_FALSE(power.trainerSetErgMode(250));
    EXPECT_FALSE(power.trainerGetBrakeStrengthFactor());
    EXPECT_EQ(power.ucCommandSequenceTx(), 0);  // nothing sent, nothing counted
}

struct Answers : VLBikeTrainerDelegate {
    std::vector<std::string> calls;
    VLTrainerModeParams params;
    float value = 0;
    VLTrainerResponseInfo info;
    void cpmConnectionDidSetTrainerMode(const VLBikePowerConnectionPtr& c, VLTrainerMode mode,
                                        const VLTrainerModeParams& p,
                                        const VLTrainerResponseInfo& i) override {
        EXPECT_EQ(c, nullptr);
        calls.push_back("mode " + std::to_string(mode));
        params = p;
        info = i;
    }
    void cpmConnectionDidSetTrainerMode(const VLBikePowerConnectionPtr&, VLTrainerMode,
                                        uint8_t status) override {
        calls.push_back("mode status " + std::to_string(status));
    }
    void cpmConnectionDidSetTrainerGrade(const VLBikePowerConnectionPtr&, float grade,
                                         const VLTrainerResponseInfo& i) override {
        calls.push_back("grade");
        value = grade;
        info = i;
    }
    void cpmConnectionDidSetTrainerGrade(const VLBikePowerConnectionPtr&, uint8_t s) override {
        calls.push_back("grade status " + std::to_string(s));
    }
    void cpmConnectionDidSetTrainerBrakeStrengthFactor(const VLBikePowerConnectionPtr&, float f,
                                                       const VLTrainerResponseInfo& i) override {
        calls.push_back("brake");
        value = f;
        info = i;
    }
    void cpmConnectionDidReceiveTrainerSpindownResult(const VLBikePowerConnectionPtr&, float time,
                                                      float temperature, uint16_t offset) override {
        calls.push_back("spindown " + std::to_string(offset));
        value = time + temperature;
    }
};

class TrainerAnswerTest : public ::testing::Test {
  protected:
    platform::ManualRuntime runtime;
    VLBikePowerSensor power;
    std::shared_ptr<Answers> answers = std::make_shared<Answers>();
    void SetUp() override { power.setBtDelegate(answers); }
    void feed(const Page& page) {
        const auto b = dataBuffer(page);
        power.processMessage(&b);
        runtime.runUntilIdle();
    }
};

// An answer page with no command of this sensor waiting for it is nobody's (another head
// unit's, an earlier connection's); what the trainer sends of its own accord, a spindown's
// result, is passed on. Every page sets the number of the last answer heard.
TEST_F(TrainerAnswerTest, OnlyWhatTheTrainerSaysOfItsOwnAccordComesUnasked) {
    feed({0xF0, 0x46, 0x80, 0x00, 0x00, 0x80, 0, 0});
    feed({0xF0, 0x4B, 0x00, 0x01, 0xFA, 0x00, 0x50, 0x00});
    feed({0xF0, 0x5B, 0x00, 0x02, 0xE8, 0x03, 0x01, 0});
    EXPECT_TRUE(answers->calls.empty());
    feed({0xF0, 0x5A, 0xB8, 0x0B, 0x18, 0x79, 0x34, 0x12});  // seq 0x0B
    EXPECT_EQ(answers->calls, (std::vector<std::string>{"spindown 4660"}));
    EXPECT_NEAR(answers->value, 3.0f + 10.0f, 1e-3);
    feed({0xF0, 0x54, 0x00, 0x0C, 0, 0, 0, 0});  // feature answers are not delivered
    EXPECT_EQ(answers->calls.size(), 1u);
    EXPECT_EQ(power.ucCommandSequenceRx(), 0x0C);
}

}  // namespace
