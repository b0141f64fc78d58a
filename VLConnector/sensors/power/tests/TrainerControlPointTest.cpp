// The trainer control point: every request byte for byte, answers and events decoded, and the
// rewrite of a kept request.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "VLConnector/sensors/power/VLTrainerTypes.h"
#include "VLConnector/sensors/power/VLVorlaCPMControlPointCh.h"
#include "VLConnector/sensors/power/tests/PowerFixture.h"

using namespace powertest;

namespace {

struct TrainerCP : PowerFixture {
    std::shared_ptr<VLVorlaCPMControlPointCh> cp;
    TrainerCP() {
        cp = VLCharacteristicDecoder::initWithCharacteristic<VLVorlaCPMControlPointCh>(
            characteristic(kTrainerCP), peripheral, VLCharacteristicUpdateTypeIndicate);
        runtime.advance(20ms);
        start = runtime.now();
    }
    bool deliver(const std::string& value) {
        characteristic(kTrainerCP)->setValue(hex(value));
        return cp->decodeCharacteristicDataUsingLock();
    }
    std::string lastWrite() const {
        auto w = writes(kTrainerCP);
        return w.empty() ? "" : w.back();
    }
    // The trainer accepts the request in flight: the next one may go out.
    void accept() {
        auto kept = cp->commandPacket();
        ASSERT_TRUE(kept);
        ASSERT_TRUE(deliver("01 " + hex(Bytes{kept->at(0)}) + " 01 00"));
        runtime.runUntilIdle();
    }
};

using Request = std::function<bool(VLVorlaCPMControlPointCh&)>;

}  // namespace

TEST(TrainerControlPoint, WritesEveryRequestByteForByte) {
    struct Case {
        const char* name;
        Request request;
        const char* bytes;
    };
    using CP = VLVorlaCPMControlPointCh;
    const Case cases[] = {
        {"erg 250", [](CP& c) { return c.trainerSetErgMode(250); }, "42 FA 00"},
        {"sim 85/0.004/0.6", [](CP& c) { return c.trainerSetSimMode(85.0f, 0.004f, 0.6f); },
         "43 34 21 28 00 58 02"},
        {"grade 0", [](CP& c) { return c.trainerSetGrade(0.0f); }, "46 00 80"},
        {"grade 0.05", [](CP& c) { return c.trainerSetGrade(0.05f); }, "46 66 86"},
        {"grade -1", [](CP& c) { return c.trainerSetGrade(-1.0f); }, "46 00 00"},
        {"grade -1.5", [](CP& c) { return c.trainerSetGrade(-1.5f); }, "46 00 00"},
        {"grade 1", [](CP& c) { return c.trainerSetGrade(1.0f); }, "46 FF FF"},
        {"grade 2", [](CP& c) { return c.trainerSetGrade(2.0f); }, "46 FF FF"},
        {"resistance 0", [](CP& c) { return c.trainerSetResistanceMode(0.0f); }, "40 FF 3F"},
        {"resistance -0.2", [](CP& c) { return c.trainerSetResistanceMode(-0.2f); }, "40 FF 3F"},
        {"resistance 0.5", [](CP& c) { return c.trainerSetResistanceMode(0.5f); }, "40 FF 1F"},
        {"resistance 1", [](CP& c) { return c.trainerSetResistanceMode(1.0f); }, "40 00 00"},
        {"resistance 1.5", [](CP& c) { return c.trainerSetResistanceMode(1.5f); }, "40 00 00"},
        {"wind speed 0", [](CP& c) { return c.trainerSetWindSpeed(0.0f); }, "47 00 80"},
        {"wind speed 40", [](CP& c) { return c.trainerSetWindSpeed(40.0f); }, "47 FF FF"},
        {"wind speed -40", [](CP& c) { return c.trainerSetWindSpeed(-40.0f); }, "47 00 00"},
        {"level 3", [](CP& c) { return c.trainerSetStandardMode(3); }, "41 03"},
        {"read mode", [](CP& c) { return c.trainerReadMode(); }, "4A 01"},
        {"read mode 8", [](CP& c) { return c.trainerReadModeWithParams(8); }, "4A 08"},
        {"spindown", [](CP& c) { return c.trainerInitSpindown(); }, "49"},
        {"brake-on spindown 0.5", [](CP& c) { return c.trainerInitBrakeOnSpindown(0.5f); },
         "5C FF 1F"},
        {"ftp 200 75%", [](CP& c) { return c.trainerSetFtpMode(200, 75); }, "4B C8 00 4B 00"},
        {"rolling 0.004", [](CP& c) { return c.trainerSetRollingResistance(0.004); }, "44 28 00"},
        {"wind resistance 0.6", [](CP& c) { return c.trainerSetWindResistance(0.6f); }, "45 58 02"},
        {"wheel 2096", [](CP& c) { return c.trainerSetWheelCircumference(2096.0f); }, "48 E0 51"},
        {"ant connection hr",
         [](CP& c) { return c.trainerRequestAntConnection(0x20, 0x1234, true); }, "4F 78 01 34 12"},
        {"optical", [](CP& c) { return c.trainerTestOptical(); }, "50"},
        {"passcode", [](CP& c) { return c.trainerSetPasscode(0x11223344, 0xAABBCCDD); },
         "51 DD CC BB AA 44 33 22 11"},
        {"reset passcode", [](CP& c) { return c.trainerResetPasscode(); }, "52 5B 93"},
        {"enable control", [](CP& c) { return c.trainerEnableControl(true, 0x01020304); },
         "53 04 03 02 01 01"},
        {"set feature", [](CP& c) { return c.trainerSetFeatureEnabledState(3, true); }, "54 03 01"},
        {"read feature", [](CP& c) { return c.trainerReadFeatureEnabledState(3); }, "55 03"},
        {"brake factor 1.25", [](CP& c) { return c.trainerSetBrakeStrengthFactor(1.25f); },
         "5B E2 04"},
        {"get brake factor", [](CP& c) { return c.trainerGetBrakeStrengthFactor(); }, "5D"},
        {"factory calibrate", [](CP& c) { return c.sendFactoryCalibrateRequest(7); },
         "03 5B 93 07"},
        {"set slope", [](CP& c) { return c.sendSetSlopeRequest(0x1234); }, "04 5B 93 34 12"},
        {"temperature slope -1.5", [](CP& c) { return c.sendSetTemperatureSlopeRequest(-1.5f); },
         "05 5B 93 24 FA"},
        {"enable ant radio", [](CP& c) { return c.sendEnableAntRadio(true); }, "06 01"},
        {"assign device info", [](CP& c) { return c.sendAssignDeviceInfo(0x4D3C, 0x12345678); },
         "07 5B 93 3C 4D 78 56 34 12"},
        {"read temperature", [](CP& c) { return c.sendReadTemperatureRequest(); }, "08"},
        {"read calibration", [](CP& c) { return c.sendReadCalibrationRequest(); }, "09 5B 93"},
        {"read device info", [](CP& c) { return c.sendReadDeviceInfoRequest(); }, "0A 5B 93"},
        {"set capabilities", [](CP& c) { return c.sendSetDeviceCapabilitiesRequest(0x0102); },
         "0B 5B 93 02 01"},
        {"read capabilities", [](CP& c) { return c.sendReadDeviceCapabilitiesRequest(); },
         "0C 5B 93"},
        {"set paired ant", [](CP& c) { return c.sendSetPairedAntDeviceId(2, 0x0304); },
         "0D 02 04 03"},
        {"read paired ant", [](CP& c) { return c.sendReadPairedAntDeviceId(2); }, "0E 02"},
        {"paired ant state", [](CP& c) { return c.sendRequestPairedAntDeviceState(2, 0x0304); },
         "0F 02 04 03"},
        {"accelerometer", [](CP& c) { return c.sendReadAccelerometerRequest(); }, "21"},
        {"moment of inertia 4", [](CP& c) { return c.braskSetMomentOfInertia(4.0f); }, "83 90 01"},
        {"drive 2.032/12", [](CP& c) { return c.braskSetDriveCircumference(2.032f, 12); },
         "80 F0 07 0C"},
        {"drag -0.201/104.97", [](CP& c) { return c.braskSetDragParams(-0.201f, 104.97f); },
         "82 37 FF FF FF 0A 9A 01 00"},
        {"spindown params", [](CP& c) { return c.braskSetSpindownParams(602, 655, 950, 2440); },
         "81 5A 02 8F 02 B6 03 88 09"},
    };
    for (const auto& c : cases) {
        TrainerCP f;
        EXPECT_TRUE(c.request(*f.cp)) << c.name;
        EXPECT_EQ(f.lastWrite(), c.bytes) << c.name;
    }
}

