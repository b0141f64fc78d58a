// The REST client against a local HTTP server on 127.0.0.1, on the manual clock.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <set>

#include "VLConnector/core/VLAPIDebugLog.h"
#include "VLConnector/rest/VLPFClient.h"
#include "platform/http/testing/LocalHttpServer.h"
#include "platform/runtime/ManualRuntime.h"
#include "platform/task/testing/PipedProcess.h"
#include "platform/testing/ScratchFolder.h"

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

// A client of `server` that queues into `scratch`, as a program run that starts, or starts again.
std::shared_ptr<VLPFClient> clientOf(const LocalHttpServer& server, const Scratch& scratch,
                                     std::shared_ptr<TestReachability> reachability) {
    VLPFClient::Configuration c;
    c.baseURL = "http://127.0.0.1:" + std::to_string(server.port());
    c.applicationSupportDirectory = scratch.dir.string();
    c.reachability = [reachability](const std::string&) { return reachability; };
    return VLPFClient::initWithApplicationID("app", "key", c);
}

// Collects the library's log lines while it lives.
struct LogCapture : VLDebugLoggerDelegate {
    std::vector<std::string> lines;
    LogCapture() { VLDebugLogger::setDelegate(this); }
    ~LogCapture() override { VLDebugLogger::setDelegate(nullptr); }
    void logVLConnectorAsync(bool, int32_t, int32_t, int32_t, const char*, const char*, int32_t,
                             const std::any&, const std::string& message) override {
        lines.push_back(message);
    }
};

VLPFObject numbered(int n) {
    auto object = VLPFObject::objectWithClassName("Things");
    object.setNumber(n, "n");
    return object;
}

// The "n" of every record the server took, in the order it took them.
std::vector<int> numbersPosted(const LocalHttpServer& server) {
    std::vector<int> out;
    for (const auto& request : server.requests()) {
        auto json = nlohmann::json::parse(request.body, nullptr, false);
        if (json.is_object() && json.contains("n"))
            out.push_back(json["n"].get<int>());
    }
    return out;
}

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

TEST(PFClient, PostCarriesTheHeadersAndOnlyA2xxAnswerCountsAsDelivered) {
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
    // The backend did not store it: the record waits in the queue.
    EXPECT_EQ(f.take(),
              (std::vector<std::string>{"posted CasioDevices 500 error", "queued CasioDevices"}));
    EXPECT_EQ(f.client->queuedObjectCount(), 1);
    EXPECT_EQ(f.reachability->host, "127.0.0.1");
    EXPECT_TRUE(f.reachability->started);

    f.status = 201;
    f.client->saveObjectEventually(VLPFObject::casioDevicesWithAddress("BB"));
    f.runtime.runUntilIdle();
    EXPECT_EQ(f.take(), std::vector<std::string>{"posted CasioDevices 201"});
    EXPECT_EQ(f.client->queuedObjectCount(), 1);
}

TEST(PFClient, DirectPostReportsAnErrorStatusAsAFailure) {
    ClientFixture f;
    struct {
        int status;
        bool delivered;
    } cases[] = {{500, false}, {404, false}, {301, false}, {200, true}, {201, true}};
    for (const auto& c : cases) {
        f.status = c.status;
        VLError error{"none", 0, ""};
        auto response = f.client->POSTObject(VLPFObject::objectWithClassName("Things"), &error);
        ASSERT_TRUE(response) << c.status;  // an answer arrived
        EXPECT_EQ(response->status, c.status);
        if (c.delivered) {
            EXPECT_TRUE(error.text.empty()) << c.status;
        } else {
            EXPECT_EQ(error.domain, kVLRESTURLErrorDomain) << c.status;
            EXPECT_EQ(error.code, kVLRESTErrorBadServerResponse) << c.status;
            EXPECT_NE(error.text.find(std::to_string(c.status)), std::string::npos) << error.text;
        }
    }

    std::vector<std::string> completions;
    f.status = 503;
    f.client->POSTObject(
        VLPFObject::objectWithClassName("Things"),
        [&](const std::optional<platform::http::Response>& r, const std::optional<VLError>& e) {
            completions.push_back(std::to_string(r ? r->status : 0) + (e ? " error" : ""));
        });
    f.runtime.runUntilIdle();
    EXPECT_EQ(completions, std::vector<std::string>{"503 error"});
    EXPECT_EQ(f.client->queuedObjectCount(), 0);  // a direct save queues nothing
}

