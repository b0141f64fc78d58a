// One range rule for every trainer the console drives: a value a command's field cannot carry is
// refused with an error line and nothing goes to the trainer (or, where the trainer's protocol
// does so, it is held at the field's end); it is never wrapped into the field. And one reading of
// numbers for every command word: a word that is not a number is none.

#include <gtest/gtest.h>

#include <cmath>

#include "ConsoleTestSupport.h"
#include "spokewire/ProprietaryTrainers.h"
#include "spokewire/TrainerField.h"
#include "spokewire/Veldr.h"

namespace spokewire {
namespace {

using Lines = std::vector<std::string>;

TEST(TrainerField, CarriesHoldsOrRefuses) {
    const TrainerField watts{"the target power", "W", 1, 0, 16383};
    const TrainerField weight{"the weight", "kg", 100, 0, 65535};
    const TrainerField grade{"the grade", "", 1, -1, 1, true};
    struct Case {
        const char* name;
        const TrainerField& field;
        double value;
        std::optional<double> expected;
    } cases[] = {
        {"lowest", watts, 0, 0},
        {"highest", watts, 16383, 16383},
        {"one past the highest", watts, 16384, std::nullopt},
        {"below the lowest", watts, -1, std::nullopt},
        {"a fraction truncated into the field", weight, 655.359, 655.359},
        {"scaled past the highest", weight, 655.36, std::nullopt},
        {"truncated toward zero", weight, -0.009, -0.009},
        {"not a number", weight, std::nan(""), std::nullopt},
        {"infinite", watts, INFINITY, std::nullopt},
        {"held at the top", grade, 3, 1},
        {"held at the bottom", grade, -1.5, -1},
        {"within a holding field", grade, 0.05, 0.05},
        {"nothing to hold not a number at", grade, std::nan(""), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.field.fit(c.value), c.expected) << c.name;
    EXPECT_EQ(watts.rangeText(), "takes 0 to 16383 W");
    EXPECT_EQ(weight.rangeText(), "takes 0 to 655.35 kg");
}

// A trainer on channel 0, a command line, then one received broadcast (after which an FE-C
// trainer's pending command goes out): the error lines, and what went to the trainer.
struct TrainerCommandCase {
    const char* name;
    const char* opener;
    std::vector<std::string> commands;
    Lines errors;  // the "log" lines
    Lines sent;    // the host-library sends
};

class TrainerCommands : public testing::ConsoleTest,
                        public ::testing::WithParamInterface<TrainerCommandCase> {};

TEST_P(TrainerCommands, GetWhatTheFieldCarriesOrAreToldItWasNotSent) {
    const TrainerCommandCase& c = GetParam();
    start();
    console->ProcessArguments(c.opener);
    // The smart trainer takes commands once its manufacturer page has named this system's maker.
    if (std::string(c.opener).rfind("-vdant", 0) == 0) {
        fake.channelEvent(0, 0x9A, {80, 0xFF, 0xFF, 2, Veldr::kOwnManufacturer, 0, 1, 0});
        fake.deliver();
    }
    fake.calls.clear();
    out.clear();
    for (const auto& line : c.commands)
        console->ProcessArguments(line);
    fake.broadcast(0, {25, 1, 85, 0x10, 0x00, 0xC8, 0x00, 0x00});
    fake.deliver();
    EXPECT_EQ(out.starting("log|"), c.errors);
    EXPECT_EQ(fake.callsNamed("Send"), c.sent);
}

const char* const kFec = "-fec 55";
const char* const kSmart = "-vdant 4242";

INSTANTIATE_TEST_SUITE_P(
    Table, TrainerCommands,
    ::testing::Values(
        TrainerCommandCase{"FecTargetPowerAtItsTop",
                           kFec,
                           {"-setLoad 0 16383"},
                           {},
                           {"SendAcknowledgedData_RTO 0 31 FF FF FF FF FF FC FF"}},
        TrainerCommandCase{
            "FecTargetPowerBeyondItsQuarterWatts",
            kFec,
            {"-setLoad 0 16384", "-setLoad 0 -1"},
            {"log|error|1|-setLoad 0 16384 refused: the target power takes 0 to 16383 W|0|0|",
             "log|error|1|-setLoad 0 -1 refused: the target power takes 0 to 16383 W|0|0|"},
            {}},
        TrainerCommandCase{
            "FecBasicResistanceWithinAndBeyond",
            kFec,
            {"-setResistanceMode 0 1.5", "-setResistanceMode 0 -0.1", "-setResistanceMode 0 1"},
            {"log|error|1|-setResistanceMode 0 1.5 refused: the basic resistance takes 0 to "
             "1|0|0|",
             "log|error|1|-setResistanceMode 0 -0.1 refused: the basic resistance takes 0 to "
             "1|0|0|"},
            {"SendAcknowledgedData_RTO 0 30 FF FF FF FF FF FF C8"}},
        // A refused command leaves the one pending before it pending.
        TrainerCommandCase{
            "FecRefusalKeepsThePendingCommand",
            kFec,
            {"-setLoad 0 200", "-setLoad 0 70000"},
            {"log|error|1|-setLoad 0 70000 refused: the target power takes 0 to 16383 W|0|0|"},
            {"SendAcknowledgedData_RTO 0 31 FF FF FF FF FF 20 03"}},
        TrainerCommandCase{"WordsThatAreNoNumbers",
                           kFec,
                           {"-setLoad 0 2OO", "-setResistanceMode 0 0x10"},
                           {"log|error|1|-setLoad channel invalid|0|-1|", "log|error|1|0|0|-1|",
                            "log|error|1|2OO|0|-1|", "log|error|1|veldr channel invalid|0|-1|",
                            "log|error|1|0|0|-1|", "log|error|1|0x10|0|-1|"},
                           {}},
        TrainerCommandCase{"NumbersInEveryWrittenForm",
                           kFec,
                           {"-setLoad +0 2.5e2"},
                           {},
                           {"SendAcknowledgedData_RTO 0 31 FF FF FF FF FF E8 03"}},
        TrainerCommandCase{
            "SmartTrainerErgAtItsTopAndBeyond",
            kSmart,
            {"-setLoad 0 70000", "-setLoad 0 65535"},
            {"log|error|1|-setLoad 0 70000 refused: the target power takes 0 to 65535 W|0|0|"},
            {testing::burstSendLine(0, 0x42, 0, 0xFFFF)}},
        TrainerCommandCase{
            "SmartTrainerScaledFields",
            kSmart,
            {"-setWeight 0 700", "-setWeight 0 -1", "-setRollingResistance 0 -0.001",
             "-setRollingResistance 0 6.6", "-setWindResistance 0 -1",
             "-setWindResistance 0 65.536", "-setWindResistance 0 65.535999999",
             "-setSimMode 0 80 -0.004 0.5", "-setSimMode 0 700 0.004 0.5", "-setStandardMode 0 256",
             "-setStandardMode 0 -1", "-setWeight 0 75.5"},
            {"log|error|1|-setWeight 0 700 refused: the weight takes 0 to 655.35 kg|0|0|",
             "log|error|1|-setWeight 0 -1 refused: the weight takes 0 to 655.35 kg|0|0|",
             "log|error|1|-setRollingResistance 0 -0.001 refused: the rolling resistance takes "
             "0 to 6.5535|0|0|",
             "log|error|1|-setRollingResistance 0 6.6 refused: the rolling resistance takes 0 "
             "to 6.5535|0|0|",
             "log|error|1|-setWindResistance 0 -1 refused: the wind resistance takes 0 to "
             "65.535|0|0|",
             "log|error|1|-setWindResistance 0 65.536 refused: the wind resistance takes 0 to "
             "65.535|0|0|",
             // In single precision, as the trainer's encoder takes it, this is 65.536003.
             "log|error|1|-setWindResistance 0 65.535999999 refused: the wind resistance takes 0 "
             "to 65.535|0|0|",
             "log|error|1|-setSimMode 0 80 -0.004 0.5 refused: the rolling resistance takes 0 "
             "to 65.535|0|0|",
             "log|error|1|-setSimMode 0 700 0.004 0.5 refused: the weight takes 0 to 655.35 "
             "kg|0|0|",
             "log|error|1|-setStandardMode 0 256 refused: the level takes 0 to 255|0|0|",
             "log|error|1|-setStandardMode 0 -1 refused: the level takes 0 to 255|0|0|"},
            {testing::burstSendLine(0, 0x60, 0, 7550)}},
        // Resistance, grade, wind speed and the gradient word are held at their ends.
        TrainerCommandCase{
            "SmartTrainerHeldFields",
            kSmart,
            {"-setResistanceMode 0 1.5", "-setGrade 0 -3", "-setWindSpeed 0 50",
             "-setGradient 0 40000"},
            {},
            {testing::burstSendLine(0, 0x40, 0, 0), testing::burstSendLine(0, 0x46, 1, 0),
             testing::burstSendLine(0, 0x47, 2, 0xFFFF),
             testing::burstSendLine(0, 0x46, 3, 0xFFFF)}}),
    [](const auto& info) { return std::string(info.param.name); });

// The resistance units: the 12-bit target power is refused beyond its top, a gradient is held
// within 0 to 100 (a descent at 0, never read as the steepest climb), the gear ratio is one byte.
class ResistanceUnits : public testing::ConsoleTest {
  protected:
    // The command message the unit sends next, unscrambled.
    std::vector<uint8_t> message(ResistanceUnitDisplay& unit) {
        uint8_t m[8] = {};
        unit.codec().EncodeMainData(1, m);
        unit.codec().decryptMessage(m);
        return std::vector<uint8_t>(m, m + 8);
    }
};

TEST_F(ResistanceUnits, TakeWhatTheirMessageCarries) {
    for (const char* opener : {"-pbp 4660", "-ic400 4661 4662"}) {
        SCOPED_TRACE(opener);
        TearDown();
        SetUp();
        start();
        console->ProcessArguments(opener);
        // The resistance unit is the last channel opened.
        const uint8_t ch = std::string(opener) == "-pbp 4660" ? 0 : 1;
        const std::string c = std::to_string(ch);
        auto unit = std::dynamic_pointer_cast<ResistanceUnitDisplay>(console->device(ch));
        ASSERT_TRUE(unit);
        out.clear();

        console->ProcessArguments("-setLoad " + c + " 4096");
        console->ProcessArguments("-setLoad " + c + " -1");
        EXPECT_EQ(unit->codec().load, 100);  // as it was
        console->ProcessArguments("-setLoad " + c + " 4095");
        auto m = message(*unit);
        EXPECT_EQ((std::vector<uint8_t>(m.begin() + 1, m.begin() + 5)),
                  (std::vector<uint8_t>{0x10, 0xFF, 0xFF, 0xFF}));

        console->ProcessArguments("-setGradient " + c + " -1");
        m = message(*unit);
        EXPECT_EQ(m[1], 0x20);
        EXPECT_EQ(m[4], 0);  // held at the lowest gradient
        console->ProcessArguments("-setGradient " + c + " 70000");
        EXPECT_EQ(message(*unit)[4], 100);

        console->ProcessArguments("-setGearRatio " + c + " 256");
        console->ProcessArguments("-setGearRatio " + c + " 255");
        EXPECT_EQ(message(*unit)[2], 255);
        const std::string field = "|0|" + c + "|";
        EXPECT_EQ(out.starting("log|"),
                  (Lines{"log|error|1|-setLoad " + c +
                             " 4096 refused: the target power takes 0 to 4095 W" + field,
                         "log|error|1|-setLoad " + c +
                             " -1 refused: the target power takes 0 to 4095 W" + field,
                         "log|error|1|-setGearRatio " + c +
                             " 256 refused: the gear ratio takes 0 to 255" + field}));
    }
}

TEST_F(ResistanceUnits, CalibrationValuesStayWithinTheirSixteenBits) {
    start();
    console->ProcessArguments("-pbp 4660 -ic300 77");
    auto pbp = std::dynamic_pointer_cast<PowerBeamProDisplay>(console->device(0));
    ASSERT_TRUE(pbp);
    out.clear();
    console->ProcessArguments("-pbpmancalval 0 65536 -pbprollcal 0 256 -autozero 1 256");
    EXPECT_EQ(out.starting("log|"),
              (Lines{"log|error|1|-pbpmancalval 0 65536 refused: the calibration value takes 0 "
                     "to 65535|0|0|",
                     "log|error|1|-pbprollcal 0 256 refused: the calibration mode takes 0 to "
                     "255|0|0|",
                     "log|error|1|-autozero 1 256 refused: the auto-zero mode takes 0 to "
                     "255|0|1|"}));
    EXPECT_EQ(pbp->codec().manualCalibrationValue, 10000);
    EXPECT_EQ(pbp->codec().commandMode, 0x10);
    EXPECT_TRUE(fake.callsNamed("SendAcknowledgedData ").empty());

    // A step of the manual value beyond either end of its 16 bits is held there.
    auto& codec = pbp->codec();
    codec.manualCalibrationReading = 65500;
    codec.IncreaseManualCalibrationValue();
    EXPECT_EQ(codec.manualCalibrationValue, 65535);
    codec.manualCalibrationReading = 100;
    codec.DecreaseManualCalibrationValue();
    EXPECT_EQ(codec.manualCalibrationValue, 0);
}

}  // namespace
}  // namespace spokewire