TEST(TrainerControlPoint, RefusesWithoutCharacteristicOrAntDeviceType) {
    TrainerCP f;
    auto unbound = VLCharacteristicDecoder::make<VLVorlaCPMControlPointCh>();
    EXPECT_FALSE(unbound->trainerSetErgMode(250));
    EXPECT_FALSE(unbound->trainerSetFeatureEnabledState(3, true));
    EXPECT_FALSE(unbound->commandPacket());

    // A sensor type without an ANT+ device type writes nothing and leaves the running request.
    ASSERT_TRUE(f.cp->trainerSetErgMode(250));
    EXPECT_FALSE(f.cp->trainerRequestAntConnection(0x2000, 1, false));
    EXPECT_FALSE(f.cp->trainerRequestAntConnection(0x21, 1, false));
    EXPECT_EQ(f.writes(kTrainerCP), (std::vector<std::string>{"42 FA 00"}));
    f.runtime.advance(5s);
    EXPECT_EQ(f.writes(kTrainerCP).size(), 2u);
}

TEST(TrainerControlPoint, DecodesAnswers) {
    using F = VLVorlaCPMControlPointFields;
    struct Case {
        const char* before;  // a request sent first, or null
        const char* value;
        std::function<void(const F&)> check;
    };
    const Case cases[] = {
        {nullptr, "01 42 01 00 FA 00",
         [](const F& f) {
             EXPECT_TRUE(f.bResponseSuccess);
             EXPECT_EQ(f.ucResponseStatus, 0);
             EXPECT_EQ(f.eResponse, 0x8000u);
             EXPECT_EQ(f.eTrainerMode, 2);
             EXPECT_EQ(f.reportedTargetWatts, 250);
         }},
        {nullptr, "01 46 02 05",
         [](const F& f) {
             EXPECT_FALSE(f.bResponseSuccess);
             EXPECT_EQ(f.ucResponseStatus, 2);
             EXPECT_EQ(f.eResponse, 0x80000u);
             EXPECT_EQ(f.reportedGrade, 0.0f);
         }},
        // A refusal whose status byte names no reason (invalid parameter, failed) is still
        // one: its status is its result, never 0 (carried out).
        {nullptr, "01 46 03 00",
         [](const F& f) {
             EXPECT_FALSE(f.bResponseSuccess);
             EXPECT_EQ(f.ucResponseStatus, 3);
         }},
        {nullptr, "01 42 04 00",
         [](const F& f) {
             EXPECT_FALSE(f.bResponseSuccess);
             EXPECT_EQ(f.ucResponseStatus, 4);
         }},
        {nullptr, "01 04 03 00",
         [](const F& f) {
             EXPECT_FALSE(f.bResponseSuccess);
             EXPECT_EQ(f.ucResponseStatus, 3);
             EXPECT_EQ(f.eResponse, 0x2u);
         }},
        // A reserved result of 0 is a refusal too.
        {nullptr, "01 08 00 00 15",
         [](const F& f) {
             EXPECT_FALSE(f.bResponseSuccess);
             EXPECT_EQ(f.ucResponseStatus, VLTrainerResponseStatusRefused);
         }},
        {nullptr, "01 41 01 83 05",
         [](const F& f) {
             EXPECT_EQ(f.ucResponseStatus, 3);
             EXPECT_TRUE(f.bResponseToAntEvent);
             EXPECT_EQ(f.reportedLevel, 5);
             EXPECT_EQ(f.eTrainerMode, 1);
         }},
        {nullptr, "01 40 01 00 FF 3F",
         [](const F& f) {
             EXPECT_FLOAT_EQ(f.reportedResistance, 0.0f);
             EXPECT_EQ(f.eTrainerMode, 4);
         }},
        {nullptr, "01 4A 01 00 04 01 FF 3F",
         [](const F& f) {
             EXPECT_EQ(f.eReportedTrainerMode, 4);
             EXPECT_EQ(f.eReportedTrainerModeParam, 1);
             EXPECT_FLOAT_EQ(f.reportedResistance, 1.0f);
         }},
        // The percentage is read as it is sent: 16 bits.
        {nullptr, "01 4B 01 00 C8 00 64 00",
         [](const F& f) {
             EXPECT_EQ(f.reportedFtpPower, 200);
             EXPECT_EQ(f.reportedFtpPercentage, 100);
             EXPECT_EQ(f.eTrainerMode, 5);
             EXPECT_EQ(f.eResponse, 0x1000000u);
         }},
        {"set feature 3", "01 54 02 00",
         [](const F& f) {
             EXPECT_EQ(f.eReportedFeature, 3);
             EXPECT_EQ(f.ucResponseStatus, 10);
         }},
        {nullptr, "01 55 01 00 04 01",
         [](const F& f) {
             EXPECT_EQ(f.eReportedFeature, 4);
             EXPECT_TRUE(f.bReportedFeatureState);
         }},
        {nullptr, "01 5B 01 00 E8 03",
         [](const F& f) {
             EXPECT_FLOAT_EQ(f.reportedBrakeStrengthFactor, 1.0f);
             EXPECT_TRUE(f.reportedBrakeStrengthFactorIsValid);
         }},
        {nullptr, "01 5D 01 00 E8 03 01",
         [](const F& f) {
             EXPECT_FLOAT_EQ(f.reportedBrakeStrengthFactor, 1.0f);
             EXPECT_FALSE(f.reportedBrakeStrengthFactorIsValid);
             EXPECT_EQ(f.eResponse, 0x2000000000u);
         }},
        {nullptr, "01 03 01 00 34 12", [](const F& f) { EXPECT_EQ(f.usStrainTicks, 0x1234); }},
        {nullptr, "01 08 01 00 EC", [](const F& f) { EXPECT_EQ(f.scTemperature, -20); }},
        {nullptr, "01 09 01 00 10 27 18 FC 2A",
         [](const F& f) {
             EXPECT_FLOAT_EQ(f.strainGaugeSlope, 0.02f);
             EXPECT_FLOAT_EQ(f.temperatureSlope, -1.0f);
             EXPECT_EQ(f.ucDpot, 42);
         }},
        {nullptr, "01 0A 01 00 78 56 34 12 4D 3C",
         [](const F& f) {
             EXPECT_EQ(f.ulSerialNumber, 0x12345678u);
             EXPECT_EQ(f.usAntId, 0x3C4D);
         }},
        {nullptr, "01 0E 01 02 04 03",
         [](const F& f) {
             EXPECT_EQ(f.ePairedAntChannelType, 2);
             EXPECT_EQ(f.usPairedAntDeviceId, 0x0304);
         }},
        {nullptr, "01 21 01 00 E8 03 18 FC 00 00",
         [](const F& f) {
             EXPECT_EQ(f.stAcceleration[0], 1000);
             EXPECT_EQ(f.stAcceleration[1], -1000);
             EXPECT_EQ(f.stAcceleration[2], 0);
         }},
        {nullptr, "01 47 01 00 E8 83",
         [](const F& f) { EXPECT_FLOAT_EQ(f.reportedWindSpeed, 1.0f); }},
        {nullptr, "01 48 01 00 E0 51",
         [](const F& f) { EXPECT_EQ(f.reportedWheelCircumference, 20960); }},
        {nullptr, "01 49 01 00", [](const F& f) { EXPECT_EQ(f.eResponse, 0x100000u); }},
        {nullptr, "01 5C 01 00", [](const F& f) { EXPECT_EQ(f.eResponse, 0x100000u); }},
        {nullptr, "01 83 01 00", [](const F& f) { EXPECT_EQ(f.eResponse, 0x800000000u); }},
        {nullptr, "01 77 01 00", [](const F& f) { EXPECT_EQ(f.eResponse, 0u); }},
        // Events.
        {nullptr, "5A E8 03 3B 7E 10 00",
         [](const F& f) {
             EXPECT_TRUE(f.bTrainerSpindownResult);
             EXPECT_FLOAT_EQ(f.trainerSpindownTime, 1.0f);
             EXPECT_NEAR(f.trainerSpindownTemp, 23.15f, 1e-4);
             EXPECT_EQ(f.trainerSpindownOffset, 16);
             EXPECT_EQ(f.eResponse, 0u);
         }},
        {nullptr, "0F 02 04 03 01",
         [](const F& f) {
             EXPECT_TRUE(f.bPairedAntState);
             EXPECT_EQ(f.ePairedAntChannelType, 2);
             EXPECT_EQ(f.usPairedAntDeviceId, 0x0304);
             EXPECT_EQ(f.ePairedAntChannelState, 1);
         }},
        {nullptr, "8A 78 56 34 12",
         [](const F& f) {
             EXPECT_TRUE(f.bBraskSpindownResult);
             EXPECT_EQ(f.ulBraskSpindownPeriod, 0x12345678u);
         }},
        // Short values take nothing that is missing.
        {nullptr, "01 42 01", [](const F& f) { EXPECT_EQ(f.eResponse, 0u); }},
        {nullptr, "01 42 01 00 FA",
         [](const F& f) {
             EXPECT_EQ(f.eResponse, 0x8000u);
             EXPECT_EQ(f.reportedTargetWatts, 0);
         }},
        {nullptr, "01 4B 01 00 C8 00 64",
         [](const F& f) {
             EXPECT_EQ(f.reportedFtpPower, 200);
             EXPECT_EQ(f.reportedFtpPercentage, 0);
         }},
        {nullptr, "5A E8 03 3B", [](const F& f) { EXPECT_FALSE(f.bTrainerSpindownResult); }},
        {nullptr, "8A 78 56", [](const F& f) { EXPECT_FALSE(f.bBraskSpindownResult); }},
        {nullptr, "01", [](const F& f) { EXPECT_EQ(f.eResponse, 0u); }},
    };
    for (const auto& c : cases) {
        TrainerCP f;
        if (c.before)
            f.cp->trainerSetFeatureEnabledState(3, true);
        ASSERT_TRUE(f.deliver(c.value)) << c.value;
        SCOPED_TRACE(c.value);
        c.check(f.cp->fields());
    }
}