TEST(PFClient, RecordsRefusedByTheBackendSurviveARestartAndGoOutLater) {
    platform::ManualRuntime runtime;
    Scratch scratch;
    int status = 500;
    LocalHttpServer server{[&](const ReceivedRequest&) { return Reply{status, "{}"}; }};
    auto makeClient = [&](std::shared_ptr<TestReachability> reachability) {
        return clientOf(server, scratch, std::move(reachability));
    };

    auto firstReachability = std::make_shared<TestReachability>();
    auto first = makeClient(firstReachability);
    auto record = VLPFObject::spindownResultWithProductID(
        0x0101, "SN-7", "1.2.3", 3, std::chrono::system_clock::from_time_t(1709618828), 30.0, 0.77,
        10.0, 25.0, 200);
    first->saveObjectEventually(record);
    runtime.runUntilIdle();
    ASSERT_EQ(first->queuedObjectCount(), 1);
    // A pass while the backend still refuses keeps the file.
    firstReachability->block();
    runtime.runUntilIdle();
    EXPECT_EQ(first->queuedObjectCount(), 1);
    EXPECT_EQ(server.requests().size(), 2u);
    first.reset();  // the program ends

    status = 201;
    auto secondReachability = std::make_shared<TestReachability>();
    auto second = makeClient(secondReachability);
    EXPECT_EQ(second->queuedObjectCount(), 1);
    secondReachability->block();
    runtime.runUntilIdle();
    EXPECT_EQ(second->queuedObjectCount(), 0);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].target, "/1/classes/SpindownResults");
    EXPECT_EQ(nlohmann::json::parse(requests[2].body), record.data());
    // Nothing half-written is left behind in the queue folder.
    for (const auto& entry : fs::recursive_directory_iterator(scratch.dir))
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();
}

