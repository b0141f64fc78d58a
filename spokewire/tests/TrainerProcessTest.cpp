// The built program driving trainers of a simulated world, as the host runs it: commands on
// standard input, lines read with bounded waits. The world's trainers answer each control
// command they receive with a page of their own, so the lines show what reached them: the
// resistance a trainer gets is what the host asked, or the host is told it was not sent; a
// value shown was measured.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/task/testing/PipedProcess.h"

using platform::task::testing::PipedProcess;
using platform::task::testing::TemporaryFile;

namespace {

// An FE-C trainer (777) whose speed and cadence go invalid every other page, and its power once
// in five pages, answering a target power with a page of 321 W and a basic resistance with one
// of 432 W; a smart trainer (4242) answering its ERG command (250 W), a weight (700) and a
// rolling resistance (750) with mode answers, and a spin-down start with its answer (numbered
// 0x27) and then the result: 10.000 s, whose time's high byte is that same 0x27. Nothing
// confirms the smart trainer's standard level: the trainer only shows on a data page (eMotion
// data 65) that it received one.
const char* const kTrainers = R"({ "ant": { "sensors": [
    { "deviceNumber": 777, "deviceType": 17, "transmissionType": 5, "period": 8192,
      "pages": ["1019140A88130000", "1901551000C80000", "1019140AFFFF0000", "1901FF1000C80000",
                "1901551000FF0F00"],
      "answers": [ { "acknowledged": "31", "pages": ["1901551000410100"] },
                   { "acknowledged": "30", "pages": ["1901551000B00100"] } ] },
    { "deviceNumber": 4242, "deviceType": 11, "transmissionType": 165, "period": 8182,
      "pages": ["1001FF5A64006400", "1002FF5AC8006400", "50FFFF0220000100"],
      "answers": [ { "burst": "4842", "pages": ["F0420005FA000001"] },
                   { "burst": "4860", "pages": ["F0420006BC020001"] },
                   { "burst": "4844", "pages": ["F0420007EE020001"] },
                   { "burst": "4849", "pages": ["F049002700000000", "F05A1027A08C6400"] },
                   { "burst": "4841", "pages": ["2441000000000000"] } ] } ] } })";

class TrainersOfAWorld : public ::testing::Test {
  protected:
    void SetUp() override { file.holds(kTrainers); }

    // The program over the world, with the FE-C trainer on channel 0 and the smart trainer on
    // channel 1, both heard.
    std::unique_ptr<PipedProcess> startWithTrainers() {
        PipedProcess::Options options;
        options.unset = {"ANT_NETWORK_KEY"};
        options.environment = {"SIM_WORLD=" + file.path()};
        auto p = std::make_unique<PipedProcess>(SPOKEWIRE_BIN, options);
        EXPECT_TRUE(p->waitForLine("ant_available|"));
        p->send("-fec 777\n");
        EXPECT_TRUE(p->waitForLine("Search Started|fec|0|"));
        p->send("-vdant 4242\n");
        EXPECT_TRUE(p->waitForLine("Search Started|vdant|1|"));
        EXPECT_TRUE(p->waitForPrefix("id|vdant|4242|1|"));
        // The smart trainer takes commands once its manufacturer page named this system's maker.
        EXPECT_TRUE(p->waitForPrefix("4242|Manufact|pw|32|"));
        return p;
    }
    static int count(const PipedProcess& p, const std::string& prefix) {
        return static_cast<int>(std::count_if(p.lines().begin(), p.lines().end(),
                                              [&](auto& l) { return l.rfind(prefix, 0) == 0; }));
    }
    // Waits for the smart trainer's next manufacturer page, heard on its channel opened again.
    static bool makerHeardAgain(PipedProcess& p) {
        const int before = count(p, "4242|Manufact|pw|32|");
        return p.waitFor(
            [&](const std::string&) { return count(p, "4242|Manufact|pw|32|") > before; });
    }

    TemporaryFile file{"trainers.json"};
};