TEST(TrainerControlPoint, ReadModeReportsOneValuePerSelector) {
    TrainerCP f;
    struct Step {
        const char* value;
        int mode;
        int selector;
    };
    const Step steps[] = {
        {"01 4A 01 00 03 01 34 21", 3, 1}, {"01 4A 01 00 03 03 58 02", 3, 3},
        {"01 4A 01 00 03 04 28 00", 3, 4}, {"01 4A 01 00 03 06 66 86", 3, 6},
        {"01 4A 01 00 03 05 E8 83", 3, 5},
    };
    for (const auto& s : steps) {
        ASSERT_TRUE(f.deliver(s.value));
        EXPECT_EQ(f.cp->fields().eReportedTrainerMode, s.mode);
        EXPECT_EQ(f.cp->fields().eReportedTrainerModeParam, s.selector);
    }
    const auto& r = f.cp->fields();
    EXPECT_FLOAT_EQ(r.reportedWeight, 85.0f);
    EXPECT_FLOAT_EQ(r.reportedWindResistance, 0.6f);
    EXPECT_FLOAT_EQ(r.reportedRollingResistance, 0.004f);
    EXPECT_NEAR(r.reportedGrade, 0.05f, 1e-4);
    EXPECT_FLOAT_EQ(r.reportedWindSpeed, 1.0f);

    // A failed read still names the mode but no selector.
    ASSERT_TRUE(f.deliver("01 4A 02 00 02 01 FA 00 01"));
    EXPECT_EQ(f.cp->fields().eReportedTrainerMode, 2);
    EXPECT_EQ(f.cp->fields().eReportedTrainerModeParam, 0);
    ASSERT_TRUE(f.deliver("01 4A 01 00 02 01 FA 00 01"));
    EXPECT_EQ(f.cp->fields().reportedTargetWatts, 250);
    EXPECT_EQ(f.cp->fields().reportedSpeedSimEnabled, 1);
    ASSERT_TRUE(f.deliver("01 4A 01 00 05 08 5A 00"));
    EXPECT_EQ(f.cp->fields().reportedFtpPercentage, 90);
}