// Without a folder of its own the queue lives in the user's data folder; records an earlier
// version left waiting under ~/Library/Application Support move there and still go out, once.
TEST(PFClient, QueueLivesInTheDataFolderAndTakesOverAnEarlierOne) {
    platform::ManualRuntime runtime;
    platform::testing::ScratchHome home("rest-home");
    LocalHttpServer server{[](const ReceivedRequest&) { return Reply{201, "{}"}; }};
    const fs::path earlier = home.path() / "Library/Application Support/VLParse/app";
    const fs::path now = home.path() / ".local/share/sensorweave/VLParse/app";
    fs::create_directories(earlier / "SpindownResults");
    fs::create_directories(earlier / "CasioDevices");
    std::ofstream(earlier / "SpindownResults/A.json") << R"({"k":1})";
    std::ofstream(earlier / "CasioDevices/B.json") << R"({"k":2})";

    VLPFClient::Configuration c;
    c.baseURL = "http://127.0.0.1:" + std::to_string(server.port());
    auto reachability = std::make_shared<TestReachability>();
    c.reachability = [reachability](const std::string&) { return reachability; };
    auto client = VLPFClient::initWithApplicationID("app", "key", c);

    EXPECT_EQ(client->queuedObjectCount(), 2);
    EXPECT_TRUE(fs::exists(now / "SpindownResults/A.json"));
    EXPECT_TRUE(fs::exists(now / "CasioDevices/B.json"));
    EXPECT_FALSE(fs::exists(home.path() / "Library/Application Support/VLParse"));
    client->saveObjectEventually(VLPFObject::objectWithClassName("Other"));
    runtime.runUntilIdle();
    EXPECT_EQ(client->dataPathForClassName("Other"), (now / "Other").string());

    reachability->block();
    runtime.runUntilIdle();
    EXPECT_EQ(client->queuedObjectCount(), 0);
    std::multiset<std::string> bodies;
    for (const auto& request : server.requests())
        bodies.insert(request.body);
    EXPECT_EQ(bodies.count(R"({"k":1})"), 1u);
    EXPECT_EQ(bodies.count(R"({"k":2})"), 1u);
    EXPECT_EQ(bodies.size(), 3u);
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
            // "<20 digits of save order>-<UUID>"
            const std::string stem = fs::path(path).stem().string();
            EXPECT_EQ(stem.size(), 57u);
            EXPECT_EQ(stem.find_first_not_of("0123456789"), 20u) << stem;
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

    // A query that did not get its results reports an error, never an empty result.
    struct {
        int status;
        const char* body;
    } failures[] = {{200, "garbage"},
                    {500, R"({"results":[]})"},
                    {404, R"({"error":"no such class"})"},
                    {200, R"({"error":"x"})"},
                    {200, R"({"results":{}})"}};
    for (const auto& c : failures) {
        f.status = c.status;
        f.body = c.body;
        std::optional<VLError> error;
        bool called = false;
        f.client->executeQuery(
            VLPFQuery::queryWithClassName("Things"),
            [&](const std::optional<nlohmann::json>& r, const std::optional<VLError>& e) {
                called = true;
                EXPECT_FALSE(r) << c.body;
                error = e;
            });
        f.runtime.runUntilIdle();
        EXPECT_TRUE(called);
        EXPECT_TRUE(error) << c.status << " " << c.body;
    }
}

TEST(PFClient, QueryWithoutAnAnswerReportsTheTransportError) {
    ClientFixture f(std::string("http://127.0.0.1:1"));  // nothing listens there
    std::optional<VLError> error;
    f.client->executeQuery(
        VLPFQuery::queryWithClassName("Things"),
        [&](const std::optional<nlohmann::json>& r, const std::optional<VLError>& e) {
            EXPECT_FALSE(r);
            error = e;
        });
    f.runtime.runUntilIdle();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, kVLRESTURLErrorDomain);
}

