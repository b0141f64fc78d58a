// The weight scale service and connection on a simulated scale: snapshots, reports, scale users,
// last sync and the conditional connect; and a scenario through the hardware connector.

#include <gtest/gtest.h>

#include <cmath>

#include "VLConnector/connections/VLBTLEDeviceLink.h"
#include "VLConnector/core/tests/TempHome.h"
#include "VLConnector/sensors/running/tests/SimDevice.h"
#include "VLConnector/sensors/weightscale/VLBTLEWeightScaleService.h"
#include "VLConnector/sensors/weightscale/VLWeightScaleConnection.h"
#include "platform/ble/Types.h"

using namespace sim_device;
using namespace platform::ble;

namespace {

constexpr uint16_t kControlPoint = 0xE003;

// A scale that answers its clock and every user stored, as scales do: the requests written after
// them wait for those answers.
sim::ble::PeripheralSpec scale() {
    auto spec = deviceSpec(
        {service(0x1901, {characteristic(0x2B01, kPropertyNotify),
                          characteristic(kControlPoint, kPropertyWrite | kPropertyIndicate)})},
        "SCALE");
    const auto cp = characteristicUuid(kControlPoint);
    spec.answers.push_back({cp, {0x04}, cp, {0x06, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}, {}, {}});
    spec.answers.push_back({cp, {0x08}, cp, {0x06, 0x00, 0x08, 0x01}, {}, {}});
    return spec;
}

class FakeTransport : public VLSensorConnectionDelegatePrivate {
  public:
    std::shared_ptr<VLGenericDevice> device;
    void connectionDisconnectSensor() override {}
    std::shared_ptr<VLGenericDevice> connectionGetDevice() override { return device; }
    float connectionSignalEfficiency() override { return -50.0f; }
};

class FakeBTLEDevice : public VLGenericDevice, public VLBTLEDeviceLink {
  public:
    std::shared_ptr<VLBTLEServiceProcessor> service;
    std::shared_ptr<VLBTLEServiceProcessor> serviceProcessorForServiceNumber(
        uint16_t number) override {
        return number == 0x1901 ? service : nullptr;
    }
    std::shared_ptr<VLSerialTransferTransportDelegate> transportForAntBridge() override {
        return nullptr;
    }
    void fillCommonData(VLBTLECommonData&) override {}
    std::shared_ptr<VLSensorData> getData() override { return service->getDataUsingLock(); }
};

class FakeAntScale : public VLGenericDevice, public VLWeightScaleSensorLink {
  public:
    std::optional<VLANTWeightScaleData::UserProfile> profile;
    bool setUserProfile(const VLANTWeightScaleData::UserProfile& p) override {
        profile = p;
        return true;
    }
};

using Users = VLWeightScaleDelegate::Users;

struct App : VLWeightScaleDelegate {
    std::vector<std::string> calls;
    std::vector<std::shared_ptr<VLSensorConnection>> from;
    History history;
    Users users;
    bool wantsTest = false;
    void note(const std::shared_ptr<VLSensorConnection>& c, std::string s) {
        from.push_back(c);
        calls.push_back(std::move(s));
    }
    void wsConnectionDidReceiveWeightHistory(const std::shared_ptr<VLSensorConnection>& c,
                                             const History& h) override {
        history = h;
        note(c, "history " + std::to_string(h.size()));
    }
    void wsConnectionDidReceiveUserRecords(const std::shared_ptr<VLSensorConnection>& c,
                                           const Users& u) override {
        users = u;
        note(c, "users " + std::to_string(u.size()));
    }
    void wsConnectionUserProfileRejected(
        const std::shared_ptr<VLSensorConnection>& c,
        const std::shared_ptr<VLBTLEWeightScaleUser>& rejected,
        const std::shared_ptr<VLBTLEWeightScaleUser>& with) override {
        note(c, "rejected " + std::to_string(int(rejected->user_range_min_weight_kg())) + " for " +
                    (with ? std::to_string(with->user_id()) : "none"));
    }
    void wsConnectionDidAddNewUserRecord(const std::shared_ptr<VLSensorConnection>& c,
                                         const std::shared_ptr<VLBTLEWeightScaleUser>& u) override {
        note(c, "added " + std::to_string(u->user_id()));
    }
    void wsConnectionDidReceiveUserId(const std::shared_ptr<VLSensorConnection>& c,
                                      int32_t id) override {
        note(c, "user id " + std::to_string(id));
    }
    bool implementsDidReceiveTestResult() const override { return wantsTest; }
    void wsConnectionDidReceiveTestResult(const std::shared_ptr<VLSensorConnection>& c,
                                          bool ok) override {
        note(c, ok ? "test ok" : "test failed");
    }
};

std::shared_ptr<VLBTLEWeightScaleUser> user(int32_t id, float min, float max) {
    auto u = VLBTLEWeightScaleUser::userRecordWithInitials("x", min, max, 175, min, 1);
    u->setUser_id(id);
    return u;
}

// A scale's service driven by the test, with a connection over it.
struct Fixture : SimDevice {
    TempHome home;  // the user defaults of the test
    std::shared_ptr<VLBTLEWeightScaleService> service =
        std::make_shared<VLBTLEWeightScaleService>();
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    std::shared_ptr<FakeBTLEDevice> device = std::make_shared<FakeBTLEDevice>();
    std::shared_ptr<VLWeightScaleConnection> connection;
    std::shared_ptr<App> app = std::make_shared<App>();

