// Record access commands of a Bluetooth LE glucose connection as an application holds it, through
// the hardware connector, against a meter that streams its stored records one a second: every
// command asked ends once, with the meter's answer or, when that cannot come, with the answer the
// library gives in the meter's form, whatever happens to the link, the radio, the service or the
// connection meanwhile.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "VLConnector/connector/tests/ConnectorFixture.h"
#include "VLConnector/sensordata/VLGlucoseData.h"
#include "VLConnector/sensors/health/VLBTLEGlucoseService.h"
#include "VLConnector/sensors/health/VLHealthConnections.h"
#include "sim/ble/SimGlucoseMeter.h"

using namespace connectortest;
using platform::ble::Bytes;

namespace {

constexpr const char* kSlowMeterId = "8E2B5C11-4A3D-4F6E-9B7C-0D1E2F3A4B01";
constexpr uint16_t kSlowMeterRecords = 8;
const Bytes kReportAllRecords{0x01, 0x01};
const Bytes kReportNumberOfRecords{0x04, 0x01};
const Bytes kAbortOperation{0x03, 0x00};

// The answer (opcode, then its bytes) that ends the report of every stored record with `value`.
Bytes reportAnswer(uint8_t value) {
    return {VLRecordAccessResponseCodeOpcode, 0x00, 0x01, value};
}

struct RecordAccessApplication : VLBTLEGlucoseDelegate {
    std::vector<uint16_t> records;  // their sequence numbers
    std::vector<Bytes> answers;     // each the answer's opcode, then its bytes
    void glucoseConnectionDidReceiveRecord(const std::shared_ptr<VLSensorConnection>&,
                                           const std::shared_ptr<VLBTLEGlucoseData>& r) override {
        records.push_back(r->pstGlucoseMeasurement()->usSequence);
    }
    void glucoseConnectionDidReceiveCommandResponse(const std::shared_ptr<VLSensorConnection>&,
                                                    int32_t response,
                                                    const std::vector<uint8_t>& data) override {
        Bytes answer{static_cast<uint8_t>(response)};
        answer.insert(answer.end(), data.begin(), data.end());
        answers.push_back(std::move(answer));
    }
};

struct GlucoseRecordAccessScenario : ConnectorScenario {
    std::shared_ptr<sim::ble::SimGlucoseMeter> meter =
        std::make_shared<sim::ble::SimGlucoseMeter>(kSlowMeterRecords);
    std::shared_ptr<RecordAccessApplication> application =
        std::make_shared<RecordAccessApplication>();
    std::shared_ptr<VLBTLEGlucoseConnection> connection;

    // The meter in the world and a glucose connection to it, connected, with the application
    // as its delegate.
    // `delegateFirst`: the application sets its delegate as soon as it holds the connection,
    // before the connection is made.
    void connectMeter(bool delegateFirst = false) {
        meter->setRecordInterval(1s);
        world->addPeripheral(sim::ble::glucoseMeter(kSlowMeterId, meter));
        powerOn();
        connection = std::dynamic_pointer_cast<VLBTLEGlucoseConnection>(
            request(btleDeviceRequest(VL_SENSORTYPE_BTLE_GLUCOSE, kSlowMeterId)));
        if (delegateFirst)
            connection->setGlucoseDelegate(application);
        waitUntilConnected(connection);
        advance(1);
        if (!delegateFirst)
            connection->setGlucoseDelegate(application);
    }

    bool ask(const Bytes& command) {
        std::optional<std::vector<uint8_t>> operands;
        if (command.size() > 2)
            operands = std::vector<uint8_t>(command.begin() + 2, command.end());
        return connection->sendRecordCommand(command[0], command[1], operands);
    }