// A backend that moves its records: a 301, 302 or 303 would make the HTTP library repeat the
// POST as a GET without its body, whose 2xx stores nothing; 307 and 308 repeat the POST itself.
TEST(PFClient, ARecordIsDeliveredOnlyByA2xxToThePostThatCarriedIt) {
    platform::ManualRuntime runtime;
    Scratch scratch;
    std::atomic<int> redirect = 0;  // 0: the backend stores the record where it was sent
    std::mutex storedMutex;
    std::map<int, int> stored;  // record number -> times stored
    LocalHttpServer server{[&](const ReceivedRequest& r) {
        bool moved = r.target.rfind("/moved/", 0) == 0;
        if (r.method != "POST")
            return Reply{200, R"({"results":[]})"};
        if (!moved && redirect != 0)
            return Reply{redirect.load(), "", {{"Location", "/moved" + r.target}}};
        auto json = nlohmann::json::parse(r.body, nullptr, false);
        if (json.is_discarded() || !json.contains("n"))
            return Reply{400, "{}"};
        std::lock_guard<std::mutex> lock(storedMutex);
        ++stored[json["n"].get<int>()];
        return Reply{201, R"({"objectId":"x"})"};
    }};
    auto makeClient = [&](std::shared_ptr<TestReachability> reachability) {
        return clientOf(server, scratch, std::move(reachability));
    };
    auto storedCounts = [&] {
        std::lock_guard<std::mutex> lock(storedMutex);
        return stored;
    };
    auto record = [](int n) {
        auto object = VLPFObject::objectWithClassName("Things");
        object.setNumber(n, "n");
        return object;
    };

    auto firstReachability = std::make_shared<TestReachability>();
    auto first = makeClient(firstReachability);
    const int redirects[] = {301, 302, 303, 307, 308};
    for (int n = 0; n < 5; ++n) {
        redirect = redirects[n];
        first->saveObjectEventually(record(n));
        runtime.runUntilIdle();
    }
    // 307 and 308 carried the records to their new place; the others wait in the queue.
    EXPECT_EQ(storedCounts(), (std::map<int, int>{{3, 1}, {4, 1}}));
    EXPECT_EQ(first->queuedObjectCount(), 3);

    // A direct POST reports what its own answer says.
    for (int status : redirects) {
        redirect = status;
        VLError error{"none", 0, ""};
        auto response = first->POSTObject(record(10 + status), &error);
        ASSERT_TRUE(response) << status;
        bool followed = status == 307 || status == 308;
        EXPECT_EQ(response->status, followed ? 201 : status);
        EXPECT_EQ(error.code, followed ? 0 : kVLRESTErrorBadServerResponse) << status;
    }
    EXPECT_EQ(storedCounts(), (std::map<int, int>{{3, 1}, {4, 1}, {317, 1}, {318, 1}}));

    // An upload pass while the backend still redirects keeps every file.
    redirect = 302;
    firstReachability->block();
    runtime.runUntilIdle();
    EXPECT_EQ(first->queuedObjectCount(), 3);
    first.reset();  // the program ends

    redirect = 0;
    auto secondReachability = std::make_shared<TestReachability>();
    auto second = makeClient(secondReachability);
    secondReachability->block();
    runtime.runUntilIdle();
    EXPECT_EQ(second->queuedObjectCount(), 0);
    EXPECT_EQ(storedCounts(),
              (std::map<int, int>{{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {317, 1}, {318, 1}}));
}

// Eight records saved while the backend refused them go out in the order they were saved, after
// the files an earlier version left under random names (oldest first); the order holds across
// a restart whose clock starts where the last one's did.
TEST(PFClient, QueuedRecordsGoOutInTheOrderTheyWereSaved) {
    Scratch scratch;
    std::atomic<int> status = 500;
    LocalHttpServer server{[&](const ReceivedRequest&) { return Reply{status.load(), "{}"}; }};
    {
        platform::ManualRuntime runtime;
        auto client = clientOf(server, scratch, std::make_shared<TestReachability>());
        // Left by an earlier version: random names, the second one written first.
        const fs::path dir = client->dataPathForClassName("Things");
        std::ofstream(dir / "F0E1D2C3-0000-4000-8000-000000000000.json") << R"({"n":-1})";
        std::ofstream(dir / "0A1B2C3D-0000-4000-8000-000000000000.json") << R"({"n":-2})";
        fs::last_write_time(dir / "0A1B2C3D-0000-4000-8000-000000000000.json",
                            fs::file_time_type::clock::now() - std::chrono::hours(2));
        fs::last_write_time(dir / "F0E1D2C3-0000-4000-8000-000000000000.json",
                            fs::file_time_type::clock::now() - std::chrono::hours(1));
        for (int n = 1; n <= 4; ++n)
            client->saveObjectEventually(numbered(n));
        runtime.runUntilIdle();
        EXPECT_EQ(client->queuedObjectCount(), 6);
    }
    platform::ManualRuntime runtime;  // a new run, its clock back at the same start
    auto reachability = std::make_shared<TestReachability>();
    auto client = clientOf(server, scratch, reachability);
    for (int n = 5; n <= 8; ++n) {
        client->saveObjectEventually(numbered(n));
        runtime.runUntilIdle();
    }
    ASSERT_EQ(client->queuedObjectCount(), 10);
    std::vector<std::string> classes;
    client->enumerateQueuedObjectsUsingBlock([&](const std::string& className, const std::string&,
                                                 bool&) { classes.push_back(className); });
    EXPECT_EQ(classes, std::vector<std::string>(10, "Things"));

    status = 201;
    const size_t before = server.requests().size();
    reachability->block();
    runtime.runUntilIdle();
    EXPECT_EQ(client->queuedObjectCount(), 0);
    auto posted = numbersPosted(server);
    EXPECT_EQ(std::vector<int>(posted.begin() + static_cast<long>(before), posted.end()),
              (std::vector<int>{-2, -1, 1, 2, 3, 4, 5, 6, 7, 8}));
}

// The queue folder cannot be written (here a file stands where the class folder belongs): a
// record whose POST failed stays in memory, its POST and its write are tried again on the
// scheduler until one of them succeeds, and the failure is logged once.
TEST(PFClient, ARecordThatCannotBeQueuedIsKeptAndTriedAgainUntilSentOrStored) {
    enum class Recovery { FolderWritable, BackendTakes, BackendReachable };
    for (Recovery recovery :
         {Recovery::FolderWritable, Recovery::BackendTakes, Recovery::BackendReachable}) {
        SCOPED_TRACE(static_cast<int>(recovery));
        LogCapture log;
        ClientFixture f;
        f.status = 500;
        const fs::path blocker = fs::path(f.client->dataPath()) / "Things";
        fs::create_directories(blocker.parent_path());
        std::ofstream(blocker) << "not a folder";

        f.client->saveObjectEventually(numbered(1));
        f.client->saveObjectEventually(numbered(2));
        f.runtime.runUntilIdle();
        EXPECT_EQ(f.take(),
                  (std::vector<std::string>{"posted Things 500 error", "posted Things 500 error",
                                            "queued Things error", "queued Things error"}));
        EXPECT_EQ(f.client->unstoredObjectCount(), 2u);
        EXPECT_EQ(f.client->queuedObjectCount(), 0);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find("kept in memory"), std::string::npos) << log.lines[0];

        // The next try, 30 s later, meets the same trouble: both POSTs again, nothing more said.
        f.runtime.advance(std::chrono::seconds(30));
        EXPECT_EQ(f.take(),
                  (std::vector<std::string>{"posted Things 500 error", "posted Things 500 error"}));
        EXPECT_EQ(f.client->unstoredObjectCount(), 2u);
        EXPECT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(numbersPosted(f.server), (std::vector<int>{1, 2, 1, 2}));

        switch (recovery) {
            case Recovery::FolderWritable:
                fs::remove(blocker);
                f.runtime.advance(std::chrono::seconds(59));
                EXPECT_EQ(f.client->unstoredObjectCount(), 2u);  // the wait doubled
                f.runtime.advance(std::chrono::seconds(1));
                EXPECT_EQ(f.client->queuedObjectCount(), 2);
                EXPECT_EQ(f.take(),
                          (std::vector<std::string>{"posted Things 500 error", "queued Things",
                                                    "posted Things 500 error", "queued Things"}));
                break;
            case Recovery::BackendTakes:
                f.status = 201;
                f.runtime.advance(std::chrono::seconds(60));
                EXPECT_EQ(f.client->queuedObjectCount(), 0);
                EXPECT_EQ(f.take(),
                          (std::vector<std::string>{"posted Things 201", "posted Things 201"}));
                break;
            case Recovery::BackendReachable:
                // A reachability report tries at once.
                f.status = 201;
                f.reachability->block();
                f.runtime.runUntilIdle();
                break;
        }
        EXPECT_EQ(f.client->unstoredObjectCount(), 0u);
        EXPECT_EQ(numbersPosted(f.server).size(), 6u);
        // Nothing more is tried once all is sent or stored.
        const size_t requests = f.server.requests().size();
        f.runtime.advance(std::chrono::hours(1));
        EXPECT_EQ(f.server.requests().size(), requests);
        EXPECT_EQ(log.lines.size(), 1u);
    }
}