    Fixture() : SimDevice(scale()) {
        start(service);
        VLWeightScaleConnection::registerProfile();
        device->service = service;
        transport->device = device;
        connection = std::dynamic_pointer_cast<VLWeightScaleConnection>(
            VLSensorConnection::createConnectionWithParams(
                {VL_SENSORTYPE_WEIGHT_SCALE, VL_NETWORKTYPE_BTLE, 0, transport}));
        connection->setWsDelegate(app);
        connection->setConnectionStatus(VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        // The scale answers the clock set at connecting.
        runtime.advance(50ms);
    }
    void answer(Bytes value) {
        notify(kControlPoint, std::move(value));
        runtime.runUntilIdle();
    }
    std::vector<Bytes> storeRequests() {
        std::vector<Bytes> out;
        for (auto& w : writesTo(kControlPoint))
            if (w[0] == 0x08)
                out.push_back(w);
        return out;
    }
    // The scale's answer to "all user records": one notification per record, then the end.
    void answerUsers(const Users& users) {
        for (const auto& u : users)
            answerUserRecord(*u);
        answerUsersEnd(users.empty());
    }
    void answerUserRecord(const VLBTLEWeightScaleUser& u) {
        Bytes v{0x0F, 0x00, 0x01};
        auto record = VLVorlaWeightScaleControlPointCh::userRecordBytes(u);
        record[10] = static_cast<uint8_t>(u.tolerance_kg() * 10);
        v.insert(v.end(), record.begin(), record.end());
        answer(v);
    }
    void answerUsersEnd(bool none = false) {
        answer({0x06, 0x00, 0x0D, static_cast<uint8_t>(none ? 0x06 : 0x01)});
    }
    size_t usersRequests() {
        size_t n = 0;
        for (auto& w : writesTo(kControlPoint))
            n += w == Bytes{0x0D, 0x01};
        return n;
    }
    // The ids the store requests carried, in order.
    std::vector<int> storedIds() {
        std::vector<int> ids;
        for (auto& w : storeRequests())
            ids.push_back(w.at(2));
        return ids;
    }
};

}  // namespace

TEST(WeightScaleService, SnapshotsAreNeverNone) {
    Fixture f;
    EXPECT_EQ(f.connection->weightScaleService(), f.service);
    auto empty = f.connection->getWeightScaleData();
    ASSERT_TRUE(empty);
    EXPECT_FLOAT_EQ(empty->bodyWeight(), -1.0f);
    EXPECT_NEAR(empty->lastDataTime(), VLSensorData::now(), 1.0);

    f.notify(0x2B01, {0x88, 0xD5, 0x02, 0x00, 0x00, 0xF3, 0x00, 0x00, 0x00});
    auto data = std::dynamic_pointer_cast<VLBTLEWeightScaleData>(f.connection->getData());
    ASSERT_TRUE(data);
    EXPECT_FLOAT_EQ(data->bodyWeight(), 72.5f);
    EXPECT_FLOAT_EQ(data->bmi(), 24.3f);
    EXPECT_TRUE(data->isWeightStabilized());
    EXPECT_EQ(data->userProfileId(), 0);
    // A weighing without a time of its own is as old as its arrival, never as the question.
    EXPECT_FALSE(data->isDataStale());
    f.runtime.advanceSeconds(6);
    EXPECT_TRUE(f.connection->getWeightScaleData()->isDataStale());
    f.notify(0x2B01, {0x02, 0xD5, 0x02, 0x00, 0x00, 0xE5, 0x07, 0x06, 0x0F, 0x08, 0x1E, 0x00});
    data = std::dynamic_pointer_cast<VLBTLEWeightScaleData>(f.connection->getData());
    EXPECT_LT(data->timeStamp(), VLSensorData::now() - 1e6);  // the scale's own time
    EXPECT_EQ(data->bmi(), 0);
    // A scale whose clock was never set gives a date it does not know (year, month or day 0):
    // its weighing is as old as its arrival, fresh now and stale once the stale time passed.
    const std::vector<uint8_t> unknownDates[] = {
        {0x02, 0xD5, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x02, 0xD5, 0x02, 0x00, 0x00, 0x00, 0x00, 0x06, 0x0F, 0x08, 0x1E, 0x00},
        {0x02, 0xD5, 0x02, 0x00, 0x00, 0xE5, 0x07, 0x00, 0x0F, 0x08, 0x1E, 0x00},
        {0x02, 0xD5, 0x02, 0x00, 0x00, 0xE5, 0x07, 0x06, 0x00, 0x08, 0x1E, 0x00}};
    for (const auto& weighing : unknownDates) {
        f.notify(0x2B01, weighing);
        EXPECT_FALSE(f.connection->getWeightScaleData()->isDataStale())
            << "year " << (weighing[5] | weighing[6] << 8) << " month " << int{weighing[7]}
            << " day " << int{weighing[8]};
        f.runtime.advanceSeconds(6);
        EXPECT_TRUE(f.connection->getWeightScaleData()->isDataStale());
    }
    // A weight and a BMI sent as "not a number" are none (-1 and 0), never 838,860 kg.
    f.notify(0x2B01, {0x08, 0xFF, 0xFF, 0x7F, 0x00, 0xFF, 0xFF, 0x7F, 0x00});
    data = std::dynamic_pointer_cast<VLBTLEWeightScaleData>(f.connection->getData());
    ASSERT_TRUE(data);
    EXPECT_FLOAT_EQ(data->bodyWeight(), -1.0f);
    EXPECT_EQ(data->bmi(), 0);
}

TEST(WeightScaleService, ReportsTestResultsOnlyToDelegatesThatWantThem) {
    Fixture f;
    auto direct = std::make_shared<App>();
    f.service->setDelegate(direct);
    // Each answer answers a request asked.
    ASSERT_TRUE(f.service->testConnection(1));
    f.answer({0x06, 0x00, 0x0A, 0x01});
    ASSERT_TRUE(f.service->requestUserId());
    f.answer({0x06, 0x00, 0x09, 0x05});
    direct->wantsTest = true;
    ASSERT_TRUE(f.service->testConnection(1));
    f.answer({0x06, 0x00, 0x0A, 0x02});  // a failed test: its outcome is told too
    ASSERT_TRUE(f.service->testConnection(1));
    f.answer({0x06, 0x00, 0x0A, 0x01});
    EXPECT_EQ(direct->calls, (std::vector<std::string>{"user id 5", "test failed", "test ok"}));
}

// The outcome of a connection test asked of the scale's service reaches the application through
// its connection (the service's delegate), from the connection it holds, when it wants it.
TEST(WeightScaleConnection, PassesTheTestResultToAnApplicationThatWantsIt) {
    struct Case {
        bool wantsTest;
        uint8_t status;
        std::vector<std::string> told;
    } cases[] = {
        {true, 0x01, {"test ok"}},
        {true, 0x02, {"test failed"}},
        {false, 0x01, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.wantsTest) + " " + std::to_string(c.status));
        Fixture f;
        f.app->wantsTest = c.wantsTest;
        ASSERT_EQ(f.service->delegate(), f.connection);
        ASSERT_TRUE(f.service->testConnection(12.5f));
        f.answer({0x06, 0x00, 0x0A, c.status});
        EXPECT_EQ(f.app->calls, c.told);
        for (const auto& from : f.app->from) {
            EXPECT_EQ(from, f.connection);
        }
    }
}