TEST_F(TrainersOfAWorld, GetWhatTheHostAskedOrTheHostIsToldItWasNotSent) {
    auto p = startWithTrainers();
    p->send(
        "-setLoad 0 16384\n-setResistanceMode 0 1.5\n-setResistanceMode 0 -0.1\n"
        "-setLoad 0 2OO\n-setLoad 1 70000\n-setWeight 1 700\n-setRollingResistance 1 -0.001\n");
    for (const std::string line :
         {"log|error|1|-setLoad 0 16384 refused: the target power takes 0 to 16383 W|0|0|",
          "log|error|1|-setResistanceMode 0 1.5 refused: the basic resistance takes 0 to 1|0|0|",
          "log|error|1|-setResistanceMode 0 -0.1 refused: the basic resistance takes 0 to 1|0|0|",
          "log|error|1|-setLoad channel invalid|0|-1|", "log|error|1|0|0|-1|",
          "log|error|1|2OO|0|-1|",
          "log|error|1|-setLoad 1 70000 refused: the target power takes 0 to 65535 W|0|1|",
          "log|error|1|-setWeight 1 700 refused: the weight takes 0 to 655.35 kg|0|1|",
          "log|error|1|-setRollingResistance 1 -0.001 refused: the rolling resistance takes 0 to "
          "6.5535|0|1|"})
        EXPECT_TRUE(p->waitForLine(line)) << line;
    // Each of the FE-C trainer's broadcasts would carry a pending command out, and the smart
    // trainer's bursts go at once: after eight more broadcasts, neither has had anything.
    const int before = count(*p, "777|power|");
    EXPECT_TRUE(
        p->waitFor([&](const std::string&) { return count(*p, "777|power|") >= before + 8; }));
    EXPECT_EQ(count(*p, "777|power|321|"), 0);
    EXPECT_EQ(count(*p, "777|power|432|"), 0);
    EXPECT_EQ(count(*p, "trainer_mode|"), 0);

    // What the fields carry does reach the trainers.
    p->send("-setLoad 0 200\n-setLoad 1 250\n");
    EXPECT_TRUE(p->waitFor([&](const std::string&) {
        return count(*p, "777|power|321|85|") > 0 && p->contains("trainer_mode|2|1|250|1");
    }));
    p->send("-q\n");
    EXPECT_EQ(p->finish(), 0) << p->errorText();
}

// The FE-C trainer marks its speed (0xFFFF) and cadence (0xFF) invalid every other page, and
// its power (0xFFF) now and then: shown as absent, never as 235926 m/h, 255 rpm or 0 W, and the
// line with an invalid power still brings the cadence and speed.
TEST_F(TrainersOfAWorld, AFieldTheTrainerMarksInvalidIsShownAsAbsent) {
    auto p = startWithTrainers();
    EXPECT_TRUE(p->waitForPrefix("777|power|200|85|18000|"));
    EXPECT_TRUE(p->waitForPrefix("777|power|200|4294967295|-1|"));
    EXPECT_TRUE(p->waitForPrefix("777|power|4294967295|85|"));
    EXPECT_TRUE(p->waitForPrefix("777|power|200|85|18000|"));
    for (const auto& line : p->lines()) {
        if (line.rfind("777|power|", 0) == 0) {
            EXPECT_EQ(line.find("|255|"), std::string::npos) << line;
            EXPECT_EQ(line.find("|235926|"), std::string::npos) << line;
            EXPECT_NE(line.rfind("777|power|0|", 0), 0u) << line;
        }
    }
    p->send("-q\n");
    EXPECT_EQ(p->finish(), 0) << p->errorText();
}

// The spin-down result's time (10.000 s, 0x2710) has the answer number of the page before it in
// its high byte: it is a new page all the same.
TEST_F(TrainersOfAWorld, ASpinDownResultIsToldWhateverItsTimeLooksLike) {
    auto p = startWithTrainers();
    p->send("-initSpindown 1\n");
    EXPECT_TRUE(p->waitForLine("init_spindown_set|1|"));
    EXPECT_TRUE(p->waitForLine("trainer_spindown|10000|60|100|1|"));
    p->send("-q\n");
    EXPECT_EQ(p->finish(), 0) << p->errorText();
}

