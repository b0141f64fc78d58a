// The firmware-version check of a connection against a local update server on 127.0.0.1.

#include <gtest/gtest.h>

#include "VLConnector/btle/transport/VLBTLEDevice.h"
#include "VLConnector/btle/transport/VLBTLEServiceProcessorRegistry.h"
#include "VLConnector/connections/VLSensorConnection.h"
#include "VLConnector/firmware/VLFirmwareVersionCheck.h"
#include "VLConnector/firmware/tests/FirmwareFixture.h"
#include "platform/http/testing/LocalHttpServer.h"
#include "platform/runtime/ManualRuntime.h"

using platform::http::testing::LocalHttpServer;
using platform::http::testing::ReceivedRequest;
using platform::http::testing::Reply;

namespace {

struct CheckFixture {
    platform::ManualRuntime runtime;
    int status = 200;
    std::string body = "[]";
    LocalHttpServer server{[this](const ReceivedRequest&) { return Reply{status, body}; }};
    std::shared_ptr<VLSensorConnection> connection =
        std::make_shared<VLSensorConnection>(VL_SENSORTYPE_HEARTRATE);
    std::shared_ptr<VLFirmwareVersionCheck> check =
        VLFirmwareVersionCheck::forConnection(connection);
    std::vector<std::string> reports;

    CheckFixture() {
        VLFirmwareCheckEnvironment env;
        env.serverBaseURL = [this] { return std::optional<std::string>(server.url("/fw")); };
        env.bundleIdentifier = [] { return std::string("com.example.trainer"); };
        env.didCompleteChecking = [this](const std::shared_ptr<VLSensorConnection>&,
                                         const std::optional<VLError>& e) {
            reports.push_back(std::string("complete") + (e ? " " + std::to_string(e->code) : ""));
        };
        env.hasFirmwareUpdateAvailable = [this](const std::shared_ptr<VLSensorConnection>&,
                                                bool required, const std::string& url) {
            reports.push_back(std::string("update") + (required ? " required " : " ") + url);
        };
        VLFirmwareVersionCheck::setEnvironment(env);
    }
    ~CheckFixture() { VLFirmwareVersionCheck::setEnvironment({}); }

    void run(const char* name, const char* version, bool legacy = false,
             const char* deviceInfo = "1234070356780102") {
        VLVBFirmwareUpdateInfo info;
        info.deviceName = name;
        info.currentVersion = version;
        info.isLegacy = legacy;
        if (!legacy)
            info.deviceInfo = deviceInfo;
        check->checkAvailableFirmwareVersionWithUpdateInfo(info);
        runtime.runUntilIdle();
    }
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests())
            out.push_back(r.target);
        return out;
    }
};

}  // namespace

