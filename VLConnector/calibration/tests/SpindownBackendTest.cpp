// A finished spindown reaches the REST backend through the shared client, as it does for an
// application that sets no record sink of its own: here the backend is a local HTTP server on
// 127.0.0.1 and the queue lives in a scratch folder.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FakeTrainer.h"
#include "VLConnector/calibration/VLBikeTrainerSpindownCalibrator.h"
#include "VLConnector/rest/VLPFClient.h"
#include "platform/http/testing/LocalHttpServer.h"
#include "platform/runtime/ManualRuntime.h"
#include "platform/testing/ScratchFolder.h"

using platform::http::testing::LocalHttpServer;
using platform::http::testing::ReceivedRequest;
using platform::http::testing::Reply;

namespace {

struct TestReachability : VLPFReachability {
    std::function<void()> block;
    void setReachableBlock(std::function<void()> b) override { block = std::move(b); }
    bool startNotifier() override { return true; }
};

// The shared client is made once per process: so is its backend.
struct Backend {
    platform::testing::ScratchFolder folder{"spindown-backend"};
    std::atomic<int> status{201};
    LocalHttpServer server{[this](const ReceivedRequest&) { return Reply{status.load(), "{}"}; }};

    VLPFClient::Configuration configuration() const {
        VLPFClient::Configuration c;
        c.baseURL = "http://127.0.0.1:" + std::to_string(server.port());
        c.applicationSupportDirectory = folder.path().string();
        c.reachability = [](const std::string&) { return std::make_shared<TestReachability>(); };
        return c;
    }
    Backend() { VLPFClient::setSharedConfiguration(configuration()); }

    // The records posted since request number `from`.
    std::vector<nlohmann::json> recordsSince(size_t from) const {
        std::vector<nlohmann::json> out;
        auto requests = server.requests();
        for (size_t i = from; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].target, "/1/classes/SpindownResults");
            out.push_back(nlohmann::json::parse(requests[i].body));
        }
        return out;
    }
};

Backend& backend() {
    static Backend b;
    return b;
}

class SpindownBackend : public ::testing::Test {
  protected:
    void SetUp() override {
        backend().status = 201;
        before = backend().server.requests().size();
        calibrator = VLBikeTrainerSpindownCalibrator::initWithBikePowerConnection(trainer);
    }
    // A system-drag spindown, then a brake-strength spindown whose factor the trainer takes.
    void runBothCalibrations() {
        ASSERT_TRUE(calibrator->startSystemDragSpindown());
        trainer->startAnswer(0);
        trainer->result(12.5f, 24.0f, 1234);
        ASSERT_EQ(calibrator->state(), 5);
        ASSERT_TRUE(calibrator->startBrakeStrengthSpindownWithWarmup(0, true, true, false));
        trainer->startAnswer(0);
        trainer->result(20, 22, 100);
        trainer->startAnswer(0);
        trainer->result(10, 25, 200);
        trainer->factorAnswer(0, 0.767f, 0);
        ASSERT_EQ(calibrator->state(), 5);
        runtime.runUntilIdle();
    }
    platform::ManualRuntime runtime;
    std::shared_ptr<FakeTrainer> trainer = std::make_shared<FakeTrainer>();
    std::shared_ptr<VLBikeTrainerSpindownCalibrator> calibrator;
    size_t before = 0;
};

}  // namespace

TEST_F(SpindownBackend, FinishedCalibrationsArePostedThroughTheSharedClient) {
    runBothCalibrations();
    auto records = backend().recordsSince(before);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]["product_id"], 0x0101);
    EXPECT_EQ(records[0]["serial_number"], "SN-1");
    EXPECT_EQ(records[0]["firmware_version"], "1.2.3");
    EXPECT_EQ(records[0]["hardware_version"], 3);
    EXPECT_EQ(records[0]["brake_on_percent"], 0.0);
    EXPECT_EQ(records[0]["spindown_time"], 12.5);
    EXPECT_EQ(records[0]["offset"], 1234);
    EXPECT_FALSE(records[0].contains("timestamp"));  // only a brake-strength run has a start
    EXPECT_EQ(records[1]["brake_on_percent"], 0.0);
    EXPECT_EQ(records[1]["spindown_time"], 20.0);
    EXPECT_EQ(records[2]["brake_on_percent"], 30.0);
    EXPECT_EQ(records[2]["spindown_time"], 10.0);
    EXPECT_EQ(records[2]["offset"], 200);
    EXPECT_EQ(records[2]["timestamp"]["__type"], "Date");
    for (const auto& r : {records[1], records[2]})
        EXPECT_NEAR(r["brake_strength"].get<double>(), 0.767, 1e-6);
    EXPECT_EQ(VLPFClient::sharedClient()->queuedObjectCount(), 0);
}

TEST_F(SpindownBackend, RecordsTheBackendRefusedGoOutAfterARestart) {
    backend().status = 503;
    runBothCalibrations();
    auto shared = VLPFClient::sharedClient();
    EXPECT_EQ(backend().recordsSince(before).size(), 3u);
    ASSERT_EQ(shared->queuedObjectCount(), 3);

    // The next run of the program: a new client over the same queue.
    backend().status = 201;
    before = backend().server.requests().size();
    auto reachability = std::make_shared<TestReachability>();
    auto configuration = backend().configuration();
    configuration.reachability = [reachability](const std::string&) { return reachability; };
    auto restarted = VLPFClient::initWithApplicationID(VLPFClient::kApplicationID,
                                                       VLPFClient::kRESTAPIKey, configuration);
    ASSERT_TRUE(reachability->block);
    reachability->block();
    runtime.runUntilIdle();
    auto records = backend().recordsSince(before);
    ASSERT_EQ(records.size(), 3u);
    std::multiset<double> times;
    for (const auto& r : records)
        times.insert(r["spindown_time"].get<double>());
    EXPECT_EQ(times, (std::multiset<double>{10.0, 12.5, 20.0}));
    EXPECT_EQ(restarted->queuedObjectCount(), 0);
    EXPECT_EQ(shared->queuedObjectCount(), 0);
}

// A sink of the application's own takes the records instead.
TEST_F(SpindownBackend, AnApplicationsOwnSinkTakesTheRecords) {
    std::vector<VLSpindownResultRecord> mine;
    calibrator->setResultRecordSink([&](const VLSpindownResultRecord& r) { mine.push_back(r); });
    runBothCalibrations();
    EXPECT_EQ(mine.size(), 3u);
    EXPECT_TRUE(backend().recordsSince(before).empty());
}