TEST(TrainerControlPoint, RewritesTheKeptRequestUntilItsAnswerArrives) {
    TrainerCP f;
    ASSERT_TRUE(f.cp->trainerSetErgMode(250));
    f.runtime.advance(15s);
    EXPECT_EQ(f.writeTimes(kTrainerCP), (std::vector<double>{0, 5, 10, 15}));

    // An event and the answer to another request do not end it.
    ASSERT_TRUE(f.deliver("5A E8 03 3B 7E 10 00"));
    EXPECT_TRUE(f.cp->fields().bTrainerSpindownResult);
    ASSERT_TRUE(f.deliver("01 46 01 00 00 80"));
    ASSERT_TRUE(f.deliver("01"));
    f.runtime.advance(5s);
    EXPECT_EQ(f.writes(kTrainerCP).size(), 5u);
    EXPECT_EQ(f.writes(kTrainerCP).back(), "42 FA 00");

    // Its own answer does, even a refusal.
    ASSERT_TRUE(f.deliver("01 42 02 00"));
    f.runtime.advance(30s);
    EXPECT_EQ(f.writes(kTrainerCP).size(), 5u);

    // A request asked while another waits for its answer goes out once that one is answered.
    ASSERT_TRUE(f.cp->trainerSetGrade(0.05f));
    ASSERT_TRUE(f.cp->trainerInitSpindown());
    f.runtime.advance(5s);
    EXPECT_EQ(f.writes(kTrainerCP).back(), "46 66 86");
    ASSERT_TRUE(f.deliver("01 46 01 00 66 86"));
    f.runtime.runUntilIdle();
    EXPECT_EQ(f.writes(kTrainerCP).back(), "49");
    f.runtime.advance(5s);
    EXPECT_EQ(f.writes(kTrainerCP).back(), "49");
    ASSERT_TRUE(f.deliver("01 49 01 00"));
    size_t count = f.writes(kTrainerCP).size();
    f.runtime.advance(20s);
    EXPECT_EQ(f.writes(kTrainerCP).size(), count);
}

