// Weight scale requests of a connection as an application holds it, through the hardware
// connector, on a simulated household scale: each request the application asks ends once, with
// the scale's answer or its failure, whatever the scale, the link, the radio or the application
// does meanwhile; and a new user is told added only once the scale has confirmed its store.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/connector/tests/ConnectorFixture.h"
#include "VLConnector/core/tests/TempHome.h"
#include "VLConnector/sensors/weightscale/VLWeightScaleConnection.h"

using namespace connectortest;
using platform::ble::Bytes;

namespace {

constexpr const char* kHouseholdScaleId = "4B7E0C2D-9A31-4F58-8D6E-2C1B0A9F8E01";

// A scale that holds one weighing and two users (id 1, 50.0 to 60.0 kg; id 2, 80.0 to 90.0 kg)
// and answers every request it knows 30 ms after it arrives, but those of an opcode it is told to
// leave unanswered (as a firmware without that request does), to answer only after 8 s, or to
// refuse (status 2).
struct HouseholdScale {
    std::mutex mutex;
    std::set<uint8_t> ignored;
    std::set<uint8_t> slow;
    std::set<uint8_t> refused;
    // Weighings the history holds, sent one every `weighingEvery` (all at once when zero).
    uint8_t weighings = 1;
    platform::Duration weighingEvery{};

    void ignore(uint8_t opcode) {
        std::lock_guard<std::mutex> lock(mutex);
        ignored.insert(opcode);
    }
    void answerLate(uint8_t opcode) {
        std::lock_guard<std::mutex> lock(mutex);
        slow.insert(opcode);
    }
    void refuse(uint8_t opcode) {
        std::lock_guard<std::mutex> lock(mutex);
        refused.insert(opcode);
    }

    std::vector<sim::ble::Reply> answer(const Bytes& written) {
        if (written.size() < 2)
            return {};
        const uint8_t op = written[0];
        platform::Duration after = std::chrono::milliseconds(30);
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (ignored.count(op))
                return {};
            if (slow.count(op))
                after = std::chrono::seconds(8);
            if (refused.count(op))
                return {{controlPoint(), {0x06, 0x00, op, 0x02}, after}};
        }
        std::vector<Bytes> values;
        switch (op) {
            case 0x04:  // the clock: the offset it applied
                values = {{0x06, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}};
                break;
            case 0x01: {  // history: weighings of 72.5 kg, then success
                std::vector<sim::ble::Reply> replies;
                std::lock_guard<std::mutex> lock(mutex);
                for (uint8_t i = 0; i < weighings; ++i) {
                    after += weighingEvery;
                    replies.push_back(
                        {controlPoint(),
                         {0x02, 0x00, 0x01, 0x10, 0x27, i, 0x00, 0xD5, 0x02, 0xF3, 0x00, 0x01},
                         after});
                }
                replies.push_back({controlPoint(), {0x06, 0x00, 0x01, 0x01}, after});
                return replies;
            }
            case 0x0D:  // users: 1 "AB", 50.0 to 60.0 kg; 2 "EF", 80.0 to 90.0 kg; success
                values = {{0x0F, 0x00, 0x01, 0x01, 'A', 'B', 0x00, 0xF4, 0x01, 0x58, 0x02, 0x26,
                           0x02, 0x0A, 0xB4},
                          {0x0F, 0x00, 0x01, 0x02, 'E', 'F', 0x00, 0x20, 0x03, 0x84, 0x03, 0x52,
                           0x03, 0x0A, 0xA0},
                          {0x06, 0x00, 0x0D, 0x01}};
                break;
            case 0x09:  // a new user's id
                values = {{0x06, 0x00, 0x09, 0x03}};
                break;
            default:
                values = {{0x06, 0x00, op, 0x01}};
                break;
        }
        std::vector<sim::ble::Reply> replies;
        for (auto& value : values)
            replies.push_back({controlPoint(), std::move(value), after});
        return replies;
    }

    static platform::ble::Uuid controlPoint() {
        return VLUUIDServices::uuidFromCharacteristicEnum(0xE003);
    }
};