// After "-reset" the stick's channels are gone: a command for one says it is not open, until
// the trainer is opened again.
TEST_F(TrainersOfAWorld, CommandsBetweenAResetAndReopeningSayTheChannelIsNotOpen) {
    auto p = startWithTrainers();
    p->send("-reset\n");
    EXPECT_TRUE(p->waitForPrefix("USB|"));
    p->send("-setLoad 0 200\n-setWeight 1 70\n");
    EXPECT_TRUE(p->waitForLine("log|error|1|-setLoad 0 200 refused: channel 0 is not open|0|0|"));
    EXPECT_TRUE(p->waitForLine("log|error|1|-setWeight 1 70 refused: channel 1 is not open|0|1|"));
    p->send("-fec 777\n");
    EXPECT_TRUE(p->waitForLine("Search Started|fec|0|"));
    p->send("-setLoad 0 200\n");
    EXPECT_TRUE(p->waitForPrefix("777|power|321|85|"));
    p->send("-q\n");
    EXPECT_EQ(p->finish(), 0) << p->errorText();
}

// A smart trainer's command that is never answered is sent again every second while its channel
// is there; once "-reset" has taken the channels, nothing is sent or said for it any more.
TEST_F(TrainersOfAWorld, NothingGoesOnForATrainerChannelThatIsGone) {
    auto p = startWithTrainers();
    const std::string received = "emotion_data|65|0|0|0|0|1|";
    p->send("-setStandardMode 1 3\n");
    EXPECT_TRUE(p->waitFor([&](const std::string&) { return count(*p, received) >= 2; }));
    p->send("-reset\n");
    EXPECT_TRUE(p->waitForPrefix("USB|"));
    const size_t reset = p->lines().size();
    const int before = count(*p, "777|power|");
    p->send("-fec 777\n");
    // Twelve broadcasts of the trainer opened again: three seconds, three retry periods.
    EXPECT_TRUE(
        p->waitFor([&](const std::string&) { return count(*p, "777|power|") >= before + 12; }));
    const auto lines = p->lines();
    for (size_t i = reset; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].find("Veldr set mode"), std::string::npos) << lines[i];
        EXPECT_NE(lines[i], received);
    }
    p->send("-q\n");
    EXPECT_EQ(p->finish(), 0) << p->errorText();
}

// An FE-C trainer out of reach (its channel searching, nothing heard) never gets the load or the
// spin-down request the host gives it: when its channel goes (closed, taken by a reset, or ended
// by the program's end), the host is told each failed, once, before the channel's close.
TEST_F(TrainersOfAWorld, AnFecCommandStillWaitingWhenItsChannelGoesIsToldFailed) {
    for (const std::string road : {"-close 0", "-reset", "-q"}) {
        SCOPED_TRACE(road);
        PipedProcess::Options options;
        options.unset = {"ANT_NETWORK_KEY"};
        options.environment = {"SIM_WORLD=" + file.path()};
        PipedProcess p(SPOKEWIRE_BIN, options);
        ASSERT_TRUE(p.waitForLine("ant_available|"));
        p.send("-fec 778\n");
        ASSERT_TRUE(p.waitForLine("Search Started|fec|0|"));
        p.send("-setLoad 0 200\n-initSpindown 0\n" + road + "\n");
        ASSERT_TRUE(p.waitForLine("Channel Closed|fec|0|"));
        if (road != "-q")
            p.send("-q\n");
        EXPECT_EQ(p.finish(), 0) << p.errorText();
        std::vector<std::string> told;
        for (const auto& line : p.lines())
            if (line.find("FE-C") != std::string::npos || line.rfind("Channel Closed|", 0) == 0)
                told.push_back(line);
        EXPECT_EQ(told, (std::vector<std::string>{
                            "log|error|2|FE-C set mode: failed. Retries: 0|0|0|",
                            "log|error|2|FE-C calibration request: failed. Retries: 0|0|0|",
                            "Channel Closed|fec|0|"}));
    }
}