TEST(FirmwareCheck, DirectoryNames) {
    struct {
        const char* name;
        std::optional<std::string> directory;
    } cases[] = {{"GLANX+ 42", "GLANXPlus"}, {"GLANX 42", "GLANX"},     {"VELDR 5E6F", "VELDR"},
                 {"MY STAGES", "stages"},    {"Tarn Mote", "TarnMote"}, {"echo fit", "Echo"},
                 {"BOISE", "Boise"},         {"Strap", std::nullopt},   {"glanx", std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(VLFirmwareVersionCheck::getDeviceDirectoryNameFromDeviceName(c.name), c.directory)
            << c.name;
}

TEST(FirmwareCheck, WhenTheCheckCannotRun) {
    CheckFixture f;
    f.run("Strap", "1.2.3", true);  // legacy without a directory
    EXPECT_EQ(f.check->firmwareCheckStatus(), VLFirmwareCheckStatusNotPossible);
    f.run("GLANX 1", "0.0.0");
    EXPECT_EQ(f.check->firmwareCheckStatus(), VLFirmwareCheckStatusNotPossible);
    f.check->setInternalDisableFirmwareUpdateChecking(true);
    f.run("GLANX 1", "1.2.3");
    EXPECT_EQ(f.check->firmwareCheckStatus(), VLFirmwareCheckStatusNotPossible);
    EXPECT_TRUE(f.server.requests().empty());
    EXPECT_TRUE(f.reports.empty());

    // Without a configured server nothing is asked.
    VLFirmwareVersionCheck::setEnvironment({});
    f.check->setInternalDisableFirmwareUpdateChecking(false);
    f.run("GLANX 1", "1.2.3");
    EXPECT_EQ(f.check->firmwareCheckStatus(), VLFirmwareCheckStatusNotPossible);
    EXPECT_TRUE(f.server.requests().empty());
}

TEST(FirmwareCheck, HighestVersionIsChosenWithoutACurrentFlag) {
    CheckFixture f;
    f.body = R"([{"firmware_version":"1.2.3"},{"firmware_version":"1.10.0",
                 "utility_app_itunes_browser_url":"https://example.invalid/u"},
                 {"firmware_version":"1.9.9"}])";
    f.run("Strap", "1.2.3");  // no directory, but not legacy: asked by device info
    EXPECT_EQ(f.targets(),
              std::vector<std::string>{"/fw/firmware.php?legacy=0&device_info=1234070356780102"});
    EXPECT_EQ(f.check->availableFirmwareVersionString(), "1.10.0");
    EXPECT_TRUE(f.check->availableFirmwareVersionDescriptor()->currentVersion);
    EXPECT_EQ(f.check->currentFirmwareVersionString(), "1.2.3");
    EXPECT_EQ(f.check->firmwareCheckStatus(), VLFirmwareCheckStatusUpdateAvailable);
    EXPECT_EQ(f.reports,
              (std::vector<std::string>{"update https://example.invalid/u", "complete"}));

    // A version is known now: a later check asks nothing and decides again from the list.
    f.reports.clear();
    f.run("Strap", "1.2.3");
    EXPECT_EQ(f.server.requests().size(), 1u);
    EXPECT_EQ(f.check->firmwareCheckStatus(), VLFirmwareCheckStatusUpdateAvailable);
    EXPECT_EQ(f.reports, std::vector<std::string>{"update https://example.invalid/u"});
    // The device has been updated meanwhile: no update any more.
    f.reports.clear();
    f.run("Strap", "1.10.0");
    EXPECT_EQ(f.server.requests().size(), 1u);
    EXPECT_EQ(f.check->firmwareCheckStatus(), VLFirmwareCheckStatusNoUpdate);
    EXPECT_TRUE(f.reports.empty());
}

TEST(FirmwareCheck, OverrideBundleWinsAndDowngradeCountsAsUpdate) {
    CheckFixture f;
    f.body =
        R"([{"firmware_version":"1.0.0"},{"firmware_version":"1.9.0","firmware_current_version":true},
                 {"firmware_version":"1.5.0","firmware_current_overide_bundles":["com.example.trainer"]}])";
    f.run("GLANX 7", "2.0.0", true);
    EXPECT_EQ(f.targets(), std::vector<std::string>{"/fw/firmware.php?legacy=1&device_name=GLANX"});
    auto chosen = f.check->availableFirmwareVersionDescriptor();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->firmwareVersion, "1.5.0");
    EXPECT_TRUE(chosen->overridingCurrentVersion);
    EXPECT_EQ(f.check->firmwareCheckStatus(), VLFirmwareCheckStatusUpdateAvailable);
    ASSERT_EQ(f.reports.size(), 2u);
    EXPECT_EQ(f.reports[0].rfind("update https://", 0), 0u);  // not required
}

TEST(FirmwareCheck, SameVersionIsNoUpdate) {
    CheckFixture f;
    f.body = R"([{"firmware_version":"1.9.0","firmware_current_version":true}])";
    f.run("GLANX 7", "1.9.0.b");
    EXPECT_EQ(f.check->firmwareCheckStatus(), VLFirmwareCheckStatusNoUpdate);
    EXPECT_EQ(f.reports, std::vector<std::string>{"complete"});
}

TEST(FirmwareCheck, FailedQueryEndsNotPossibleWithTheServerPath) {
    CheckFixture f;
    f.status = 500;
    f.run("GLANX 7", "1.2.3");
    EXPECT_EQ(f.check->firmwareCheckStatus(), VLFirmwareCheckStatusNotPossible);
    EXPECT_EQ(f.check->availableFirmwareVersionString(), "n/a");
    ASSERT_TRUE(f.check->firmwareCheckError());
    EXPECT_EQ(f.check->firmwareCheckError()->domain, "VLConnectorErrorDomain");
    EXPECT_EQ(f.check->firmwareCheckError()->code, -1);
    EXPECT_EQ(f.check->firmwareCheckErrorServerPath(),
              f.server.url("/fw/firmware.php?legacy=0&device_info=1234070356780102"));
    EXPECT_EQ(f.reports, std::vector<std::string>{"complete -1"});
}