sim::ble::PeripheralSpec householdScale(const std::shared_ptr<HouseholdScale>& scale) {
    sim::ble::PeripheralSpec spec;
    spec.identifier = kHouseholdScaleId;
    spec.name = "Weyla Home 2";
    spec.advertisement.localName = spec.name;
    const auto serviceUuid = VLUUIDServices::uuidFromServiceEnum(0x1901);
    spec.advertisement.serviceUuids = {serviceUuid};
    spec.services = {{serviceUuid,
                      {{VLUUIDServices::uuidFromCharacteristicEnum(0x2B01),
                        platform::ble::kPropertyNotify,
                        {},
                        std::nullopt},
                       {HouseholdScale::controlPoint(),
                        platform::ble::kPropertyWrite | platform::ble::kPropertyIndicate,
                        {},
                        std::nullopt}}}};
    sim::ble::AnswerRule rule;
    rule.written = HouseholdScale::controlPoint();
    rule.respond = [scale](const Bytes& written) { return scale->answer(written); };
    spec.answers = {rule};
    return spec;
}

// Every answer the application hears, as a line.
struct ScaleApplication : VLWeightScaleDelegate {
    std::vector<std::string> heard;
    void wsConnectionDidReceiveWeightHistory(const std::shared_ptr<VLSensorConnection>&,
                                             const History& history) override {
        heard.push_back("history " + std::to_string(history.size()));
    }
    void wsConnectionDidReceiveUserRecords(const std::shared_ptr<VLSensorConnection>&,
                                           const Users& users) override {
        heard.push_back("users " + std::to_string(users.size()));
    }
    void wsConnectionUserProfileRejected(
        const std::shared_ptr<VLSensorConnection>&,
        const std::shared_ptr<VLBTLEWeightScaleUser>& rejected,
        const std::shared_ptr<VLBTLEWeightScaleUser>& overlapping) override {
        heard.push_back("rejected " + std::to_string(int(rejected->user_range_min_weight_kg())) +
                        " for " + (overlapping ? std::to_string(overlapping->user_id()) : "none"));
    }
    void wsConnectionDidAddNewUserRecord(const std::shared_ptr<VLSensorConnection>&,
                                         const std::shared_ptr<VLBTLEWeightScaleUser>& u) override {
        heard.push_back("added " + std::to_string(u->user_id()));
    }
    void wsConnectionDidReceiveUserId(const std::shared_ptr<VLSensorConnection>&,
                                      int32_t id) override {
        heard.push_back("user id " + std::to_string(id));
    }
    // A failure of the control point's own domain as its code; any other (a write the link
    // refused) with its domain before it.
    static std::string failure(const VLError& error) {
        const std::string code = std::to_string(error.code);
        return error.domain == "VLDeviceControlPointErrorDomain" ? code : error.domain + " " + code;
    }
    void wsConnectionDidFailToReceiveWeightHistory(const std::shared_ptr<VLSensorConnection>&,
                                                   const VLError& error) override {
        heard.push_back("history failed " + failure(error));
    }
    void wsConnectionDidFailToReceiveUserRecords(const std::shared_ptr<VLSensorConnection>&,
                                                 const VLError& error) override {
        heard.push_back("users failed " + failure(error));
    }
    void wsConnectionDidFailToReceiveUserId(const std::shared_ptr<VLSensorConnection>&,
                                            const VLError& error) override {
        heard.push_back("user id failed " + failure(error));
    }
};

struct ScaleRequestsScenario : ConnectorScenario {
    TempHome home;  // the last sync time lives in the user defaults
    std::shared_ptr<HouseholdScale> scale = std::make_shared<HouseholdScale>();
    std::shared_ptr<ScaleApplication> application = std::make_shared<ScaleApplication>();
    std::shared_ptr<VLWeightScaleConnection> connection;
    uint8_t requestOpcode = 0;  // of the request a moment is about

    void connectScale() {
        world->addPeripheral(householdScale(scale));
        powerOn();
        connection = std::dynamic_pointer_cast<VLWeightScaleConnection>(
            request(btleDeviceRequest(VL_SENSORTYPE_WEIGHT_SCALE, kHouseholdScaleId)));
        waitUntilConnected(connection);
        advance(1);  // the clock it is given on connecting is answered
        connection->setWsDelegate(application);
    }

    bool written(uint8_t opcode) const {
        for (const auto& w : world->writes())
            if (w.characteristic == HouseholdScale::controlPoint() && !w.value.empty() &&
                w.value[0] == opcode)
                return true;
        return false;
    }