// An answer that carries the value it answers (the target, level, grade, feature) ends only the
// request of that value: one echoing a value that only an earlier request of its opcode carried
// is that request's late answer (the earlier request written twice and answered once), ends
// nothing and is marked as such. An answer too short to carry it (a refusal) is matched by its
// opcode.
TEST(TrainerControlPoint, AnAnswerEndsOnlyTheRequestOfTheValueItCarries) {
    struct Case {
        const char* name;
        Request earlier;
        const char* earlierValue;
        Request request;
        const char* own;
    };
    const Case cases[] = {
        {"ERG", [](auto& cp) { return cp.trainerSetErgMode(200); }, "01 42 01 00 C8 00",
         [](auto& cp) { return cp.trainerSetErgMode(250); }, "01 42 01 00 FA 00"},
        {"level", [](auto& cp) { return cp.trainerSetStandardMode(5); }, "01 41 01 00 05",
         [](auto& cp) { return cp.trainerSetStandardMode(3); }, "01 41 01 83 03"},
        {"grade", [](auto& cp) { return cp.trainerSetGrade(0.0f); }, "01 46 01 00 00 80",
         [](auto& cp) { return cp.trainerSetGrade(0.05f); }, "01 46 01 00 66 86"},
        {"resistance", [](auto& cp) { return cp.trainerSetResistanceMode(0.0f); },
         "01 40 01 00 FF 3F", [](auto& cp) { return cp.trainerSetResistanceMode(0.5f); },
         "01 40 01 00 FF 1F"},
        {"wind speed", [](auto& cp) { return cp.trainerSetWindSpeed(40.0f); }, "01 47 01 00 FF FF",
         [](auto& cp) { return cp.trainerSetWindSpeed(0.0f); }, "01 47 01 00 00 80"},
        {"FTP", [](auto& cp) { return cp.trainerSetFtpMode(100, 75); }, "01 4B 01 00 64 00 4B",
         [](auto& cp) { return cp.trainerSetFtpMode(200, 75); }, "01 4B 01 00 C8 00 4B"},
        {"brake factor", [](auto& cp) { return cp.trainerSetBrakeStrengthFactor(2.0f); },
         "01 5B 01 00 D0 07 00", [](auto& cp) { return cp.trainerSetBrakeStrengthFactor(1.0f); },
         "01 5B 01 00 E8 03 00"},
        {"feature set", [](auto& cp) { return cp.trainerSetFeatureEnabledState(4, true); },
         "01 54 01 00 04 01", [](auto& cp) { return cp.trainerSetFeatureEnabledState(3, true); },
         "01 54 01 00 03 01"},
        {"feature set refused", [](auto& cp) { return cp.trainerSetFeatureEnabledState(4, true); },
         "01 54 01 00 04 01", [](auto& cp) { return cp.trainerSetFeatureEnabledState(3, true); },
         "01 54 02 00"},
        {"feature read", [](auto& cp) { return cp.trainerReadFeatureEnabledState(4); },
         "01 55 01 00 04 01", [](auto& cp) { return cp.trainerReadFeatureEnabledState(3); },
         "01 55 01 00 03 00"},
        {"grade refused", [](auto& cp) { return cp.trainerSetGrade(0.0f); }, "01 46 01 00 00 80",
         [](auto& cp) { return cp.trainerSetGrade(0.05f); }, "01 46 02 05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrainerCP f;
        ASSERT_TRUE(c.earlier(*f.cp));
        f.runtime.advance(5s);  // written again
        ASSERT_TRUE(f.deliver(c.earlierValue));
        EXPECT_TRUE(f.cp->answersKeptRequest());
        EXPECT_FALSE(f.cp->commandPacket());

        ASSERT_TRUE(c.request(*f.cp));
        ASSERT_TRUE(f.deliver(c.earlierValue));  // the answer to the second write
        EXPECT_FALSE(f.cp->answersKeptRequest());
        EXPECT_TRUE(f.cp->answersEndedRequest());
        EXPECT_FALSE(f.cp->fields().bAnswersOwnRequest);
        EXPECT_TRUE(f.cp->fields().bAnswersEndedRequest);
        EXPECT_TRUE(f.cp->commandPacket());
        ASSERT_TRUE(f.deliver(c.own));
        EXPECT_TRUE(f.cp->answersKeptRequest());
        EXPECT_TRUE(f.cp->fields().bAnswersOwnRequest);
        EXPECT_FALSE(f.cp->fields().bAnswersEndedRequest);
        EXPECT_FALSE(f.cp->commandPacket());
    }
}

// A refused feature change names no feature: it is the refusal of the change written, whose
// feature and state it is told with, not of a change asked after it and still waiting.
TEST(TrainerControlPoint, ARefusedFeatureChangeIsToldWithItsOwnFeature) {
    TrainerCP f;
    ASSERT_TRUE(f.cp->trainerSetFeatureEnabledState(3, true));
    ASSERT_TRUE(f.cp->trainerSetFeatureEnabledState(4, false));
    f.runtime.runUntilIdle();
    ASSERT_EQ(f.writes(kTrainerCP).back(), "54 03 01");
    ASSERT_TRUE(f.deliver("01 54 02 00"));
    EXPECT_TRUE(f.cp->answersKeptRequest());
    EXPECT_EQ(f.cp->fields().eReportedFeature, 3);
    EXPECT_TRUE(f.cp->fields().bReportedFeatureState);
    f.runtime.runUntilIdle();
    ASSERT_EQ(f.writes(kTrainerCP).back(), "54 04 00");
    ASSERT_TRUE(f.deliver("01 54 02 00"));
    EXPECT_EQ(f.cp->fields().eReportedFeature, 4);
    EXPECT_FALSE(f.cp->fields().bReportedFeatureState);
}

// A trainer that cannot do a setpoint sets the nearest it can and answers with that value, which
// no write carried: the setpoint ends with it, as the value taken. A feature read answered with
// another feature is not its answer.
TEST(TrainerControlPoint, ASetpointAnsweredWithTheValueTheTrainerTookEnds) {
    TrainerCP f;
    ASSERT_TRUE(f.cp->trainerSetErgMode(2500));
    ASSERT_TRUE(f.deliver("01 42 01 00 D0 07"));
    EXPECT_TRUE(f.cp->answersKeptRequest());
    EXPECT_FALSE(f.cp->commandPacket());
    EXPECT_EQ(f.cp->fields().reportedTargetWatts, 2000);

    ASSERT_TRUE(f.cp->trainerReadFeatureEnabledState(3));
    ASSERT_TRUE(f.deliver("01 55 01 00 04 01"));
    EXPECT_FALSE(f.cp->answersKeptRequest());
    EXPECT_FALSE(f.cp->answersEndedRequest());
    EXPECT_TRUE(f.cp->commandPacket());
}

// A trainer whose brake limit changed between two writes of a setpoint it cannot do answers each
// write with the value it took then: the first answer ends the setpoint, the second is the late
// answer of its other write, told to nobody, whatever other value it names.
TEST(TrainerControlPoint, EachWriteOfASetpointTheTrainerLimitsIsAnsweredOnce) {
    TrainerCP f;
    ASSERT_TRUE(f.cp->trainerSetErgMode(2000));
    f.runtime.advance(5s);  // written again
    ASSERT_EQ(f.writes(kTrainerCP).size(), 2u);
    ASSERT_TRUE(f.deliver("01 42 01 00 B4 00"));  // 180 W, the limit at the first write
    EXPECT_TRUE(f.cp->answersKeptRequest());
    EXPECT_FALSE(f.cp->commandPacket());
    ASSERT_TRUE(f.deliver("01 42 01 00 2C 01"));  // 300 W, the limit at the second
    EXPECT_FALSE(f.cp->answersKeptRequest());
    EXPECT_TRUE(f.cp->answersEndedRequest());
    EXPECT_TRUE(f.cp->fields().bAnswersEndedRequest);
}

// A spindown's command that waits for its answer (the warm-up's standard mode, a start, a
// factor) can be ended: it is written no more. Another request is not the spindown's and is left
// alone, and so is a standard mode still waiting its turn (asked for itself, not as a warm-up).
// The library's spindown steps (a calibration's) are ended by its cancel; what the application
// asked goes on.
TEST(TrainerControlPoint, ASpindownCommandWaitingForItsAnswerCanBeEnded) {
    TrainerCP f;
    const auto forLibrary = [](const std::function<bool()>& ask) {
        VLControlPointDecoder::AskedByLibrary calibration;
        return ask();
    };
    const auto cancel = [&] { return forLibrary([&] { return f.cp->cancelSpindownCommand(); }); };
    EXPECT_FALSE(cancel());
    ASSERT_TRUE(f.cp->trainerSetErgMode(250));
    EXPECT_FALSE(cancel());
    ASSERT_TRUE(forLibrary([&] { return f.cp->trainerInitSpindown(); }));
    ASSERT_TRUE(f.cp->trainerSetStandardMode(3));
    EXPECT_TRUE(cancel());
    EXPECT_EQ(f.cp->requestPackets(), (std::vector<Bytes>{hex("42 FA 00"), hex("41 03")}));
    f.accept();
    EXPECT_EQ(f.lastWrite(), "41 03");
    f.accept();

    const std::pair<const char*, std::function<bool()>> commands[] = {
        {"5B FF 02", [&] { return f.cp->trainerSetBrakeStrengthFactor(0.767f); }},
        {"49", [&] { return f.cp->trainerInitSpindown(); }},
        {"5C", [&] { return f.cp->trainerInitBrakeOnSpindown(0.3f); }},
        {"41 02", [&] { return f.cp->trainerSetStandardMode(2); }},
    };
    for (const auto& [packet, send] : commands) {
        ASSERT_TRUE(forLibrary(send)) << packet;
        f.runtime.advance(5s);
        EXPECT_EQ(f.writes(kTrainerCP).back().substr(0, std::string(packet).size()), packet);
        const size_t count = f.writes(kTrainerCP).size();
        EXPECT_TRUE(cancel()) << packet;
        EXPECT_FALSE(f.cp->commandPacket()) << packet;
        f.runtime.advance(30s);
        EXPECT_EQ(f.writes(kTrainerCP).size(), count) << packet;
    }
}

// A cancel ends only what its asker asked: the library's leaves the application's spindown
// commands alone, and the application's own cancel tells it the end of each, once.
TEST(TrainerControlPoint, ASpindownCancelEndsOnlyItsAskersCommands) {
    TrainerCP f;
    std::vector<std::pair<Bytes, VLControlPointRequestEnd>> told;
    f.cp->setUnansweredRequestHandler(
        [&](VLControlPointDecoder&, const Bytes& packet, VLControlPointRequestEnd end) {
            told.emplace_back(packet, end);
        });
    ASSERT_TRUE(f.cp->trainerInitSpindown());
    {
        VLControlPointDecoder::AskedByLibrary calibration;
        ASSERT_TRUE(f.cp->trainerSetStandardMode(2));
        ASSERT_TRUE(f.cp->trainerSetBrakeStrengthFactor(1.0f));
    }
    ASSERT_TRUE(f.cp->trainerSetBrakeStrengthFactor(1.5f));
    {
        VLControlPointDecoder::AskedByLibrary calibration;
        EXPECT_TRUE(f.cp->cancelSpindownCommand());
    }
    f.runtime.runUntilIdle();
    EXPECT_TRUE(told.empty());
    ASSERT_EQ(f.cp->requestPackets().size(), 2u);
    EXPECT_EQ(f.cp->requestPackets()[0], hex("49"));

    EXPECT_TRUE(f.cp->cancelSpindownCommand());
    f.runtime.runUntilIdle();
    EXPECT_FALSE(f.cp->commandPacket());
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].first, hex("49"));
    EXPECT_EQ(told[1].first[0], 0x5B);
    for (const auto& [packet, end] : told)
        EXPECT_EQ(end, VLControlPointRequestEnd::NotSent);
    f.runtime.advance(60s);
    EXPECT_EQ(told.size(), 2u);
}

