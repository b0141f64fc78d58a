// The REST client against a local HTTP server on 127.0.0.1, on the manual clock.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "VLConnector/rest/VLPFClient.h"
#include "platform/http/testing/LocalHttpServer.h"
#include "platform/runtime/ManualRuntime.h"

namespace fs = std::filesystem;
using platform::http::testing::LocalHttpServer;
using platform::http::testing::ReceivedRequest;
using platform::http::testing::Reply;

namespace {

struct Scratch {
    fs::path dir;
    Scratch() {
        static int n = 0;
        dir = fs::temp_directory_path() /
              ("rest-tests-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
        fs::create_directories(dir);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

struct Events : VLPFClientListener {
    std::vector<std::string> seen;
    void clientDidAddObjectToQueue(VLPFClient&, const VLPFObject& o,
                                   const std::optional<VLError>& e) override {
        seen.push_back("queued " + o.className() + (e ? " error" : ""));
    }
    void clientDidRemoveObjectFromQueue(VLPFClient&, const VLPFObject& o) override {
        seen.push_back("removed " + o.className());
    }
    void clientDidPOSTObject(VLPFClient&, const VLPFObject& o,
                             const std::optional<platform::http::Response>& r,
                             const std::optional<VLError>& e) override {
        seen.push_back("posted " + o.className() + " " +
                       (r ? std::to_string(r->status) : std::string("none")) + (e ? " error" : ""));
    }
};

// A monitor the test reports reachability through.
struct TestReachability : VLPFReachability {
    std::function<void()> block;
    std::string host;
    bool started = false;
    void setReachableBlock(std::function<void()> b) override { block = std::move(b); }
    bool startNotifier() override { return started = true; }
};

struct ClientFixture {
    platform::ManualRuntime runtime;
    Scratch scratch;
    int status = 201;
    std::string body = R"({"objectId":"x"})";
    LocalHttpServer server{[this](const ReceivedRequest&) { return Reply{status, body}; }};
    std::shared_ptr<TestReachability> reachability = std::make_shared<TestReachability>();
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::shared_ptr<VLPFClient> client;

    explicit ClientFixture(std::optional<std::string> base = std::string()) {
        VLPFClient::Configuration c;
        c.baseURL =
            base && base->empty() ? "http://127.0.0.1:" + std::to_string(server.port()) : base;
        c.applicationSupportDirectory = scratch.dir.string();
        c.reachability = [this](const std::string& host) {
            reachability->host = host;
            return reachability;
        };
        client = VLPFClient::initWithApplicationID("app", "key", c);
        client->addListener(events);
    }
    std::vector<std::string> take() {
        auto out = events->seen;
        events->seen.clear();
        return out;
    }
};

}  // namespace

TEST(PFClient, PostCarriesTheHeadersAndAnyAnswerCountsAsDelivered) {
    ClientFixture f;
    f.status = 500;
    f.client->saveObjectEventually(VLPFObject::casioDevicesWithAddress("AA"));
    f.runtime.runUntilIdle();
    auto requests = f.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/1/classes/CasioDevices");
    EXPECT_EQ(requests[0].headers["x-parse-application-id"], "app");
    EXPECT_EQ(requests[0].headers["x-parse-rest-api-key"], "key");
    EXPECT_EQ(requests[0].headers["content-type"], "application/json");
    EXPECT_EQ(nlohmann::json::parse(requests[0].body)["mac_address"], "AA");
    EXPECT_EQ(f.take(), std::vector<std::string>{"posted CasioDevices 500"});
    EXPECT_EQ(f.client->queuedObjectCount(), 0);
    EXPECT_EQ(f.reachability->host, "127.0.0.1");
    EXPECT_TRUE(f.reachability->started);
}

TEST(PFClient, FailedPostIsQueuedAndUploadedWhenReachable) {
    ClientFixture f(std::string("http://127.0.0.1:1"));  // nothing listens there
    f.client->saveObjectEventually(VLPFObject::casioDevicesWithAddress("AA"));
    f.client->saveObjectEventually(VLPFObject::objectWithClassName("Other"));
    f.runtime.runUntilIdle();
    EXPECT_EQ(f.take(),
              (std::vector<std::string>{"posted CasioDevices none error", "posted Other none error",
                                        "queued CasioDevices", "queued Other"}));
    EXPECT_EQ(f.client->queuedObjectCount(), 2);  // files of every class directory
    int files = 0;
    f.client->enumerateQueuedObjectsUsingBlock(
        [&](const std::string& className, const std::string& path, bool& stop) {
            ++files;
            EXPECT_EQ(fs::path(path).parent_path().filename(), className);
            EXPECT_EQ(fs::path(path).extension(), ".json");
            EXPECT_EQ(fs::path(path).stem().string().size(), 36u);
            stop = true;
        });
    EXPECT_EQ(files, 1);  // the stop flag ends the whole enumeration
}

TEST(PFClient, UploadPassDeletesPostedFilesAndKeepsUnreadableOnes) {
    ClientFixture f;
    auto dir = fs::path(f.client->dataPathForClassName("SpindownResults"));
    std::ofstream(dir / "A.json") << R"({"k":1})";
    std::ofstream(dir / "B.json") << R"([1,2])";
    std::ofstream(dir / "C.json") << "not json";
    EXPECT_EQ(f.client->queuedObjectCount(), 3);

    f.reachability->block();  // the host became reachable
    f.runtime.runUntilIdle();
    EXPECT_EQ(f.client->queuedObjectCount(), 2);
    EXPECT_FALSE(fs::exists(dir / "A.json"));
    auto requests = f.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/1/classes/SpindownResults");
    EXPECT_EQ(requests[0].body, R"({"k":1})");
    EXPECT_EQ(f.take(),
              (std::vector<std::string>{"posted SpindownResults 201", "removed SpindownResults"}));
}

TEST(PFClient, WithoutABackendNothingIsContactedAndRecordsWait) {
    ClientFixture f(std::nullopt);
    f.client->saveObjectEventually(VLPFObject::casioDevicesWithAddress("AA"));
    f.runtime.runUntilIdle();
    EXPECT_TRUE(f.server.requests().empty());
    EXPECT_EQ(f.client->queuedObjectCount(), 1);
    EXPECT_EQ(f.client->reachability(), nullptr);
    f.client->checkQueueObjectsOnDiskAsync();
    f.runtime.runUntilIdle();
    EXPECT_EQ(f.client->queuedObjectCount(), 1);
}

TEST(PFClient, QueryAddressAndResults) {
    ClientFixture f;
    f.body = R"({"results":[{"serial_number":"123"}]})";
    std::vector<std::optional<nlohmann::json>> results;
    auto collect = [&](const std::optional<nlohmann::json>& r, const std::optional<VLError>& e) {
        EXPECT_FALSE(e);
        results.push_back(r);
    };
    f.client->executeQuery(VLPFQuery::queryWithClassName("Things"), collect);
    f.client->executeQuery(VLPFQuery::VELDRCalibrationQueryWhereSerialNumber("123"), collect);
    f.runtime.runUntilIdle();
    auto requests = f.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/1/classes/Things");
    EXPECT_EQ(requests[1].target,
              "/1/classes/VELDRCalibrations?where=%7B%22serial_number%22%3A%22123%22%7D");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ((*results[1])[0]["serial_number"], "123");

    f.body = "garbage";
    std::optional<VLError> error;
    f.client->executeQuery(
        VLPFQuery::queryWithClassName("Things"),
        [&](const std::optional<nlohmann::json>& r, const std::optional<VLError>& e) {
            EXPECT_FALSE(r);
            error = e;
        });
    f.runtime.runUntilIdle();
    EXPECT_TRUE(error);
}