// A connection test that ends without its answer ends as failed, told once: never answered
// (one write, 5 s), or still waiting when the application ends the connection.
TEST(WeightScaleService, ATestWithoutItsAnswerIsToldAsFailed) {
    for (const bool disconnect : {false, true}) {
        SCOPED_TRACE(disconnect ? "the connection ends" : "never answered");
        Fixture f;
        f.app->wantsTest = true;
        f.service->setDelegate(f.app);
        ASSERT_TRUE(f.service->testConnection(12.5f));
        f.runtime.advance(1s);
        EXPECT_TRUE(f.app->calls.empty());
        if (disconnect)
            f.connection->disconnect();
        f.runtime.advance(disconnect ? 1s : 5s);
        EXPECT_EQ(f.app->calls, std::vector<std::string>{"test failed"});
        f.runtime.advance(30s);
        EXPECT_EQ(f.app->calls.size(), 1u);
        EXPECT_EQ(f.service->testConnection(12.5f), !disconnect);
    }
}

TEST(WeightScaleConnection, ConnectingSetsTheClockAndHistoryRecordsTheSync) {
    Fixture f;
    auto writes = f.writesTo(kControlPoint);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0][0], 0x04);
    EXPECT_EQ(VLWeightScaleConnection::getLastSyncTime(), 0);

    ASSERT_TRUE(f.connection->requestAllHistory());
    f.answer({0x02, 0x00, 0x01, 0xE8, 0x03, 0x00, 0x00, 0xD5, 0x02, 0xE7, 0x00, 0x02});
    f.answer({0x06, 0x00, 0x01, 0x01});
    EXPECT_EQ(f.app->calls, std::vector<std::string>{"history 1"});
    EXPECT_EQ(f.app->from[0], f.connection);
    EXPECT_FLOAT_EQ(f.app->history[0]->bodyWeight(), 72.5f);
    EXPECT_EQ(VLWeightScaleConnection::getLastSyncTime(), std::trunc(VLSensorData::now()));

    f.world->clearWrites();
    ASSERT_TRUE(f.connection->requestHistorySinceLastSync());
    ASSERT_TRUE(f.connection->setDisplayUnitType(1));
    ASSERT_TRUE(f.connection->setDisplayUnitType(2));
    EXPECT_FALSE(f.connection->assignUserId(-1, 1000));
    // One at a time, in the order asked: each once the scale has answered the one before it.
    // The second display-units setting replaced the first while that one waited its turn: the
    // scale gets the last one asked.
    writes = f.writesTo(kControlPoint);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0][1], 0x07);
    f.answer({0x06, 0x00, 0x01, 0x06});
    writes = f.writesTo(kControlPoint);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1], (Bytes{0x07, 0x00, 0x01}));
    f.answer({0x06, 0x00, 0x07, 0x01});
    f.runtime.advance(10s);
    EXPECT_EQ(f.writesTo(kControlPoint).size(), 2u);
}