TEST(FirmwareCheck, AFailedQueryIsAskedAgainByTheNextCheck) {
    // Each failure first, then a server that answers with a newer version.
    struct {
        const char* name;
        int status;
        const char* body;
        bool deadServer;
    } failures[] = {
        {"error status", 500, "[]", false},
        {"no answer", 200, "[]", true},
        {"not JSON", 200, "<html>busy</html>", false},
        {"not a list", 200, R"({"firmware_version":"1.9.0"})", false},
        {"empty list", 200, "[]", false},
    };
    for (const auto& c : failures) {
        CheckFixture f;
        bool dead = c.deadServer;
        VLFirmwareCheckEnvironment env;
        env.serverBaseURL = [&] {
            return std::optional<std::string>(dead ? "http://127.0.0.1:1/fw" : f.server.url("/fw"));
        };
        env.didCompleteChecking = [&](const std::shared_ptr<VLSensorConnection>&,
                                      const std::optional<VLError>& e) {
            f.reports.push_back(std::string("complete") + (e ? " error" : ""));
        };
        env.hasFirmwareUpdateAvailable = [&](const std::shared_ptr<VLSensorConnection>&, bool,
                                             const std::string&) { f.reports.push_back("update"); };
        VLFirmwareVersionCheck::setEnvironment(env);

        f.status = c.status;
        f.body = c.body;
        f.run("GLANX 7", "1.2.3");
        EXPECT_EQ(f.check->firmwareCheckStatus(), VLFirmwareCheckStatusNotPossible) << c.name;
        EXPECT_FALSE(f.check->retrievingVersionFile()) << c.name;
        EXPECT_EQ(f.reports, std::vector<std::string>{"complete error"}) << c.name;

        f.reports.clear();
        dead = false;
        f.status = 200;
        f.body = R"([{"firmware_version":"1.9.0","firmware_current_version":true}])";
        f.run("GLANX 7", "1.2.3");
        EXPECT_EQ(f.server.requests().size(), c.deadServer ? 1u : 2u) << c.name;
        EXPECT_EQ(f.check->firmwareCheckStatus(), VLFirmwareCheckStatusUpdateAvailable) << c.name;
        EXPECT_EQ(f.check->availableFirmwareVersionString(), "1.9.0") << c.name;
        EXPECT_FALSE(f.check->firmwareCheckError()) << c.name;
        EXPECT_EQ(f.reports, (std::vector<std::string>{"update", "complete"})) << c.name;
    }
}

// An answer is read up to the transport's bound: one that never ends is cut there, and the
// check fails with the URL error of an answer too long (as a malformed one fails with its own).
TEST(FirmwareCheck, AnAnswerPastTheBoundOrMalformedEndsTheQueryWithItsOwnError) {
    struct {
        const char* name;
        Reply reply;
        int64_t code;
    } cases[] = {
        {"endless", Reply{200, ""}, -1103},
        {"malformed", Reply{200, "HTTP/1.1 200 OK\r\nContent-Length: 12ab\r\n\r\n[]"}, -1017},
    };
    cases[0].reply.sendContentLength = false;
    cases[0].reply.stream = [](platform::http::testing::BodyStream& s) {
        const std::string chunk(64 * 1024, '[');
        while (s.send(chunk)) {
        }
    };
    cases[1].reply.raw = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CheckFixture f;
        LocalHttpServer server{[&](const ReceivedRequest&) { return c.reply; }};
        VLFirmwareCheckEnvironment env;
        env.serverBaseURL = [&] { return std::optional<std::string>(server.url("/fw")); };
        VLFirmwareVersionCheck::setEnvironment(env);
        f.run("GLANX 7", "1.2.3");
        EXPECT_EQ(f.check->firmwareCheckStatus(), VLFirmwareCheckStatusNotPossible);
        ASSERT_TRUE(f.check->firmwareCheckError());
        EXPECT_EQ(f.check->firmwareCheckError()->domain, kVLURLErrorDomain);
        EXPECT_EQ(f.check->firmwareCheckError()->code, c.code)
            << f.check->firmwareCheckError()->text;
    }
}