// The trainer answers the write of a spindown start the library gave up after the application
// asked its own: that answer is the given-up write's, told to nobody, and the application's
// start waits on for its own.
TEST(TrainerControlPoint, TheLateAnswerOfAGivenUpSpindownStartIsNobodys) {
    TrainerCP f;
    {
        VLControlPointDecoder::AskedByLibrary calibration;
        ASSERT_TRUE(f.cp->trainerInitSpindown());
        f.runtime.runUntilIdle();
        EXPECT_EQ(f.lastWrite(), "49");
        EXPECT_TRUE(f.cp->cancelSpindownCommand());
    }
    ASSERT_TRUE(f.cp->trainerInitSpindown());
    f.runtime.runUntilIdle();
    ASSERT_TRUE(f.deliver("01 49 01 00"));
    EXPECT_TRUE(f.cp->answersNothingWaiting());
    EXPECT_FALSE(f.cp->fields().bAnswersOwnRequest);
    EXPECT_EQ(f.cp->requestPackets(), std::vector<Bytes>{hex("49")});
    ASSERT_TRUE(f.deliver("01 49 01 00"));
    EXPECT_TRUE(f.cp->answersKeptRequest());
    EXPECT_FALSE(f.cp->fields().bAnswersLibraryRequest);
    EXPECT_FALSE(f.cp->commandPacket());
}