// Many records and an unreachable backend: each try makes one POST, not one per record (each
// would wait for the same failure), writes them all once the folder takes them, in save order,
// and a new failure later is logged again.
TEST(PFClient, ManyUnstoredRecordsAreTriedTogetherAndStoredInOrder) {
    LogCapture log;
    ClientFixture f(std::string("http://127.0.0.1:1"));  // nothing listens there
    const fs::path blocker = fs::path(f.client->dataPath()) / "Things";
    fs::create_directories(blocker.parent_path());
    std::ofstream(blocker) << "not a folder";
    constexpr int kRecords = 100;
    for (int n = 0; n < kRecords; ++n)
        f.client->saveObjectEventually(numbered(n));
    f.runtime.runUntilIdle();
    EXPECT_EQ(f.client->unstoredObjectCount(), static_cast<size_t>(kRecords));
    f.take();

    f.runtime.advance(std::chrono::seconds(30));
    EXPECT_EQ(f.take(), std::vector<std::string>{"posted Things none error"});
    fs::remove(blocker);
    f.runtime.advance(std::chrono::seconds(60));
    EXPECT_EQ(f.client->unstoredObjectCount(), 0u);
    ASSERT_EQ(f.client->queuedObjectCount(), kRecords);
    std::vector<int> stored;
    f.client->enumerateQueuedObjectsUsingBlock(
        [&](const std::string&, const std::string& path, bool&) {
            std::ifstream in(path);
            stored.push_back(nlohmann::json::parse(in)["n"].get<int>());
        });
    std::vector<int> expected(kRecords);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(log.lines.size(), 1u);

    fs::remove_all(blocker);
    std::ofstream(blocker) << "not a folder";
    f.client->saveObjectEventually(numbered(kRecords));
    f.runtime.runUntilIdle();
    EXPECT_EQ(log.lines.size(), 2u);
}