    // How often these bytes reached the meter's control point.
    int writesOf(const Bytes& command) const {
        int n = 0;
        for (const auto& w : world->writes())
            n += w.identifier == kSlowMeterId && w.characteristic == Uuid::from16(0x2A52) &&
                 w.value == command;
        return n;
    }
};

// What happens around a report of every stored record: before it is asked (the meter's ways) and
// 2.5 s into its stream of records.
struct RecordAccessMoment {
    const char* name;
    std::function<void(GlucoseRecordAccessScenario&)> before;
    std::function<void(GlucoseRecordAccessScenario&)> during;
    uint8_t value;  // of the one answer the report gets
    // The connection lives on: a report asked again gets the meter's whole answer.
    bool askAgain;
};

void PrintTo(const RecordAccessMoment& moment, std::ostream* out) {
    *out << moment.name;
}

class GlucoseReportMoments : public GlucoseRecordAccessScenario,
                             public ::testing::WithParamInterface<RecordAccessMoment> {};

TEST_P(GlucoseReportMoments, TheReportEndsOnceWithItsFate) {
    const auto& moment = GetParam();
    connectMeter();
    if (moment.before)
        moment.before(*this);
    ASSERT_TRUE(ask(kReportAllRecords));
    advance(2.5);
    if (moment.during)
        moment.during(*this);
    advance(60);
    EXPECT_EQ(application->answers, std::vector<Bytes>{reportAnswer(moment.value)});
    // A stream cut short is not asked for again: its records would come twice.
    EXPECT_EQ(writesOf(kReportAllRecords), 1);
    if (moment.value == 0x01) {
        std::vector<uint16_t> all;
        for (uint16_t sequence = 1; sequence <= kSlowMeterRecords; ++sequence)
            all.push_back(sequence);
        EXPECT_EQ(application->records, all);
    }
    if (!moment.askAgain)
        return;

    meter->setBusy(false);
    waitUntilConnected(connection);
    advance(1);
    application->answers.clear();
    application->records.clear();
    ASSERT_TRUE(ask(kReportAllRecords));
    advance(15);
    EXPECT_EQ(application->answers, std::vector<Bytes>{reportAnswer(0x01)});
    EXPECT_EQ(application->records.size(), kSlowMeterRecords);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, GlucoseReportMoments,
    ::testing::Values(RecordAccessMoment{"MeterStreamsSlowly", {}, {}, 0x01, false},
                      RecordAccessMoment{"LinkDropsAndComesBack",
                                         {},
                                         [](auto& f) { f.world->dropLink(kSlowMeterId); },
                                         VLRecordAccessResponseNoAnswer,
                                         true},
                      RecordAccessMoment{"LinkDropsForGood",
                                         {},
                                         [](auto& f) {
                                             // Carried out of reach: no connection is made again
                                             // meanwhile.
                                             f.world->setConnectLatency(std::chrono::hours(24));
                                             f.world->dropLink(kSlowMeterId);
                                         },
                                         VLRecordAccessResponseNoAnswer,
                                         false},
                      RecordAccessMoment{
                          "RadioOffAndOn",
                          {},
                          [](auto& f) {
                              f.world->setState(platform::ble::CentralState::PoweredOff);
                              f.advance(2);
                              f.world->setState(platform::ble::CentralState::PoweredOn);
                          },
                          VLRecordAccessResponseNoAnswer,
                          true},
                      RecordAccessMoment{"ApplicationTurnsBluetoothOff",
                                         {},
                                         [](auto& f) { f.connector->enableBTLE(false); },
                                         VLRecordAccessResponseNoAnswer,
                                         false},
                      RecordAccessMoment{"ApplicationDisconnects",
                                         {},
                                         [](auto& f) { f.connection->disconnect(); },
                                         VLRecordAccessResponseNoAnswer,
                                         false},
                      // On the link it has, with the characteristics it is bound to: the
                      // stream goes on and the report gets the meter's answer.
                      RecordAccessMoment{"ServiceSetUpAgain",
                                         {},
                                         [](auto& f) {
                                             setUpServiceAgain(*f.connection->glucoseService(),
                                                               Uuid::from16(0x1808));
                                         },
                                         0x01,
                                         true},
                      RecordAccessMoment{"MeterNeverAnswers",
                                         [](auto& f) { f.meter->ignore(0x01); },
                                         {},
                                         VLRecordAccessResponseNoAnswer,
                                         false},
                      RecordAccessMoment{"MeterRefuses",
                                         [](auto& f) { f.meter->setBusy(true); },
                                         {},
                                         VLRecordAccessResponseRefused,
                                         true}),
    [](const auto& info) { return std::string(info.param.name); });

// A meter runs one procedure at a time: a command asked while its records stream goes out once the
// report has its answer, and gets its own.
// The link, and with it the connection, ends as the radio goes (off, or its adapter pulled): the
// command's answer reaches the delegate the application set on the connection it holds before
// that connection was made.
class GlucoseRadioEnds : public GlucoseRecordAccessScenario,
                         public ::testing::WithParamInterface<platform::ble::CentralState> {};

TEST_P(GlucoseRadioEnds, ACommandEndedWithItsConnectionIsAnsweredToTheHeldConnection) {
    connectMeter(true);
    ASSERT_TRUE(ask(kReportAllRecords));
    advance(2.5);
    world->setState(GetParam());
    advance(60);
    EXPECT_EQ(application->answers,
              std::vector<Bytes>{reportAnswer(VLRecordAccessResponseNoAnswer)});
}

INSTANTIATE_TEST_SUITE_P(States, GlucoseRadioEnds,
                         ::testing::Values(platform::ble::CentralState::PoweredOff,
                                           platform::ble::CentralState::Unsupported),
                         [](const auto& info) {
                             return std::string(info.param ==
                                                        platform::ble::CentralState::PoweredOff
                                                    ? "RadioOff"
                                                    : "AdapterPulled");
                         });

// The same command asked again before the first is answered is a command of its own: it waits
// its turn and gets its own answer.
TEST_F(GlucoseRecordAccessScenario, TheSameCommandAskedTwiceIsAnsweredTwice) {
    connectMeter();
    ASSERT_TRUE(ask(kReportAllRecords));
    ASSERT_TRUE(ask(kReportAllRecords));
    advance(60);
    EXPECT_EQ(application->answers, (std::vector<Bytes>{reportAnswer(0x01), reportAnswer(0x01)}));
    EXPECT_EQ(writesOf(kReportAllRecords), 2);
    EXPECT_EQ(application->records.size(), 2u * kSlowMeterRecords);
}

TEST_F(GlucoseRecordAccessScenario, ACommandAskedWhileRecordsStreamWaitsItsTurn) {
    connectMeter();
    ASSERT_TRUE(ask(kReportAllRecords));
    advance(2.5);
    ASSERT_TRUE(ask(kReportNumberOfRecords));
    advance(1);
    EXPECT_EQ(writesOf(kReportNumberOfRecords), 0);
    advance(10);
    EXPECT_EQ(writesOf(kReportNumberOfRecords), 1);
    EXPECT_EQ(application->answers,
              (std::vector<Bytes>{reportAnswer(0x01), {0x05, 0x00, kSlowMeterRecords, 0x00}}));
    EXPECT_EQ(application->records.size(), kSlowMeterRecords);
}

// A command waiting behind a report whose stream is cut is no part of it: it goes out on the link
// the meter has next and gets the meter's answer, however often the loss of the link is told and
// however often that link's services are set up.
TEST_F(GlucoseRecordAccessScenario, ACommandWaitingBehindACutReportGetsTheMetersAnswer) {
    struct Case {
        const char* name;
        std::function<void(GlucoseRecordAccessScenario&)> during;
    } cases[] = {
        {"the link drops and comes back", [](auto& f) { f.world->dropLink(kSlowMeterId); }},
        {"the radio goes off and on",
         [](auto& f) {
             f.world->setState(platform::ble::CentralState::PoweredOff);
             f.advance(2);
             f.world->setState(platform::ble::CentralState::PoweredOn);
         }},
    };
    connectMeter();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        waitUntilConnected(connection);
        advance(1);
        application->answers.clear();
        ASSERT_TRUE(ask(kReportAllRecords));
        ASSERT_TRUE(ask(kReportNumberOfRecords));
        advance(2.5);
        c.during(*this);
        advance(60);
        EXPECT_EQ(application->answers,
                  (std::vector<Bytes>{reportAnswer(VLRecordAccessResponseNoAnswer),
                                      {0x05, 0x00, kSlowMeterRecords, 0x00}}));
    }
}

// An abort goes out at once, also while the report it stops streams: the report ends as aborted,
// the abort with the meter's answer, and the report's own answer, should the meter send it after
// all, is not taken for a second end.
TEST_F(GlucoseRecordAccessScenario, AnAbortEndsTheReportItStops) {
    connectMeter();
    ASSERT_TRUE(ask(kReportAllRecords));
    ASSERT_TRUE(ask(kReportNumberOfRecords));
    advance(2.5);
    ASSERT_TRUE(ask(kAbortOperation));
    advance(0.01);
    EXPECT_EQ(writesOf(kAbortOperation), 1);
    EXPECT_EQ(writesOf(kReportNumberOfRecords), 0);
    // The command asked after the report still goes out, after the abort.
    advance(60);
    EXPECT_EQ(writesOf(kReportNumberOfRecords), 1);
    EXPECT_EQ(application->answers, (std::vector<Bytes>{reportAnswer(VLRecordAccessResponseAborted),
                                                        {0x06, 0x00, 0x03, 0x01},
                                                        {0x05, 0x00, kSlowMeterRecords, 0x00}}));
}

}  // namespace