// A clock setting that waits its turn behind a request the scale is slow to answer is written
// with the time of its write, not of the asking.
TEST(WeightScaleConnection, AClockSettingWaitingItsTurnIsWrittenWithTheTimeOfItsWrite) {
    Fixture f;
    f.writesTo(kControlPoint);
    ASSERT_TRUE(f.connection->requestAllHistory());  // never answered: 5 s
    const double asked = platform::Clock::referenceDateNow();
    ASSERT_TRUE(f.connection->setDeviceTime());
    f.runtime.advance(6s);
    auto writes = f.writesTo(kControlPoint);
    ASSERT_EQ(writes.size(), 3u);
    ASSERT_EQ(writes[2].size(), 6u);
    EXPECT_EQ(writes[2][0], 0x04);
    const uint32_t written = static_cast<uint32_t>(writes[2][2]) | writes[2][3] << 8 |
                             writes[2][4] << 16 | static_cast<uint32_t>(writes[2][5]) << 24;
    EXPECT_GE(written, static_cast<uint32_t>(asked) + 5);
    EXPECT_LE(written, static_cast<uint32_t>(platform::Clock::referenceDateNow()));
}

// Requests the link took with it unanswered go on over the next link, in the order asked: the
// one the scale had not answered is written there first, the one waiting behind it once that is
// answered.
TEST(WeightScaleConnection, RequestsTheLinkTookUnansweredGoOnOverTheNextLink) {
    Fixture f;
    ASSERT_TRUE(f.connection->requestAllHistory());
    ASSERT_TRUE(f.connection->setDisplayUnitType(2));
    ASSERT_EQ(f.writesTo(kControlPoint).back(), (Bytes{0x01, 0x01}));

    f.world->clearWrites();
    f.newLink(f.service);
    EXPECT_EQ(f.writesTo(kControlPoint), (std::vector<Bytes>{{0x01, 0x01}}));
    f.answer({0x02, 0x00, 0x01, 0xE8, 0x03, 0x00, 0x00, 0xD5, 0x02, 0xE7, 0x00, 0x02});
    f.answer({0x06, 0x00, 0x01, 0x01});
    EXPECT_EQ(f.app->calls, std::vector<std::string>{"history 1"});
    EXPECT_EQ(f.writesTo(kControlPoint), (std::vector<Bytes>{{0x01, 0x01}, {0x07, 0x00, 0x01}}));
}

TEST(WeightScaleConnection, NewUsersAreCheckedAgainstStoredRanges) {
    Fixture f;
    ASSERT_TRUE(f.connection->requestAllUserRecords());
    f.answerUsers({user(1, 55, 65), user(2, 70, 80)});
    EXPECT_EQ(f.app->calls, std::vector<std::string>{"users 2"});
    f.app->calls.clear();

    EXPECT_TRUE(f.connection->storeUserRecord(user(0, 65, 69)));  // touches user 1
    EXPECT_TRUE(f.connection->storeUserRecord(user(0, 40, 90)));  // holds user 1 inside
    EXPECT_TRUE(f.connection->storeUserRecord(user(0, 66, 69)));
    f.runtime.advance(100ms);  // the scale confirms the store
    EXPECT_EQ(f.app->calls,
              (std::vector<std::string>{"rejected 65 for 1", "rejected 40 for 1", "added 3"}));
    auto stored = f.storeRequests();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0][2], 3);
    EXPECT_EQ(f.service->userProfiles().size(), 3u);
    for (const auto& c : f.app->from)
        EXPECT_EQ(c, f.connection);

    // A record with an id replaces the stored record of that id, even where they overlap.
    f.app->calls.clear();
    EXPECT_TRUE(f.connection->storeUserRecord(user(2, 72, 82)));
    f.runtime.advance(100ms);
    EXPECT_EQ(f.app->calls, std::vector<std::string>{"added 2"});
    auto profiles = f.service->userProfiles();
    ASSERT_EQ(profiles.size(), 3u);
    EXPECT_FLOAT_EQ(profiles.back()->user_range_min_weight_kg(), 72);
    // ... but one that overlaps another user is refused and the stored one kept.
    f.app->calls.clear();
    EXPECT_TRUE(f.connection->storeUserRecord(user(2, 60, 62)));
    EXPECT_TRUE(f.app->calls.empty());  // told after the YES, not from inside the call
    f.runtime.advance(100ms);
    EXPECT_EQ(f.app->calls, std::vector<std::string>{"rejected 60 for 1"});
    EXPECT_EQ(f.service->userProfiles().size(), 3u);

    ASSERT_TRUE(f.connection->clearUserRecordWithId(3));
    EXPECT_EQ(f.service->userProfiles().size(), 2u);
    EXPECT_FALSE(f.connection->clearUserRecordWithId(-1));
    ASSERT_TRUE(f.connection->clearAllUserRecords());
    EXPECT_TRUE(f.service->userProfiles().empty());
}