// A saved record is in its queue file before its POST goes out and leaves it only once the
// backend has stored it; an upload pass meanwhile leaves that file to the POST on its way.
TEST(PFClient, ASavedRecordIsQueuedWhileItsPostIsOnItsWayAndSentOnce) {
    for (int status : {201, 500}) {
        SCOPED_TRACE(status);
        platform::ManualRuntime runtime;
        Scratch scratch;
        std::mutex clientMutex;  // the server's thread takes the client the test makes
        std::shared_ptr<VLPFClient> client;
        std::atomic<int64_t> queuedDuringPost = -1;
        std::atomic<bool> first = true;
        LocalHttpServer server{[&](const ReceivedRequest&) {
            if (!first.exchange(false))
                return Reply{201, "{}"};
            std::shared_ptr<VLPFClient> sender;
            {
                std::lock_guard<std::mutex> lock(clientMutex);
                sender = client;
            }
            // Still on its way: the file is there, and a pass now sends nothing.
            queuedDuringPost = sender->queuedObjectCount();
            if (queuedDuringPost == 1)
                sender->uploadQueuedObjectsOnDisk();
            return Reply{status, "{}"};
        }};
        auto reachability = std::make_shared<TestReachability>();
        {
            std::lock_guard<std::mutex> lock(clientMutex);
            client = clientOf(server, scratch, reachability);
        }
        auto events = std::make_shared<Events>();
        client->addListener(events);
        client->saveObjectEventually(numbered(7));
        runtime.runUntilIdle();
        EXPECT_EQ(queuedDuringPost, 1);
        EXPECT_EQ(server.requests().size(), 1u);
        if (status == 201) {
            EXPECT_EQ(client->queuedObjectCount(), 0);
            EXPECT_EQ(events->seen, std::vector<std::string>{"posted Things 201"});
        } else {
            EXPECT_EQ(client->queuedObjectCount(), 1);
            EXPECT_EQ(events->seen,
                      (std::vector<std::string>{"posted Things 500 error", "queued Things"}));
            reachability->block();
            runtime.runUntilIdle();
            EXPECT_EQ(client->queuedObjectCount(), 0);
            EXPECT_EQ(numbersPosted(server), (std::vector<int>{7, 7}));
        }
        std::lock_guard<std::mutex> lock(clientMutex);
        client.reset();
    }
}