    // The scale is carried out of reach: its link drops and no connection is made again.
    void scaleGoesAway() {
        world->setConnectLatency(std::chrono::hours(24));
        world->dropLink(kHouseholdScaleId);
    }
};

// What happens to a request, right after it is asked (or, before it, to the scale).
struct ScaleMoment {
    const char* name;
    std::function<void(ScaleRequestsScenario&)> before;
    std::function<void(ScaleRequestsScenario&)> after;
    // What the application hears of each request: "{}" stands for its name.
    const char* heard;
};

struct ScaleRequest {
    const char* name;  // as the application hears it
    uint8_t opcode;
    std::function<bool(VLWeightScaleConnection&)> ask;
    const char* answer;   // what the application hears of the scale's answer
    const char* refused;  // ... of its answer with status 2 (for a user id, the id)
};

const ScaleRequest kScaleRequests[] = {
    {"history", 0x01, [](auto& c) { return c.requestAllHistory(); }, "history 1",
     "history failed 3"},
    {"users", 0x0D, [](auto& c) { return c.requestAllUserRecords(); }, "users 2", "users failed 3"},
    {"user id", 0x09, [](auto& c) { return c.requestUserId(); }, "user id 3", "user id 2"},
};

const ScaleMoment kScaleMoments[] = {
    {"the scale answers", {}, {}, "answer"},
    {"the scale never answers",
     [](auto& f) { f.scale->ignore(f.requestOpcode); },
     {},
     "{} failed 5"},
    {"the scale refuses", [](auto& f) { f.scale->refuse(f.requestOpcode); }, {}, "refused"},
    // Its write refused at the link: the link's error, not the scale's own refusal.
    {"the link refuses its write",
     [](auto& f) {
         sim::ble::Conduct refusing;
         refusing.answers = sim::ble::Conduct::Answers::Refused;
         refusing.refusedWith = platform::ble::kErrorOperationFailed;
         f.world->setConduct(kHouseholdScaleId, refusing);
     },
     {},
     "{} failed CBErrorDomain 104"},
    {"the service is set up again",
     {},
     [](auto& f) {
         setUpServiceAgain(*f.connection->weightScaleService(),
                           VLUUIDServices::uuidFromServiceEnum(0x1901));
     },
     "answer"},
    {"the scale answers too late",
     [](auto& f) { f.scale->answerLate(f.requestOpcode); },
     {},
     "{} failed 5"},
    // Written, then its answer can no longer come: unanswered, as the scale may have carried it
    // out; never written: not sent.
    {"the application disconnects", {}, [](auto& f) { f.connection->disconnect(); }, "{} failed 5"},
    {"the application turns bluetooth off",
     {},
     [](auto& f) {
         // Once the scale has the request, before it answers.
         for (int ms = 0; ms < 100 && !f.written(f.requestOpcode); ++ms)
             f.advance(0.001);
         f.connector->enableBTLE(false);
     },
     "{} failed 5"},
    {"the scale goes out of reach", {}, [](auto& f) { f.scaleGoesAway(); }, "{} failed 5"},
    {"the link drops and comes back",
     {},
     [](auto& f) { f.world->dropLink(kHouseholdScaleId); },
     "answer"},
    {"the radio goes off and on",
     {},
     [](auto& f) {
         f.world->setState(platform::ble::CentralState::PoweredOff);
         f.advance(2);
         f.world->setState(platform::ble::CentralState::PoweredOn);
     },
     "answer"},
};

void PrintTo(const ScaleRequest& request, std::ostream* out) {
    *out << request.name;
}
void PrintTo(const ScaleMoment& moment, std::ostream* out) {
    *out << moment.name;
}

class ScaleRequestMoments
    : public ScaleRequestsScenario,
      public ::testing::WithParamInterface<std::tuple<ScaleRequest, ScaleMoment>> {};

TEST_P(ScaleRequestMoments, TheRequestEndsOnceWithItsAnswerOrItsFailure) {
    const auto& [request, moment] = GetParam();
    requestOpcode = request.opcode;
    connectScale();
    const double syncBefore = VLWeightScaleConnection::getLastSyncTime();
    if (moment.before)
        moment.before(*this);
    world->clearWrites();
    ASSERT_TRUE(request.ask(*connection));
    if (moment.after)
        moment.after(*this);
    advance(60);
    std::string expected = moment.heard;
    if (expected == "answer")
        expected = request.answer;
    else if (expected == "refused")
        expected = request.refused;
    else
        expected.replace(expected.find("{}"), 2, request.name);
    EXPECT_EQ(application->heard, std::vector<std::string>{expected});
    // Only a history that came is a sync.
    if (request.opcode == 0x01 && expected != request.answer) {
        EXPECT_EQ(VLWeightScaleConnection::getLastSyncTime(), syncBefore);
    }
}