// A second check while the first one's query is under way is served by that query, and its
// outcome is decided with the version the device has now (it may have been updated meanwhile).
TEST(FirmwareCheck, ACheckWhileTheQueryIsUnderWayEndsWithItsOutcome) {
    struct {
        const char* later;  // the device's version at the second check
        int32_t status;
    } cases[] = {
        {"1.2.3", VLFirmwareCheckStatusUpdateAvailable},
        {"1.9.0", VLFirmwareCheckStatusNoUpdate},
        {"1.4.0", VLFirmwareCheckStatusUpdateAvailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.later);
        CheckFixture f;
        f.body = R"([{"firmware_version":"1.9.0","firmware_current_version":true}])";
        VLVBFirmwareUpdateInfo info;
        info.deviceName = "GLANX 7";
        info.currentVersion = "1.2.3";
        info.deviceInfo = "1234070356780102";
        f.check->checkAvailableFirmwareVersionWithUpdateInfo(info);  // queued, not yet run
        EXPECT_TRUE(f.check->retrievingVersionFile());
        info.currentVersion = c.later;
        f.check->checkAvailableFirmwareVersionWithUpdateInfo(info);
        EXPECT_EQ(f.check->firmwareCheckStatus(), VLFirmwareCheckStatusChecking);
        f.runtime.runUntilIdle();
        EXPECT_EQ(f.server.requests().size(), 1u);  // one query serves both
        EXPECT_EQ(f.check->firmwareCheckStatus(), c.status);
        EXPECT_EQ(f.check->currentFirmwareVersionString(), c.later);
        const bool update = c.status == VLFirmwareCheckStatusUpdateAvailable;
        ASSERT_EQ(f.reports.size(), update ? 2u : 1u);
        EXPECT_EQ(f.reports.front().rfind("update ", 0) == 0, update);
        EXPECT_EQ(f.reports.back(), "complete");
        EXPECT_FALSE(f.check->retrievingVersionFile());
    }
}

TEST(FirmwareCheck, ACheckWhoseConnectionWentAwayBeforeItsQueryIsNotLeftChecking) {
    CheckFixture f;
    VLVBFirmwareUpdateInfo info;
    info.deviceName = "GLANX 7";
    info.currentVersion = "1.2.3";
    info.deviceInfo = "1234070356780102";
    f.check->checkAvailableFirmwareVersionWithUpdateInfo(info);  // queued, not yet run
    f.check->checkAvailableFirmwareVersionWithUpdateInfo(info);  // waits for that query
    EXPECT_EQ(f.check->firmwareCheckStatus(), VLFirmwareCheckStatusChecking);
    f.connection.reset();
    f.runtime.runUntilIdle();
    EXPECT_TRUE(f.server.requests().empty());
    EXPECT_FALSE(f.check->retrievingVersionFile());
    EXPECT_EQ(f.check->firmwareCheckStatus(), VLFirmwareCheckStatusNotPossible);
    ASSERT_TRUE(f.check->firmwareCheckError());
    EXPECT_EQ(f.check->firmwareCheckError()->code, kVLURLErrorCancelled);
    EXPECT_TRUE(f.reports.empty());  // no connection to report about

    // A later check of the same gone connection ends the same way.
    f.check->checkAvailableFirmwareVersionWithUpdateInfo(info);
    f.runtime.runUntilIdle();
    EXPECT_EQ(f.check->firmwareCheckStatus(), VLFirmwareCheckStatusNotPossible);
    EXPECT_TRUE(f.server.requests().empty());
}

namespace {

// The link under a connection: hands out a device object and counts disconnects.
struct FakeTransport : VLSensorConnectionDelegatePrivate {
    std::shared_ptr<VLGenericDevice> device;
    int disconnects = 0;
    void connectionDisconnectSensor() override { ++disconnects; }
    std::shared_ptr<VLGenericDevice> connectionGetDevice() override { return device; }
    float connectionSignalEfficiency() override { return -60; }
};

}  // namespace