// The load a trainer was given belongs to its channel: a trainer opened again on that channel,
// after "-close" or "-reset", gets the same load again when the host asks for it.
TEST_F(TrainersOfAWorld, ATrainerOpenedAgainGetsTheLoadAskedAgain) {
    auto p = startWithTrainers();
    p->send("-setLoad 1 250\n");
    EXPECT_TRUE(p->waitForLine("trainer_mode|2|1|250|1"));
    p->send("-close 1\n");
    EXPECT_TRUE(p->waitForLine("Channel Closed|vdant|1|"));
    p->send("-vdant 4242\n");
    EXPECT_TRUE(p->waitForLine("Search Started|vdant|1|"));
    EXPECT_TRUE(makerHeardAgain(*p));
    p->send("-setLoad 1 250\n");
    EXPECT_TRUE(
        p->waitFor([&](const std::string&) { return count(*p, "trainer_mode|2|1|250|1") == 2; }));
    p->send("-reset\n");
    EXPECT_TRUE(p->waitForPrefix("USB|"));
    p->send("-fec 777\n");
    EXPECT_TRUE(p->waitForLine("Search Started|fec|0|"));
    p->send("-vdant 4242\n");
    EXPECT_TRUE(p->waitForLine("Search Started|vdant|1|"));
    EXPECT_TRUE(makerHeardAgain(*p));
    p->send("-setLoad 1 250\n");
    EXPECT_TRUE(
        p->waitFor([&](const std::string&) { return count(*p, "trainer_mode|2|1|250|1") == 3; }));
    p->send("-q\n");
    EXPECT_EQ(p->finish(), 0) << p->errorText();
}

// A smart trainer (4242) that shows on a data page (eMotion data whose first value is the
// command's opcode) every control command it receives, and answers its ERG target (0x42),
// rolling resistance (0x44), wind resistance (0x45), grade (0x46) and wind speed (0x47) with the
// command's opcode and the value the tests below send (0 W; 0.004, sent as 40; 0.51, sent as
// 509; 0.05, sent as 34406; 3 m/s, sent as 35768); it never answers its standard level,
// resistance, simulation or weight. A second one (4343) shows its standard level likewise and
// never answers it.
const char* const kTellingTrainer = R"({ "ant": { "sensors": [
    { "deviceNumber": 4242, "deviceType": 11, "transmissionType": 165, "period": 8182,
      "pages": ["1001FF5A64006400", "1002FF5AC8006400", "50FFFF0220000100"],
      "answers": [ { "burst": "4842", "pages": ["F042000800000001", "2442000000000000"] },
                   { "burst": "4844", "pages": ["F044000928000001", "2444000000000000"] },
                   { "burst": "4845", "pages": ["F045000AFD010001", "2445000000000000"] },
                   { "burst": "4846", "pages": ["F046000B66860001", "2446000000000000"] },
                   { "burst": "4847", "pages": ["F047000CB88B0001", "2447000000000000"] },
                   { "burst": "4840", "pages": ["2440000000000000"] },
                   { "burst": "4841", "pages": ["2441000000000000"] },
                   { "burst": "4843", "pages": ["2443000000000000"] },
                   { "burst": "4860", "pages": ["2460000000000000"] } ] },
    { "deviceNumber": 4343, "deviceType": 11, "transmissionType": 165, "period": 8182,
      "pages": ["1001FF5A64006400", "1002FF5AC8006400", "50FFFF0220000100"],
      "answers": [ { "burst": "4841", "pages": ["2441000000000000"] } ] } ] } })";

class ATellingTrainer : public ::testing::Test {
  protected:
    void SetUp() override { file.holds(kTellingTrainer); }