TEST(TrainerControlPoint, ResetZeroesDecodedFieldsButKeepsTheRewrite) {
    TrainerCP f;
    ASSERT_TRUE(f.deliver("01 5B 01 00 E8 03 01"));
    ASSERT_TRUE(f.deliver("01 41 01 83 05"));
    ASSERT_TRUE(f.cp->trainerSetErgMode(100));
    f.cp->resetUsingLock();
    const auto& r = f.cp->fields();
    EXPECT_EQ(r.reportedLevel, 0);
    EXPECT_EQ(r.eTrainerMode, 0);
    EXPECT_EQ(r.reportedBrakeStrengthFactor, 0.0f);
    EXPECT_TRUE(r.bResponseToAntEvent);
    EXPECT_FALSE(r.reportedBrakeStrengthFactorIsValid);
    f.runtime.advance(5s);
    EXPECT_EQ(f.writes(kTrainerCP).size(), 2u);
}

// A value its field cannot carry is refused (NO, nothing written, the kept request left
// alone), never sent wrapped. Each field at its smallest and largest value, and one past each.
TEST(TrainerControlPoint, RefusesValuesItsFieldsCannotCarry) {
    using CP = VLVorlaCPMControlPointCh;
    struct Field {
        const char* name;
        std::function<bool(CP&, double)> request;
        double smallest;
        const char* smallestBytes;
        double largest;
        const char* largestBytes;
        double belowSmallest, aboveLargest;
    };
    auto f32 = [](double v) { return static_cast<float>(v); };
    const Field fields[] = {
        {"weight", [&](CP& c, double v) { return c.trainerSetSimMode(f32(v), 0.004f, 0.6f); }, 0,
         "43 00 00 28 00 58 02", 655.355, "43 FF FF 28 00 58 02", -0.015, 655.365},
        {"rolling resistance in the simulation",
         [&](CP& c, double v) { return c.trainerSetSimMode(85.0f, f32(v), 0.6f); }, 0,
         "43 34 21 00 00 58 02", 6.55355, "43 34 21 FF FF 58 02", -0.00015, 6.55365},
        {"wind resistance in the simulation",
         [&](CP& c, double v) { return c.trainerSetSimMode(85.0f, 0.004f, f32(v)); }, 0,
         "43 34 21 28 00 00 00", 65.5355, "43 34 21 28 00 FF FF", -0.0015, 65.5365},
        {"rolling resistance", [](CP& c, double v) { return c.trainerSetRollingResistance(v); }, 0,
         "44 00 00", 6.55355, "44 FF FF", -0.00015, 6.55365},
        {"wind resistance", [&](CP& c, double v) { return c.trainerSetWindResistance(f32(v)); }, 0,
         "45 00 00", 65.5355, "45 FF FF", -0.0015, 65.5365},
        {"wheel circumference",
         [&](CP& c, double v) { return c.trainerSetWheelCircumference(f32(v)); }, 0, "48 00 00",
         6553.55, "48 FF FF", -0.15, 6553.65},
        {"brake strength factor",
         [&](CP& c, double v) { return c.trainerSetBrakeStrengthFactor(f32(v)); }, 0.001,
         "5B 01 00", 65.5355, "5B FF FF", 0.0009, 65.5365},
        // A level is a whole number: what is not a number is asked as one below the range.
        {"level",
         [](CP& c, double v) {
             return c.trainerSetStandardMode(std::isfinite(v) ? static_cast<int32_t>(v) : -1);
         },
         0, "41 00", 255, "41 FF", -1, 256},
        {"temperature slope",
         [&](CP& c, double v) { return c.sendSetTemperatureSlopeRequest(f32(v)); }, -32.768,
         "05 5B 93 00 80", 32.7675, "05 5B 93 FF 7F", -32.7695, 32.7685},
        {"moment of inertia", [&](CP& c, double v) { return c.braskSetMomentOfInertia(f32(v)); }, 0,
         "83 00 00", 655.355, "83 FF FF", -0.015, 655.365},
        {"drive circumference",
         [&](CP& c, double v) { return c.braskSetDriveCircumference(f32(v), 12); }, 0,
         "80 00 00 0C", 65.5355, "80 FF FF 0C", -0.0015, 65.5365},
        {"drag", [&](CP& c, double v) { return c.braskSetDragParams(f32(v), 104.97f); },
         -2147483.648, "82 00 00 00 80 0A 9A 01 00", 2147483.5, "82 80 FF FF 7F 0A 9A 01 00",
         -2147484.0, 2147484.0},
        {"drag intercept", [&](CP& c, double v) { return c.braskSetDragParams(-0.201f, f32(v)); },
         -2147483.648, "82 37 FF FF FF 00 00 00 80", 2147483.5, "82 37 FF FF FF 80 FF FF 7F",
         -2147484.0, 2147484.0},
    };
    for (const auto& field : fields) {
        SCOPED_TRACE(field.name);
        TrainerCP f;
        EXPECT_TRUE(field.request(*f.cp, field.smallest));
        EXPECT_EQ(f.lastWrite(), field.smallestBytes);
        f.accept();
        EXPECT_TRUE(field.request(*f.cp, field.largest));
        EXPECT_EQ(f.lastWrite(), field.largestBytes);
        const size_t written = f.writes(kTrainerCP).size();
        for (double past :
             {field.belowSmallest, field.aboveLargest, double(NAN), double(INFINITY)}) {
            SCOPED_TRACE(past);
            EXPECT_FALSE(field.request(*f.cp, past));
            EXPECT_EQ(f.writes(kTrainerCP).size(), written);
        }
        // The last request that went out is still the one written again.
        f.runtime.advance(5s);
        EXPECT_EQ(f.writes(kTrainerCP).size(), written + 1);
        EXPECT_EQ(f.lastWrite(), field.largestBytes);
    }
}