// A request written once whose link drops and stays away past its answer time can no longer be
// answered: it ends told unanswered (the scale may have carried it out), not timed out; the next
// request goes out on the next link.
TEST_F(ScaleRequestsScenario, ARequestWrittenOnALinkThatStaysAwayEndsUnanswered) {
    connectScale();
    ASSERT_TRUE(connection->requestAllHistory());
    ASSERT_TRUE(connection->requestAllUserRecords());
    ASSERT_TRUE(written(0x01));
    world->clearWrites();
    world->setConnectLatency(std::chrono::seconds(8));
    world->dropLink(kHouseholdScaleId);
    advance(6);
    EXPECT_EQ(application->heard, std::vector<std::string>{"history failed 5"});
    advance(30);
    EXPECT_FALSE(written(0x01));
    EXPECT_EQ(application->heard, (std::vector<std::string>{"history failed 5", "users 2"}));
}

// Bluetooth turned off while a request for the users waits behind a history the scale has: the
// history was written and ends unanswered; the users never reached the scale and end unsent.
TEST_F(ScaleRequestsScenario, UsersWaitingBehindAHistoryWhenBluetoothGoesOffWereNeverSent) {
    connectScale();
    scale->ignore(0x01);
    ASSERT_TRUE(connection->requestAllHistory());
    ASSERT_TRUE(connection->requestAllUserRecords());
    for (int ms = 0; ms < 100 && !written(0x01); ++ms)
        advance(0.001);
    ASSERT_TRUE(written(0x01));
    connector->enableBTLE(false);
    advance(60);
    EXPECT_FALSE(written(0x0D));
    EXPECT_EQ(application->heard, (std::vector<std::string>{"history failed 5", "users failed 8"}));
}