    // The program over the world, with the trainer on channel 0, heard.
    std::unique_ptr<PipedProcess> start() {
        PipedProcess::Options options;
        options.unset = {"ANT_NETWORK_KEY"};
        options.environment = {"SIM_WORLD=" + file.path()};
        auto p = std::make_unique<PipedProcess>(SPOKEWIRE_BIN, options);
        EXPECT_TRUE(p->waitForLine("ant_available|"));
        p->send("-vdant 4242\n");
        EXPECT_TRUE(p->waitForPrefix("id|vdant|4242|0|"));
        EXPECT_TRUE(p->waitForPrefix("4242|Manufact|pw|32|"));
        return p;
    }
    // The line of the trainer's data page that says it received a command.
    static std::string received(uint8_t opcode) {
        return "emotion_data|" + std::to_string(opcode) + "|0|0|0|0|0|";
    }
    static int count(const PipedProcess& p, const std::string& prefix) {
        return static_cast<int>(std::count_if(p.lines().begin(), p.lines().end(),
                                              [&](auto& l) { return l.rfind(prefix, 0) == 0; }));
    }
    // Waits for `lines` more of the trainer's power lines: a quarter of a second each.
    static bool waitForBroadcasts(PipedProcess& p, int lines) {
        const int before = count(p, "4242|power|");
        return p.waitFor(
            [&](const std::string&) { return count(p, "4242|power|") >= before + lines; });
    }

    TemporaryFile file{"telling-trainer.json"};
};

// Leaving a grade, resistance, simulation, level or weight segment for a 0 W block: the 0 W
// target reaches the trainer right after the other command.
TEST_F(ATellingTrainer, GetsAZeroWattTargetRightAfterAnyOtherModeCommand) {
    auto p = start();
    const struct {
        const char* command;
        uint8_t opcode;
    } cases[] = {
        {"-setGrade 0 0.05", 0x46},
        {"-setResistanceMode 0 0.3", 0x40},
        {"-setSimMode 0 75 0.004 0.5", 0x43},
        {"-setStandardMode 0 3", 0x41},
        {"-setWeight 0 75", 0x60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto from = static_cast<std::ptrdiff_t>(p->lines().size());
        p->send(std::string(c.command) + "\n-setLoad 0 0\n");
        // What the trainer received after this step began: the command, then the 0 W target.
        ASSERT_TRUE(p->waitFor([&](const std::string&) {
            const auto& lines = p->lines();
            auto command = std::find(lines.begin() + from, lines.end(), received(c.opcode));
            return command != lines.end() &&
                   std::find(command + 1, lines.end(), received(0x42)) != lines.end();
        }));
    }
    EXPECT_TRUE(p->contains("trainer_mode|2|0|0|1"));
    p->send("-q\n");
    EXPECT_EQ(p->finish(), 0) << p->errorText();
}

// A command the trainer answers with its own opcode is confirmed: it is not sent again, and the
// host is not told it failed.
TEST_F(ATellingTrainer, AnAnsweredCommandIsNeitherSentAgainNorToldFailed) {
    auto p = start();
    const struct {
        const char* command;
        uint8_t opcode;
    } cases[] = {
        {"-setGrade 0 0.05", 0x46},
        {"-setWindSpeed 0 3", 0x47},
        {"-setRollingResistance 0 0.004", 0x44},
        {"-setWindResistance 0 0.51", 0x45},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        p->send(std::string(c.command) + "\n");
        EXPECT_TRUE(p->waitForLine(received(c.opcode)));
        // A retry due before the answer came may still send it once more: let it be heard.
        EXPECT_TRUE(waitForBroadcasts(*p, 8));
        const int heard = count(*p, received(c.opcode));
        // Two retry periods: nothing more reaches the trainer.
        EXPECT_TRUE(waitForBroadcasts(*p, 8));
        EXPECT_EQ(count(*p, received(c.opcode)), heard);
    }
    EXPECT_EQ(count(*p, "log|error|2|Veldr set mode"), 0);
    p->send("-q\n");
    EXPECT_EQ(p->finish(), 0) << p->errorText();
}

// A command the trainer never answers is sent eleven times more, a second apart; then the host
// is told once that it failed, and nothing more is sent for it.
TEST_F(ATellingTrainer, ACommandNeverAnsweredIsToldFailedOnceAfterItsRetries) {
    auto p = start();
    p->send("-setStandardMode 0 3\n");
    EXPECT_TRUE(p->waitForLine("log|error|2|Veldr set mode: failed. Retries: 11|0|0|"));
    EXPECT_TRUE(waitForBroadcasts(*p, 16));
    EXPECT_EQ(count(*p, "log|error|2|Veldr set mode"), 1);
    EXPECT_EQ(count(*p, received(0x41)), 12);
    p->send("-q\n");
    EXPECT_EQ(p->finish(), 0) << p->errorText();
}

// Two trainers, each given a command it never answers, one right after the other: each command
// is sent again eleven times and each trainer's host is told once that it failed.
TEST_F(ATellingTrainer, EachOfTwoTrainersGetsItsRetriesAndItsFailureLine) {
    auto p = start();
    p->send("-vdant 4343\n");
    EXPECT_TRUE(p->waitForPrefix("id|vdant|4343|1|"));
    EXPECT_TRUE(p->waitForPrefix("4343|Manufact|pw|32|"));
    p->send("-setStandardMode 0 3\n-setStandardMode 1 3\n");
    const auto failed = [](const char* channel) {
        return "log|error|2|Veldr set mode: failed. Retries: 11|0|" + std::string(channel) + "|";
    };
    EXPECT_TRUE(p->waitFor(
        [&](const std::string&) { return p->contains(failed("0")) && p->contains(failed("1")); }));
    EXPECT_EQ(count(*p, "emotion_data|65|0|0|0|0|0|"), 12);
    EXPECT_EQ(count(*p, "emotion_data|65|0|0|0|0|1|"), 12);
    p->send("-q\n");
    EXPECT_EQ(p->finish(), 0) << p->errorText();
}

// Four smart trainers that show on a data page (eMotion data whose first value is the opcode)
// every command they receive. 5001 and 5002 answer nothing; 5003 answers the rider's weight of
// 75 kg; 5004 answers every ERG target it is given with "200 W", the answer to an older target.
const char* const kQuietTrainers = R"({ "ant": { "sensors": [
    { "deviceNumber": 5001, "deviceType": 11, "transmissionType": 165, "period": 8182,
      "pages": ["1001FF5A64006400", "1002FF5AC8006400", "50FFFF0220000100"],
      "answers": [ { "burst": "4842", "pages": ["2442000000000000"] },
                   { "burst": "4846", "pages": ["2446000000000000"] },
                   { "burst": "4860", "pages": ["2460000000000000"] } ] },
    { "deviceNumber": 5002, "deviceType": 11, "transmissionType": 165, "period": 8182,
      "pages": ["1001FF5A64006400", "1002FF5AC8006400", "50FFFF0220000100"],
      "answers": [ { "burst": "4842", "pages": ["2442000000000000"] },
                   { "burst": "4846", "pages": ["2446000000000000"] },
                   { "burst": "4860", "pages": ["2460000000000000"] } ] },
    { "deviceNumber": 5003, "deviceType": 11, "transmissionType": 165, "period": 8182,
      "pages": ["1001FF5A64006400", "1002FF5AC8006400", "50FFFF0220000100"],
      "answers": [ { "burst": "4842", "pages": ["2442000000000000"] },
                   { "burst": "4846", "pages": ["2446000000000000"] },
                   { "burst": "4860", "pages": ["F060000A4C1D0001", "2460000000000000"] } ] },
    { "deviceNumber": 5004, "deviceType": 11, "transmissionType": 165, "period": 8182,
      "pages": ["1001FF5A64006400", "1002FF5AC8006400", "50FFFF0220000100"],
      "answers": [ { "burst": "4842", "pages": ["F0420005C8000001", "2442000000000000"] } ] }
    ] } })";