// The clamped fields take any finite value (beyond the range, its nearest end), but a value that
// is not a number is no setting: refused, nothing written, the last request still rewritten.
TEST(TrainerControlPoint, ClampedFieldsRefuseWhatIsNotANumber) {
    using CP = VLVorlaCPMControlPointCh;
    struct Field {
        const char* name;
        std::function<bool(CP&, float)> request;
        const char* clampedBelow;  // -1000
        const char* clampedAbove;  // +1000
    };
    const Field fields[] = {
        {"resistance", [](CP& c, float v) { return c.trainerSetResistanceMode(v); }, "40 FF 3F",
         "40 00 00"},
        {"brake-on level", [](CP& c, float v) { return c.trainerInitBrakeOnSpindown(v); },
         "5C FF 3F", "5C 00 00"},
        {"grade", [](CP& c, float v) { return c.trainerSetGrade(v); }, "46 00 00", "46 FF FF"},
        {"wind speed", [](CP& c, float v) { return c.trainerSetWindSpeed(v); }, "47 00 00",
         "47 FF FF"},
    };
    for (const auto& field : fields) {
        SCOPED_TRACE(field.name);
        TrainerCP f;
        EXPECT_TRUE(field.request(*f.cp, -1000.0f));
        EXPECT_EQ(f.lastWrite(), field.clampedBelow);
        f.accept();
        EXPECT_TRUE(field.request(*f.cp, 1000.0f));
        EXPECT_EQ(f.lastWrite(), field.clampedAbove);
        const size_t written = f.writes(kTrainerCP).size();
        for (float notANumber : {NAN, -NAN, INFINITY, -INFINITY}) {
            SCOPED_TRACE(notANumber);
            EXPECT_FALSE(field.request(*f.cp, notANumber));
            EXPECT_EQ(f.writes(kTrainerCP).size(), written);
        }
        f.runtime.advance(5s);
        EXPECT_EQ(f.writes(kTrainerCP).size(), written + 1);
        EXPECT_EQ(f.lastWrite(), field.clampedAbove);
    }
}