std::string scaleCaseName(const std::string& text) {
    std::string name;
    bool upper = true;
    for (char c : text) {
        if (c == ' ') {
            upper = true;
            continue;
        }
        name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Requests, ScaleRequestMoments,
                         ::testing::Combine(::testing::ValuesIn(kScaleRequests),
                                            ::testing::ValuesIn(kScaleMoments)),
                         [](const auto& info) {
                             return scaleCaseName(std::get<0>(info.param).name) + "_" +
                                    scaleCaseName(std::get<1>(info.param).name);
                         });

// What happens around a new user's store: before it is asked (the scale's ways) and once the
// store is written.
struct StoreMoment {
    const char* name;
    std::function<void(ScaleRequestsScenario&)> before;
    std::function<void(ScaleRequestsScenario&)> afterWrite;
    const char* heard;
};

void PrintTo(const StoreMoment& moment, std::ostream* out) {
    *out << moment.name;
}

class ScaleStoreMoments : public ScaleRequestsScenario,
                          public ::testing::WithParamInterface<StoreMoment> {};

// The new user (65.0 to 70.0 kg) gets id 3, next to the scale's users 1 and 2, and is told added
// only once the scale has confirmed its store; otherwise it is told rejected, with no user it
// overlaps, once.
TEST_P(ScaleStoreMoments, ANewUserIsToldAddedOnlyOnceTheScaleConfirms) {
    const auto& moment = GetParam();
    connectScale();
    if (moment.before)
        moment.before(*this);
    auto user = VLBTLEWeightScaleUser::userRecordWithInitials("cd", 65, 70, 180, 67, 1);
    ASSERT_TRUE(user);
    ASSERT_TRUE(connection->storeUserRecord(user));
    for (int waited = 0; waited < 2000 && !written(0x08); ++waited)
        runtime.advance(1ms);
    EXPECT_EQ(application->heard, std::vector<std::string>{});
    if (moment.afterWrite)
        moment.afterWrite(*this);
    advance(60);
    EXPECT_EQ(application->heard, std::vector<std::string>{moment.heard});
}

INSTANTIATE_TEST_SUITE_P(Stores, ScaleStoreMoments,
                         ::testing::Values(StoreMoment{"TheScaleConfirms", {}, {}, "added 3"},
                                           StoreMoment{"TheScaleNeverAnswersTheStore",
                                                       [](auto& f) { f.scale->ignore(0x08); },
                                                       {},
                                                       "rejected 65 for none"},
                                           StoreMoment{"TheScaleNeverAnswersForItsUsers",
                                                       [](auto& f) { f.scale->ignore(0x0D); },
                                                       {},
                                                       "rejected 65 for none"},
                                           StoreMoment{"TheApplicationDisconnects",
                                                       {},
                                                       [](auto& f) { f.connection->disconnect(); },
                                                       "rejected 65 for none"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A user cleared from the scale is taken off the connection's list when asked; when the scale
// does not take the clear, the list is not known any more, and the next new user waits for the
// scale's users to be asked anew, so that it is not given the id of a user the scale still holds.
TEST_F(ScaleRequestsScenario, AClearTheScaleDidNotTakeLeavesItsUsersToBeAskedAnew) {
    struct Case {
        const char* name;
        std::function<void(HouseholdScale&)> scaleWay;
        int newUserId;
        int usersRequests;
    } cases[] = {
        {"the scale confirms the clear", {}, 1, 1},
        {"the scale never answers the clear", [](auto& s) { s.ignore(0x0E); }, 3, 2},
        {"the scale refuses the clear", [](auto& s) { s.refuse(0x0E); }, 3, 2},
    };
    connectScale();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(scale->mutex);
            scale->ignored.clear();
            scale->refused.clear();
        }
        if (c.scaleWay)
            c.scaleWay(*scale);
        world->clearWrites();
        application->heard.clear();
        ASSERT_TRUE(connection->requestAllUserRecords());
        advance(1);
        ASSERT_TRUE(connection->clearUserRecordWithId(1));
        advance(10);
        auto user = VLBTLEWeightScaleUser::userRecordWithInitials("gh", 65, 70, 170, 67, 1);
        ASSERT_TRUE(connection->storeUserRecord(user));
        advance(10);
        int usersRequests = 0;
        for (const auto& w : world->writes())
            usersRequests += w.value == Bytes{0x0D, 0x01};
        EXPECT_EQ(usersRequests, c.usersRequests);
        EXPECT_EQ(application->heard.back(), "added " + std::to_string(c.newUserId));
        // Gone again for the next case.
        ASSERT_TRUE(connection->clearUserRecordWithId(c.newUserId));
        advance(10);
    }
}

// With the scale's users known, a new user is checked against them as it is asked for: whatever
// its end, the application hears it after the YES, never from inside the call, and once.
TEST_F(ScaleRequestsScenario, AStoreAskedWithTheUsersKnownEndsAfterItsYesOnce) {
    struct Case {
        const char* name;
        float minimum, maximum;
        const char* heard;
    } cases[] = {
        {"a user that fits", 65, 70, "added 3"},
        {"a user overlapping a stored one", 55, 58, "rejected 55 for 1"},
    };
    connectScale();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(connection->requestAllUserRecords());
        advance(1);
        application->heard.clear();
        auto user = VLBTLEWeightScaleUser::userRecordWithInitials("ij", c.minimum, c.maximum, 170,
                                                                  c.minimum + 1, 1);
        ASSERT_TRUE(connection->storeUserRecord(user));
        EXPECT_EQ(application->heard, std::vector<std::string>{});
        advance(10);
        EXPECT_EQ(application->heard, std::vector<std::string>{c.heard});
    }
}

// A history asked while the scale still sends an earlier one waits its turn, and each gets the
// whole history the scale sends for it.
TEST_F(ScaleRequestsScenario, AHistoryAskedWhileTheScaleSendsOneGetsItsOwn) {
    {
        std::lock_guard<std::mutex> lock(scale->mutex);
        scale->weighings = 5;
        scale->weighingEvery = 1s;
    }
    connectScale();
    ASSERT_TRUE(connection->requestAllHistory());
    advance(2.5);
    ASSERT_TRUE(connection->requestHistorySinceTimestamp(1000));
    advance(60);
    EXPECT_EQ(application->heard, (std::vector<std::string>{"history 5", "history 5"}));
}

}  // namespace