// Two clients over one queue folder, in one program or in two: a record another client is
// sending (its save's own POST) is left to it by this client's upload pass, not sent twice.
TEST(PFClient, AQueueFileOnItsWayIsLeftToItsSenderByEveryOtherClient) {
    for (const bool otherProgram : {false, true}) {
        SCOPED_TRACE(otherProgram ? "another program" : "another client");
        platform::ManualRuntime runtime;
        Scratch scratch;
        LocalHttpServer second{[](const ReceivedRequest&) { return Reply{201, "{}"}; }};
        auto passer = clientOf(second, scratch, std::make_shared<TestReachability>());
        std::mutex mutex;
        std::condition_variable changed;
        bool passed = false;
        int64_t queuedDuringPost = -1;
        // While the sender waits for its answer, the other client makes its pass.
        LocalHttpServer first{[&](const ReceivedRequest&) {
            const int64_t queued = passer->queuedObjectCount();
            passer->uploadQueuedObjectsOnDisk();
            std::lock_guard<std::mutex> lock(mutex);
            queuedDuringPost = queued;
            passed = true;
            changed.notify_all();
            return Reply{201, "{}"};
        }};
        if (otherProgram) {
            platform::task::testing::PipedProcess run(
                REST_SAVE_CHILD, {.arguments = {"http://127.0.0.1:" + std::to_string(first.port()),
                                                scratch.dir.string(), "42"}});
            ASSERT_TRUE(run.waitForLine("saved"));
            {
                std::unique_lock<std::mutex> lock(mutex);
                ASSERT_TRUE(
                    changed.wait_for(lock, std::chrono::seconds(60), [&] { return passed; }));
            }
            // Ended as the other tests end it: what it does after its POST is not looked at.
            ASSERT_EQ(::kill(run.pid(), SIGKILL), 0);
            run.finish();
        } else {
            auto sender = clientOf(first, scratch, std::make_shared<TestReachability>());
            sender->saveObjectEventually(numbered(42));
            runtime.runUntilIdle();
            EXPECT_EQ(sender->queuedObjectCount(), 0);
        }
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(queuedDuringPost, 1);
        EXPECT_EQ(numbersPosted(first), std::vector<int>{42});
        EXPECT_EQ(numbersPosted(second), std::vector<int>{});
    }
}

// A run killed while the backend holds the POST of a record it saved: the next run finds the
// record in the queue and sends it.
TEST(PFClient, ARecordSavedByARunKilledDuringItsPostIsSentByTheNextRun) {
    Scratch scratch;
    std::mutex mutex;
    std::condition_variable changed;
    bool postArrived = false;
    bool released = false;
    LocalHttpServer server{[&](const ReceivedRequest&) {
        std::unique_lock<std::mutex> lock(mutex);
        if (!postArrived) {
            // The first POST is held until its program is gone.
            postArrived = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
        }
        return Reply{201, "{}"};
    }};
    // The held POST is let go however the test ends, before the server goes.
    auto release = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        changed.notify_all();
    };
    struct Releaser {
        std::function<void()> release;
        ~Releaser() { release(); }
    } releaser{release};
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    {
        platform::task::testing::PipedProcess run(
            REST_SAVE_CHILD, {.arguments = {base, scratch.dir.string(), "42"}});
        ASSERT_TRUE(run.waitForLine("saved"));
        {
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(
                changed.wait_for(lock, std::chrono::seconds(60), [&] { return postArrived; }));
        }
        ASSERT_EQ(::kill(run.pid(), SIGKILL), 0);
        EXPECT_EQ(run.finish(), 128 + SIGKILL);
    }
    release();

    platform::ManualRuntime runtime;
    auto reachability = std::make_shared<TestReachability>();
    auto client = clientOf(server, scratch, reachability);
    ASSERT_EQ(client->queuedObjectCount(), 1);
    reachability->block();
    runtime.runUntilIdle();
    EXPECT_EQ(client->queuedObjectCount(), 0);
    EXPECT_EQ(numbersPosted(server), (std::vector<int>{42, 42}));
}