// Each trainer keeps what it was asked per kind, the newest mode command and the newest weight:
// each is sent again until the answer to it comes, and ends in that answer or in its one failure
// line. A weight does not wipe the load or grade given before it; an answer to an older target
// does not confirm the newer one. (The four run side by side, a channel each.)
TEST(QuietTrainers, EveryCommandEndsInItsOwnAnswerOrItsOneFailureLine) {
    TemporaryFile file{"quiet-trainers.json"};
    file.holds(kQuietTrainers);
    PipedProcess::Options options;
    options.unset = {"ANT_NETWORK_KEY"};
    options.environment = {"SIM_WORLD=" + file.path()};
    PipedProcess p(SPOKEWIRE_BIN, options);
    ASSERT_TRUE(p.waitForLine("ant_available|"));
    for (int trainer = 0; trainer < 4; ++trainer) {
        const std::string number = std::to_string(5001 + trainer);
        p.send("-vdant " + number + "\n");
        ASSERT_TRUE(p.waitForPrefix("id|vdant|" + number + "|" + std::to_string(trainer) + "|"));
        ASSERT_TRUE(p.waitForPrefix(number + "|Manufact|pw|32|"));
    }
    p.send(
        "-setLoad 0 210\n-setLoad 1 200\n-setWeight 1 75\n-setGrade 2 0.05\n"
        "-setWeight 2 75\n-setLoad 3 200\n");
    const auto count = [&](const std::string& line) {
        return static_cast<int>(std::count(p.lines().begin(), p.lines().end(), line));
    };
    const auto received = [](int opcode, int channel) {
        return "emotion_data|" + std::to_string(opcode) + "|0|0|0|0|" + std::to_string(channel) +
               "|";
    };
    const auto broadcasts = [&] {
        return static_cast<int>(std::count_if(p.lines().begin(), p.lines().end(), [](auto& l) {
            return l.rfind("5001|power|", 0) == 0;
        }));
    };
    // The 200 W is sent again by every retry round that comes before its answer, so how often
    // the trainer hears it depends on when the rounds come: the 250 W is given once the 200 W
    // is answered and a resend that crossed the answer has been heard too (two retry periods,
    // eight broadcasts), and its own sends are counted from there.
    ASSERT_TRUE(p.waitForLine("trainer_mode|2|3|200|1"));
    const int answeredAt = broadcasts();
    ASSERT_TRUE(p.waitFor([&](const std::string&) { return broadcasts() >= answeredAt + 8; }));
    const int olderHeard = count(received(0x42, 3));
    EXPECT_GE(olderHeard, 1);
    p.send("-setLoad 3 250\n");
    const auto failed = [](const char* kind, int channel) {
        return std::string("log|error|2|Veldr set ") + kind + ": failed. Retries: 11|0|" +
               std::to_string(channel) + "|";
    };
    const struct {
        const char* name;
        int channel;
        int opcode;          // of the mode command
        int modeReceived;    // times the trainer heard it (after any older one heard before)
        int weightReceived;  // times the trainer heard the weight (a retry due before the
                             // answer came may send an answered one once more)
        bool weightFails;    // the weight ends in its failure line
    } cases[] = {
        {"a load alone", 0, 0x42, 12, 0, false},
        {"a load, then a weight: neither answered", 1, 0x42, 12, 12, true},
        {"a grade, then a weight answered", 2, 0x46, 12, 1, false},
        {"200 W, then 250 W answered as 200 W", 3, 0x42, 12, 0, false},
    };
    ASSERT_TRUE(p.waitFor([&](const std::string&) {
        for (const auto& c : cases)
            if (count(failed("mode", c.channel)) == 0 ||
                (c.weightFails && count(failed("weight", c.channel)) == 0))
                return false;
        return true;
    }));
    // Two retry periods more (eight broadcasts): nothing more is sent, nothing more is said.
    const int heard = broadcasts();
    EXPECT_TRUE(p.waitFor([&](const std::string&) { return broadcasts() >= heard + 8; }));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(count(failed("mode", c.channel)), 1);
        EXPECT_EQ(count(failed("weight", c.channel)), c.weightFails ? 1 : 0);
        EXPECT_EQ(count(received(c.opcode, c.channel)),
                  c.modeReceived + (c.channel == 3 ? olderHeard : 0));
        const int weightHeard = count(received(0x60, c.channel));
        if (c.weightFails || c.weightReceived == 0) {
            EXPECT_EQ(weightHeard, c.weightReceived);
        } else {
            EXPECT_GE(weightHeard, c.weightReceived);
            EXPECT_LE(weightHeard, c.weightReceived + 1);
        }
    }
    // The trainer's answer is told as it came: 200 W, not the 250 W asked.
    EXPECT_EQ(count("trainer_mode|2|3|200|1"), 1);
    EXPECT_EQ(count("trainer_mode|2|3|250|1"), 0);
    p.send("-q\n");
    EXPECT_EQ(p.finish(), 0) << p.errorText();
}

}  // namespace