// A scale that holds 16 users has no id for a new one: its store ends at once as not stored
// (the scale is full), told once; a delegate that does not know the reason hears a rejection
// with no overlapping user. Nothing is written, nothing waits, and once a user is deleted the
// next new user takes the freed id.
TEST(WeightScaleConnection, ANewUserOnAFullScaleEndsAsNotStored) {
    struct ToldWhy : App {
        void wsConnectionUserProfileNotStored(const std::shared_ptr<VLSensorConnection>& c,
                                              const std::shared_ptr<VLBTLEWeightScaleUser>& u,
                                              const VLError& error) override {
            note(c, "not stored " + std::to_string(int(u->user_range_min_weight_kg())) + ": " +
                        error.domain + " " + std::to_string(error.code));
        }
    };
    for (bool knowsWhy : {true, false}) {
        SCOPED_TRACE(knowsWhy ? "told why" : "told as a rejection");
        Fixture f;
        if (knowsWhy) {
            f.app = std::make_shared<ToldWhy>();
            f.connection->setWsDelegate(f.app);
        }
        Users sixteen;
        for (int id = 1; id <= 16; ++id)
            sixteen.push_back(user(id, 20.0f + 5 * id, 22.0f + 5 * id));
        ASSERT_TRUE(f.connection->requestAllUserRecords());
        f.answerUsers(sixteen);
        f.app->calls.clear();
        EXPECT_TRUE(f.connection->storeUserRecord(user(0, 150, 160)));
        EXPECT_TRUE(f.app->calls.empty());  // told after the YES
        f.runtime.advance(100ms);
        EXPECT_EQ(f.app->calls,
                  std::vector<std::string>{knowsWhy ? "not stored 150: VLWeightScaleErrorDomain 1"
                                                    : "rejected 150 for none"});
        EXPECT_TRUE(f.service->userRecordsAwaitingId().empty());
        EXPECT_TRUE(f.storeRequests().empty());
        f.runtime.advance(60s);
        EXPECT_EQ(f.app->calls.size(), 1u);

        ASSERT_TRUE(f.connection->clearUserRecordWithId(7));
        f.runtime.advance(50ms);
        f.answer({0x06, 0x00, 0x0E, 0x01});  // the scale confirms the deletion
        f.app->calls.clear();
        EXPECT_TRUE(f.connection->storeUserRecord(user(0, 150, 160)));
        f.runtime.advance(100ms);
        EXPECT_EQ(f.app->calls, std::vector<std::string>{"added 7"});
        EXPECT_EQ(f.storedIds(), std::vector<int>{7});
    }
}

TEST(WeightScaleConnection, TheFirstUserWaitsForTheScalesUsers) {
    Fixture f;
    f.world->clearWrites();
    EXPECT_TRUE(f.connection->storeUserRecord(user(0, 60, 70)));
    EXPECT_EQ(f.writesTo(kControlPoint), (std::vector<Bytes>{{0x0D, 0x01}}));
    f.answerUsers({});  // "no records"
    f.runtime.advance(100ms);
    // The application did not ask for the users, so only the addition reaches it.
    EXPECT_EQ(f.app->calls, std::vector<std::string>{"added 1"});
    ASSERT_EQ(f.storeRequests().size(), 1u);
    EXPECT_EQ(f.storeRequests()[0][2], 1);
    EXPECT_TRUE(f.service->userRecordsAwaitingId().empty());
}