// A write that a killed run left unfinished ("<file>.json.tmp") goes when the next client is
// made; a write whose writer still holds it, and the queued records, stay.
TEST(PFClient, UnfinishedWritesOfAKilledRunAreClearedAtStart) {
    platform::ManualRuntime runtime;
    Scratch scratch;
    LocalHttpServer server{[](const ReceivedRequest&) { return Reply{201, "{}"}; }};
    const fs::path dir = scratch.dir / "VLParse" / "app" / "Things";
    fs::create_directories(dir);
    const fs::path left = dir / "00000000000000000001-A.json.tmp";
    const fs::path writing = dir / "00000000000000000002-B.json.tmp";
    const fs::path queued = dir / "00000000000000000003-C.json";
    std::ofstream(left) << R"({"n":)";
    std::ofstream(writing) << R"({"n":)";
    std::ofstream(queued) << R"({"n":3})";
    int writer = ::open(writing.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);

    auto client = clientOf(server, scratch, std::make_shared<TestReachability>());
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(writing));
    EXPECT_TRUE(fs::exists(queued));
    EXPECT_EQ(client->queuedObjectCount(), 1);

    ::close(writer);
    client->clearUnfinishedWrites();
    EXPECT_FALSE(fs::exists(writing));
    EXPECT_TRUE(fs::exists(queued));
}

// Answers are read within the transport's bound: an endless one ends there. A query that gets
// one fails; a POST's 2xx still says the record was stored, its other statuses do not.
TEST(PFClient, AnswersPastTheBoundEndThereAndOnlyA2xxDelivers) {
    platform::ManualRuntime runtime;
    Scratch scratch;
    std::atomic<int> status = 201;
    LocalHttpServer endless{[&](const ReceivedRequest&) {
        Reply reply{status.load(), ""};
        reply.sendContentLength = false;
        reply.stream = [](platform::http::testing::BodyStream& s) {
            const std::string chunk(64 * 1024, '[');
            while (s.send(chunk)) {
            }
        };
        return reply;
    }};
    auto client = clientOf(endless, scratch, std::make_shared<TestReachability>());

    std::optional<VLError> queryError;
    client->executeQuery(
        VLPFQuery::queryWithClassName("Things"),
        [&](const std::optional<nlohmann::json>& r, const std::optional<VLError>& e) {
            EXPECT_FALSE(r);
            queryError = e;
        });
    runtime.runUntilIdle();
    ASSERT_TRUE(queryError);
    EXPECT_EQ(queryError->code, -1103);
    EXPECT_NE(queryError->text.find("bytes allowed"), std::string::npos) << queryError->text;

    for (int s : {201, 500}) {
        status = s;
        VLError error{"none", 0, ""};
        auto response = client->POSTObject(numbered(s), &error);
        ASSERT_TRUE(response) << s << " " << error.text;
        EXPECT_EQ(response->status, s);
        EXPECT_TRUE(response->tooLarge);
        EXPECT_LE(response->body.size(),
                  static_cast<size_t>(platform::http::Request::kDefaultMaxBodyBytes));
        EXPECT_EQ(error.code, s == 201 ? 0 : kVLRESTErrorBadServerResponse) << error.text;
        client->saveObjectEventually(numbered(s));
        runtime.runUntilIdle();
        EXPECT_EQ(client->queuedObjectCount(), s == 201 ? 0 : 1);
    }
}