TEST(FirmwareCheck, DeviceBelowItsMinimumIsDisconnectedWithError129) {
    fwtest::FirmwareFixture device;  // the firmware service of a device with product 1, hardware 1
    device.deviceSends(0xE002, fwtest::hex("01 20 01 01 00 07 01 00 00 00 00 05 02 02 02"));
    VLBTLEServiceProcessorRegistry::registerProcessor(0xEE01, [&] { return device.service; });
    auto btle = VLBTLEDevice::initWithSensorType(VL_SENSORTYPE_HEARTRATE, 0);
    btle->addServiceProcessorForServiceUUID(VLUUIDServices::stringFromServiceEnum(0xEE01));
    ASSERT_EQ(btle->getMinimumFirmwareVersion(), "1.0.23");

    CheckFixture f;
    auto transport = std::make_shared<FakeTransport>();
    transport->device = btle;
    f.connection->initWithDelegate(transport, 0);
    // Linked through the connection: the check becomes the firmware service's delegate.
    device.service->setFirmwareDelegate(nullptr);
    EXPECT_EQ(VLFirmwareVersionCheck::attachToConnection(f.connection), f.check);
    EXPECT_EQ(device.service->firmwareDelegate(), f.check);

    f.body = R"([{"firmware_version":"1.4.0","firmware_current_version":true}])";
    f.run("GLANX 7", "1.0.20");
    EXPECT_EQ(f.check->firmwareCheckStatus(), VLFirmwareCheckStatusUpdateAvailable);
    EXPECT_EQ(f.connection->error(), 129);
    EXPECT_EQ(transport->disconnects, 1);
    EXPECT_TRUE(f.check->availableFirmwareVersionDescriptor()->required);
    ASSERT_EQ(f.reports.size(), 2u);
    EXPECT_EQ(f.reports[0].rfind("update required ", 0), 0u);

    btle->prepareForDelete();
    VLBTLEServiceProcessorRegistry::unregisterProcessor(0xEE01);
}

TEST(FirmwareCheck, ResultsReachOtherConnectionsOfTheSameDevice) {
    CheckFixture f;
    f.connection->setDeviceUUIDString("0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C21");
    auto other = std::make_shared<VLSensorConnection>(VL_SENSORTYPE_BIKE_POWER);
    other->setDeviceUUIDString("0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C21");
    auto stranger = std::make_shared<VLSensorConnection>(VL_SENSORTYPE_BIKE_POWER);
    stranger->setDeviceUUIDString("11111111-7E21-4B0E-9D4A-2F6B8E0A1C21");
    VLFirmwareCheckEnvironment env;
    env.serverBaseURL = [&] { return std::optional<std::string>(f.server.url("/fw")); };
    env.sensorConnections = [&] {
        return std::vector<std::shared_ptr<VLSensorConnection>>{f.connection, other, stranger};
    };
    VLFirmwareVersionCheck::setEnvironment(env);

    f.body = R"([{"firmware_version":"1.9.0","firmware_current_version":true}])";
    f.run("GLANX 7", "1.2.0");
    auto copied = VLFirmwareVersionCheck::forConnection(other);
    EXPECT_EQ(copied->firmwareCheckStatus(), VLFirmwareCheckStatusUpdateAvailable);
    EXPECT_EQ(copied->availableFirmwareVersionString(), "1.9.0");
    // The offered version's descriptor and the device's version come with it.
    ASSERT_TRUE(copied->availableFirmwareVersionDescriptor());
    EXPECT_EQ(copied->availableFirmwareVersionDescriptor()->firmwareVersion, "1.9.0");
    EXPECT_EQ(copied->currentFirmwareVersionString(),
              VLFirmwareVersionCheck::forConnection(f.connection)->currentFirmwareVersionString());
    EXPECT_EQ(copied->currentFirmwareVersionString(), "1.2.0");
    EXPECT_EQ(VLFirmwareVersionCheck::forConnection(stranger)->firmwareCheckStatus(),
              VLFirmwareCheckStatusNone);

    // Later checks decide from the list the server gave, without asking it again: the device
    // updated part of the way (an update is still available), then to the version offered. The
    // other connection takes each outcome whole, as it took the first.
    f.run("GLANX 7", "1.5.0");
    EXPECT_EQ(copied->firmwareCheckStatus(), VLFirmwareCheckStatusUpdateAvailable);
    EXPECT_EQ(copied->currentFirmwareVersionString(), "1.5.0");
    f.run("GLANX 7", "1.9.0");
    EXPECT_EQ(copied->firmwareCheckStatus(), VLFirmwareCheckStatusNoUpdate);
    EXPECT_EQ(copied->currentFirmwareVersionString(), "1.9.0");
    EXPECT_EQ(f.server.requests().size(), 1u);
    EXPECT_EQ(VLFirmwareVersionCheck::forConnection(stranger)->firmwareCheckStatus(),
              VLFirmwareCheckStatusNone);
}