// A second request for the scale's users while the scale is still answering the first (the
// application's user screen asks while a new user waits for the users, or "add" is tapped
// twice) is answered with the first: the scale is asked once, the list is taken whole, and a
// new user gets an id no user on the scale has.
TEST(WeightScaleConnection, ASecondUsersRequestWhileTheScaleAnswersIsAnsweredWithTheFirst) {
    struct Case {
        const char* name;
        bool applicationAsksFirst;  // else a new user asks
        size_t recordsBefore;       // records the scale has sent when the second request comes
        bool secondIsNewUser;       // else the application asks
        std::vector<int> ids;       // of the new users, as stored
        std::vector<std::string> calls;
    } cases[] = {
        {"screen, then add, after one record", true, 1, true, {3}, {"users 2", "added 3"}},
        {"screen, then add, after both records", true, 2, true, {3}, {"users 2", "added 3"}},
        {"add tapped twice", false, 1, true, {3, 4}, {"added 3", "added 4"}},
        {"add, then screen", false, 2, false, {3}, {"users 2", "added 3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.world->clearWrites();
        const Users onScale{user(1, 55, 65), user(2, 70, 80)};
        if (c.applicationAsksFirst)
            ASSERT_TRUE(f.connection->requestAllUserRecords());
        else
            ASSERT_TRUE(f.connection->storeUserRecord(user(0, 90, 99)));
        for (size_t i = 0; i < c.recordsBefore; ++i)
            f.answerUserRecord(*onScale[i]);
        if (c.secondIsNewUser)
            EXPECT_TRUE(f.connection->storeUserRecord(user(0, 100, 110)));
        else
            EXPECT_TRUE(f.connection->requestAllUserRecords());
        for (size_t i = c.recordsBefore; i < onScale.size(); ++i)
            f.answerUserRecord(*onScale[i]);
        f.answerUsersEnd();
        EXPECT_EQ(f.usersRequests(), 1u);
        EXPECT_EQ(f.storedIds(), c.ids);
        EXPECT_EQ(f.app->calls, c.calls);
        EXPECT_EQ(f.service->userProfiles().size(), 2 + c.ids.size());
    }
}

// The scale puts its answer to "all user records" together before it takes a store written
// after the request: a user added meanwhile is kept among the scale's users, and the next new
// user gets the next id, not that one's.
TEST(WeightScaleConnection, AUserAddedWhileTheUsersAreAskedKeepsItsId) {
    Fixture f;
    ASSERT_TRUE(f.connection->requestAllUserRecords());
    f.answerUsers({user(1, 55, 65), user(2, 70, 80)});
    ASSERT_TRUE(f.connection->requestAllUserRecords());  // the user screen again
    f.answerUserRecord(*user(1, 55, 65));
    EXPECT_TRUE(f.connection->storeUserRecord(user(0, 90, 99)));
    f.answerUserRecord(*user(2, 70, 80));
    f.answerUsersEnd();
    EXPECT_TRUE(f.connection->storeUserRecord(user(0, 100, 110)));
    EXPECT_EQ(f.storedIds(), (std::vector<int>{3, 4}));
    EXPECT_EQ(f.service->userProfiles().size(), 4u);
}

// A record the scale could never take is refused at once: it is neither reported added nor
// kept, where it would block the ranges of later users.
TEST(WeightScaleConnection, ARecordTheScaleCannotTakeIsRefused) {
    Fixture f;
    ASSERT_TRUE(f.connection->requestAllUserRecords());
    f.answerUsers({user(1, 55, 65)});
    f.app->calls.clear();
    auto noRange = std::make_shared<VLBTLEWeightScaleUser>();
    noRange->setUser_range_max_weight_kg(50);
    auto idWithoutLowByte = user(256, 70, 80);
    EXPECT_FALSE(f.connection->storeUserRecord(noRange));
    EXPECT_FALSE(f.connection->storeUserRecord(idWithoutLowByte));
    EXPECT_TRUE(f.app->calls.empty());
    EXPECT_TRUE(f.storeRequests().empty());
    EXPECT_EQ(f.service->userProfiles().size(), 1u);
    EXPECT_TRUE(f.service->userRecordsAwaitingId().empty());
}

TEST(WeightScaleConnection, ConditionalConnectAndTheAntProfile) {
    platform::ManualRuntime runtime;
    auto params = std::make_shared<VLConnectionParams>();
    params->setSensorType(VL_SENSORTYPE_WEIGHT_SCALE);
    const auto date = platform::WallTime(std::chrono::seconds(978307200 + 1000));
    EXPECT_FALSE(
        VLWeightScaleConnection::configureConditionalConnection(params, date));  // wildcard
    auto device = std::make_shared<VLDeviceParams>();
    device->setNetworkType(VL_NETWORKTYPE_BTLE);
    device->setDeviceUUIDString(std::string(kDeviceId));
    params->setDevice1(device);
    ASSERT_TRUE(VLWeightScaleConnection::configureConditionalConnection(params, date));
    EXPECT_EQ(params->conditionalComparisonType(), 5);
    EXPECT_EQ(params->conditionalData(), (std::vector<uint8_t>{0x00, 0x00, 0x03, 0xE8}));
    params->setSensorType(VL_SENSORTYPE_HEARTRATE);
    EXPECT_FALSE(VLWeightScaleConnection::configureConditionalConnection(params, date));
    EXPECT_FALSE(VLWeightScaleConnection::configureConditionalConnection(nullptr, date));

    VLWeightScaleConnection::registerProfile();
    auto transport = std::make_shared<FakeTransport>();
    auto connection = std::dynamic_pointer_cast<VLWeightScaleConnection>(
        VLSensorConnection::createConnectionWithParams(
            {VL_SENSORTYPE_WEIGHT_SCALE, VL_NETWORKTYPE_ANTPLUS, 0, transport}));
    ASSERT_TRUE(connection);
    EXPECT_FALSE(connection->requestAllHistory());  // no Bluetooth LE service on ANT+
    EXPECT_FALSE(connection->testConnection());
    VLANTWeightScaleData::UserProfile profile;
    profile.userProfileId = 9;
    EXPECT_FALSE(connection->setWeightScaleUserProfile(profile));
    auto ant = std::make_shared<FakeAntScale>();
    transport->device = ant;
    EXPECT_TRUE(connection->setWeightScaleUserProfile(profile));
    ASSERT_TRUE(ant->profile);
    EXPECT_EQ(ant->profile->userProfileId, 9);
}

TEST(WeightScaleScenario, HistoryFromASimulatedScaleThroughTheConnector) {
    TempHome home;  // the user defaults of the test
    VLWeightScaleConnection::registerProfile();
    auto world = sim::ble::World::create();
    auto spec = scale();
    spec.services[0].characteristics[0].notify =
        sim::ble::NotifyScript{2s, {{0x80, 0xD5, 0x02, 0x00, 0x00}}, {}};
    sim::ble::AnswerRule history;
    history.written = characteristicUuid(kControlPoint);
    history.prefix = {0x01, 0x01};
    history.respond = [](const Bytes&) {
        auto cp = characteristicUuid(kControlPoint);
        return std::vector<sim::ble::Reply>{
            {cp, {0x02, 0x00, 0x01, 0xE8, 0x03, 0x00, 0x00, 0xD5, 0x02, 0xE7, 0x00, 0x01}, 10ms},
            {cp, {0x02, 0x00, 0x01, 0xF0, 0x03, 0x00, 0x00, 0xD0, 0x02, 0xE6, 0x00, 0x01}, 20ms},
            {cp, {0x06, 0x00, 0x01, 0x01}, 30ms}};
    };
    spec.answers.push_back(history);
    world->addPeripheral(spec);
    Scenario s(world);
    auto connection = s.connect<VLWeightScaleConnection>(VL_SENSORTYPE_WEIGHT_SCALE);
    ASSERT_TRUE(connection);
    auto app = std::make_shared<App>();
    connection->setWsDelegate(app);
    s.runtime.advanceSeconds(10);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    auto data = connection->getWeightScaleData();
    ASSERT_TRUE(data);
    EXPECT_FLOAT_EQ(data->bodyWeight(), 72.5f);
    bool clockSet = false;
    for (const auto& w : world->writes())
        clockSet |= w.characteristic == characteristicUuid(kControlPoint) && w.value[0] == 0x04;
    EXPECT_TRUE(clockSet);

    ASSERT_TRUE(connection->requestAllHistory());
    s.runtime.advanceSeconds(1);
    ASSERT_EQ(app->calls, std::vector<std::string>{"history 2"});
    EXPECT_EQ(app->from[0], connection);
    EXPECT_GT(VLWeightScaleConnection::getLastSyncTime(), 0);
    connection->disconnect();
    s.runtime.advanceSeconds(1);
}

// Scales end the link seconds after a weighing: a user stored while the link is down is not
// reported added, nor taken among the scale's users, for nothing reached the scale. It waits,
// and on the next link the scale's users are asked for anew and the user is placed and written.
TEST(WeightScaleScenario, AUserStoredWhileTheLinkIsDownIsAddedOnTheNextLink) {
    TempHome home;  // the user defaults of the test
    VLWeightScaleConnection::registerProfile();
    auto world = sim::ble::World::create();
    auto spec = scale();
    sim::ble::AnswerRule users;
    users.written = characteristicUuid(kControlPoint);
    users.prefix = {0x0D, 0x01};
    users.respond = [](const Bytes&) {
        auto cp = characteristicUuid(kControlPoint);
        Bytes record{0x0F, 0x00, 0x01};
        auto bytes = VLVorlaWeightScaleControlPointCh::userRecordBytes(*user(1, 55, 65));
        record.insert(record.end(), bytes.begin(), bytes.end());
        return std::vector<sim::ble::Reply>{{cp, record, 10ms},
                                            {cp, {0x06, 0x00, 0x0D, 0x01}, 20ms}};
    };
    spec.answers.push_back(users);
    world->addPeripheral(spec);
    Scenario s(world);
    auto connection = s.connect<VLWeightScaleConnection>(VL_SENSORTYPE_WEIGHT_SCALE);
    ASSERT_TRUE(connection);
    auto app = std::make_shared<App>();
    connection->setWsDelegate(app);
    s.runtime.advanceSeconds(5);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    ASSERT_TRUE(connection->requestAllUserRecords());
    s.runtime.advanceSeconds(1);
    ASSERT_EQ(app->calls, std::vector<std::string>{"users 1"});
    auto stores = [&] {
        std::vector<Bytes> out;
        for (const auto& w : world->writes())
            if (w.characteristic == characteristicUuid(kControlPoint) && w.value[0] == 0x08)
                out.push_back(w.value);
        return out;
    };

    // The link drops, and the connect made again fails too: the scale is back 2 s later.
    world->setConnectRetryPause(2s);
    world->dropLink(kDeviceId);
    s.runtime.advance(20ms);
    world->dropLink(kDeviceId);
    s.runtime.advance(100ms);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_INTERRUPTED);
    app->calls.clear();
    EXPECT_TRUE(connection->storeUserRecord(user(0, 70, 80)));
    EXPECT_TRUE(app->calls.empty());
    EXPECT_TRUE(stores().empty());
    EXPECT_EQ(connection->weightScaleService()->userProfiles().size(), 1u);

    s.runtime.advanceSeconds(5);
    ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
    EXPECT_EQ(app->calls, std::vector<std::string>{"added 2"});
    ASSERT_EQ(stores().size(), 1u);
    EXPECT_EQ(stores()[0][2], 2);
    EXPECT_EQ(connection->weightScaleService()->userProfiles().size(), 2u);
    EXPECT_TRUE(connection->weightScaleService()->userRecordsAwaitingId().empty());
    connection->disconnect();
    s.runtime.advanceSeconds(1);
}

// A user still waiting when the connection ends for good never reached the scale: it ends once,
// reported rejected with no stored user to blame, and is not written on a later connection.
TEST(WeightScaleScenario, AUserStillWaitingWhenTheConnectionEndsIsRejected) {
    struct Case {
        const char* name;
        bool linkDown;  // else the scale has not answered the users request yet
    } cases[] = {{"stored while the link is down", true},
                 {"stored before the users answer", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;  // the user defaults of the test
        VLWeightScaleConnection::registerProfile();
        auto world = sim::ble::World::create();
        auto spec = scale();
        sim::ble::AnswerRule users;
        users.written = characteristicUuid(kControlPoint);
        users.prefix = {0x0D, 0x01};
        users.respond = [](const Bytes&) {
            auto cp = characteristicUuid(kControlPoint);
            return std::vector<sim::ble::Reply>{{cp, {0x06, 0x00, 0x0D, 0x06}, 200ms}};
        };
        spec.answers.push_back(users);
        world->addPeripheral(spec);
        Scenario s(world);
        auto connection = s.connect<VLWeightScaleConnection>(VL_SENSORTYPE_WEIGHT_SCALE);
        ASSERT_TRUE(connection);
        auto app = std::make_shared<App>();
        connection->setWsDelegate(app);
        s.runtime.advanceSeconds(5);
        ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        if (c.linkDown) {
            world->setConnectRetryPause(30s);
            world->dropLink(kDeviceId);
            s.runtime.advance(20ms);
            world->dropLink(kDeviceId);
            s.runtime.advance(100ms);
            ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_INTERRUPTED);
        }
        EXPECT_TRUE(connection->storeUserRecord(user(0, 70, 80)));
        connection->disconnect();
        s.runtime.advanceSeconds(40);
        EXPECT_EQ(app->calls, std::vector<std::string>{"rejected 70 for none"});
        for (const auto& w : world->writes())
            EXPECT_FALSE(w.characteristic == characteristicUuid(kControlPoint) &&
                         w.value.at(0) == 0x08)
                << "a store was written";
    }
}

// The link drops while the scale answers "all user records", after its first record: what was
// asked is asked anew on the next link and answered once, with the whole list, and a new user
// waiting for that list gets an id no user on the scale has.
TEST(WeightScaleScenario, AUsersAnswerCutByADropIsAskedAgainOnTheNextLink) {
    struct Case {
        const char* name;
        bool applicationAsks;      // else a new user waits for the users
        bool asksAgainDuringDrop;  // the application's user screen asks while the link is down
        std::vector<std::string> calls;
    } cases[] = {
        {"the application asked", true, false, {"users 2"}},
        {"the application asked, and again during the drop", true, true, {"users 2"}},
        {"a new user waits", false, false, {"added 3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;  // the user defaults of the test
        VLWeightScaleConnection::registerProfile();
        auto world = sim::ble::World::create();
        auto spec = scale();
        sim::ble::AnswerRule users;
        users.written = characteristicUuid(kControlPoint);
        users.prefix = {0x0D, 0x01};
        users.respond = [](const Bytes&) {
            auto cp = characteristicUuid(kControlPoint);
            auto record = [](const VLBTLEWeightScaleUser& u) {
                Bytes v{0x0F, 0x00, 0x01};
                auto bytes = VLVorlaWeightScaleControlPointCh::userRecordBytes(u);
                v.insert(v.end(), bytes.begin(), bytes.end());
                return v;
            };
            return std::vector<sim::ble::Reply>{{cp, record(*user(1, 55, 65)), 10ms},
                                                {cp, record(*user(2, 70, 80)), 300ms},
                                                {cp, {0x06, 0x00, 0x0D, 0x01}, 400ms}};
        };
        spec.answers.push_back(users);
        world->addPeripheral(spec);
        Scenario s(world);
        auto connection = s.connect<VLWeightScaleConnection>(VL_SENSORTYPE_WEIGHT_SCALE);
        ASSERT_TRUE(connection);
        auto app = std::make_shared<App>();
        connection->setWsDelegate(app);
        s.runtime.advanceSeconds(5);
        ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        if (c.applicationAsks)
            ASSERT_TRUE(connection->requestAllUserRecords());
        else
            ASSERT_TRUE(connection->storeUserRecord(user(0, 90, 99)));
        s.runtime.advance(100ms);
        world->setConnectRetryPause(2s);
        world->dropLink(kDeviceId);
        s.runtime.advance(20ms);
        world->dropLink(kDeviceId);
        s.runtime.advance(100ms);
        ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_INTERRUPTED);
        if (c.asksAgainDuringDrop)
            connection->requestAllUserRecords();
        s.runtime.advanceSeconds(10);
        ASSERT_EQ(connection->connectionStatus(), VL_SENSOR_CONNECTION_STATUS_CONNECTED);
        EXPECT_EQ(app->calls, c.calls);
        std::vector<int> stored;
        for (const auto& w : world->writes())
            if (w.characteristic == characteristicUuid(kControlPoint) && w.value[0] == 0x08)
                stored.push_back(w.value.at(2));
        EXPECT_EQ(stored, c.applicationAsks ? std::vector<int>{} : std::vector<int>{3});
        connection->disconnect();
        s.runtime.advanceSeconds(1);
    }
}
