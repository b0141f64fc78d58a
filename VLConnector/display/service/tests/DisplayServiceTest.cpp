#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <thread>

#include "VLConnector/core/VLSensorTypes.h"
#include "VLConnector/display/VLDisplayElementString.h"
#include "VLConnector/display/service/VLBTLEDisplayGLANXService.h"
#include "VLConnector/display/service/VLDisplayData.h"
#include "VLConnector/display/service/tests/DisplayTestSupport.h"
#include "VLConnector/sensors/transfer/tests/SimDeviceFixture.h"
#include "sim/ble/SimDisplay.h"

using namespace simdevice;

namespace {

struct Firmware : VLDisplayFirmwareLink {
    std::vector<std::string> log;
    bool sendConnectionConfirmForRole(int32_t, const std::string& device, const std::string&,
                                      const std::string& app) override {
        log.push_back("confirm " + device + " / " + app);
        return true;
    }
    bool sendShutdown() override {
        log.push_back("shutdown");
        return true;
    }
};

struct ServiceOwner : VLBTLEServiceDelegate {
    std::vector<VLError> refusals;
    std::vector<std::map<std::string, std::string>> refusalInfos;
    void btleServiceDidReceiveConnectionRefusedEvent(
        VLBTLEServiceProcessor&, const VLError& e,
        const std::map<std::string, std::string>& info) override {
        refusals.push_back(e);
        refusalInfos.push_back(info);
    }
    std::optional<std::string> btleServiceWantsDeviceName(VLBTLEServiceProcessor&) override {
        return "GLANX 0A1B";
    }
    std::optional<std::string> btleServiceWantsDeviceUUIDString(VLBTLEServiceProcessor&) override {
        return SimDevice::kIdentifier;
    }
};

struct ServiceApp : VLDisplayConnectionDelegate {
    std::vector<std::string> log;
    std::vector<std::string> errors;
    bool respondsTo(VLDisplayConnectionOperation) const override { return true; }
    void displayConnectionDidButtonDown(const Connection&, int32_t b) override {
        log.push_back("down " + std::to_string(b));
    }
    void displayConnectionDidButtonUp(const Connection&, int32_t b) override {
        log.push_back("up " + std::to_string(b));
    }
    void displayConnectionVisablePageChanged(const Connection&, const std::string& k) override {
        log.push_back("page " + k);
    }
    void displayConnectionDidStartConfigurationLoading(const Connection&) override {
        log.push_back("start");
    }
    void displayConnectionDidProgressConfigurationLoading(const Connection&, float p) override {
        log.push_back(p == 0 ? "progress 0" : p == 1 ? "progress 1" : "progress");
    }
    void displayConnectionDidFinishConfigurationLoading(const Connection&) override {
        log.push_back("finish");
    }
    void displayConnectionDidFailConfigurationLoadingWithError(const Connection&,
                                                               const VLError& e) override {
        log.push_back("fail " + e.domain + " " + std::to_string(e.code));
        errors.push_back(e.text);
    }
    void displayConnectionDidRespondNotificationDisplay(const Connection&, bool e) override {
        log.push_back(std::string("notifications ") + (e ? "on" : "off"));
    }
};

const char* const kMainAndOtherPages = R"({"pages": [
  {"key": "main", "elements": [
    {"type": "string", "key": "speed", "frame": [0, 0, 64, 20], "value": "0"},
    {"type": "string", "key": "a", "frame": [0, 20, 64, 20], "value": "x"},
    {"type": "string", "key": "b", "frame": [0, 40, 64, 20], "value": "x"},
    {"type": "string", "key": "c", "frame": [0, 60, 64, 20], "value": "x"}]},
  {"key": "other", "elements": [
    {"type": "string", "key": "power", "frame": [0, 0, 64, 20], "value": "0"}]}]})";

// The simulated display's answers behind a display service of the given characteristics. The
// tests report the page it shows (and its environmental values) by hand: it reports its page
// only when asked.
struct Display {
    std::shared_ptr<sim::ble::SimDisplay> simDisplay =
        sim::ble::SimDisplay::create(SimDevice::kIdentifier, "GLANX 0A1B");
    SimDevice device;
    std::shared_ptr<VLBTLEDisplayGLANXService> service = VLBTLEDisplayGLANXService::create();
    std::shared_ptr<Firmware> firmware = std::make_shared<Firmware>();
    std::shared_ptr<ServiceOwner> owner = std::make_shared<ServiceOwner>();
    std::shared_ptr<ServiceApp> app = std::make_shared<ServiceApp>();

    // With bound NO, the service is made but its characteristics are not bound yet (bind()).
    explicit Display(uint32_t transferWrite = platform::ble::kPropertyWrite, bool bound = true)
        : device(0xEE02,
                 {{0xE006, platform::ble::kPropertyWrite | platform::ble::kPropertyNotify},
                  {0xE007, transferWrite | platform::ble::kPropertyNotify},
                  {0xE00A, platform::ble::kPropertyWrite | platform::ble::kPropertyIndicate},
                  {0xE00B, platform::ble::kPropertyNotify}},
                 simDisplay->spec().answers) {
        simDisplay->setReportsShownPage(false);
        service->setSensorSubType(5);
        service->setFirmwareLink(firmware);
        service->setServiceDelegate(owner);
        service->setDelegate(app);
        device.route(service);
        if (bound)
            bind();
    }
    void bind() {
        EXPECT_TRUE(service->startUpdatingForService(device.service, device.peripheral));
        device.runtime.advance(200ms);
    }
    ~Display() { service->prepareForDelete(); }

    void confirm() {
        service->connectionControlPointDidBecomeAvailable();
        service->connectionControlPointDidRespondWithResult(1, std::nullopt);
        device.runtime.advance(200ms);
    }
    std::shared_ptr<VLDisplayConfiguration> configuration(const char* text = kMainAndOtherPages) {
        return VLDisplayConfiguration::instanceFromDictionary(VLJson::parse(text));
    }
    void upload() {
        service->loadConfiguration(configuration());
        device.runtime.advance(3s);
    }
    void showPage(uint8_t key, uint8_t buttons = 0x1F) {
        device.notify(0xE006, {0x01, 0x00, 0x00, key, buttons, 0x00});
        device.runtime.advance(50ms);
    }
    // Uploads `count` empty pages, shows the first, then hides them all at once.
    void hideEmptyPagesAtOnce(int count) {
        service->loadConfiguration(configuration(displaytest::emptyPages(count).c_str()));
        device.runtime.advance(3s);
        showPage(service->configuration()->pageForKey("p0")->binaryKey());
        device.takeWrites(0xE007);
        for (int i = 0; i < count; ++i)
            EXPECT_TRUE(service->setPageHiddenForPageWithKey(true, "p" + std::to_string(i)));
    }
    // The link drops: the service hears of it, and the peripheral is gone.
    void dropLink() {
        service->peripheralConnectionInterrupted();
        device.world->dropLink(SimDevice::kIdentifier);
        device.runtime.advance(200ms);
    }
    // Connected again, the characteristics found and bound anew; not yet confirmed.
    void bindAgain() {
        device.central->connectPeripheral(device.peripheral);
        device.runtime.advance(200ms);
        device.peripheral->discoverServices(std::nullopt);
        device.runtime.advance(20ms);
        device.service = device.peripheral->services().at(0);
        device.peripheral->discoverCharacteristics(std::nullopt, device.service);
        device.runtime.advance(20ms);
        EXPECT_TRUE(service->startUpdatingForService(device.service, device.peripheral));
        device.runtime.advance(200ms);
    }
    // Confirmed: the upload that follows starts, and nothing of it is answered yet.
    void confirmWithoutWaiting() {
        service->connectionControlPointDidBecomeAvailable();
        service->connectionControlPointDidRespondWithResult(1, std::nullopt);
    }
    std::vector<Bytes> liveWrites() {
        std::vector<Bytes> out;
        for (auto& w : device.takeWrites(0xE007))
            if (w[0] == 0x0B || w[0] == 0x0D)
                out.push_back(w);
        return out;
    }
};

}  // namespace

TEST(DisplayService, FirstConnectionConfirmsThenUploads) {
    Display d;
    auto writes = d.device.takeWrites(0xE006);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0], Bytes{0x0C});  // versions asked once notifications run
    EXPECT_FALSE(d.service->connectionComplete());

    d.confirm();
    EXPECT_EQ(d.firmware->log.at(0).rfind("confirm ", 0), 0u);
    EXPECT_TRUE(d.service->connectionComplete());
    writes = d.device.takeWrites(0xE006);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].size(), 10u);
    EXPECT_EQ(writes[0][0], 0x07);
    EXPECT_EQ(writes[1], (Bytes{0x10, 0x00}));
    EXPECT_EQ(writes[2], Bytes{0x14});
    EXPECT_EQ(d.device.takeWrites(0xE007), std::vector<Bytes>{{0x0C}});  // the empty one
    // The service's own question: the display's flags are the setting; the application asked
    // nothing and hears nothing.
    EXPECT_TRUE(d.app->log.empty());
    EXPECT_EQ(d.service->notificationDisplayEnabled(), false);

    d.app->log.clear();
    d.upload();
    ASSERT_GE(d.app->log.size(), 4u);
    EXPECT_EQ(d.app->log.front(), "start");
    EXPECT_EQ(d.app->log[1], "progress 0");
    EXPECT_EQ(displaytest::lastLoading(d.app->log), "finish");
    EXPECT_EQ(d.service->binaryVersion(), 3);
    EXPECT_TRUE(d.service->deviceConfigReady());
    ASSERT_TRUE(d.service->configurationCachedBinaryData());
    EXPECT_EQ(d.service->configurationCachedBinaryData()->at(0), 0x03);

    // The same configuration again, while nothing runs, uploads again and the display finds it
    // by its digest.
    d.app->log.clear();
    d.device.takeWrites(0xE007);
    d.upload();
    EXPECT_EQ(d.device.takeWrites(0xE007).front()[0], 0x0A);
}

TEST(DisplayService, ConfigurationLoadedBeforeConfirmationReplacesTheEmptyOne) {
    Display d;
    d.service->loadConfiguration(d.configuration());
    d.device.runtime.advance(100ms);
    EXPECT_TRUE(d.device.takeWrites(0xE007).empty());
    d.confirm();
    d.device.runtime.advance(3s);
    auto writes = d.device.takeWrites(0xE007);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0][0], 0x0A);  // an upload, not the delete request
    EXPECT_EQ(displaytest::lastLoading(d.app->log), "finish");
}

TEST(DisplayService, AConfigurationLoadedBeforeTheServiceIsBoundWaitsForTheDisplay) {
    // The device has found the display service but not yet its characteristics: which image
    // versions the display takes is not known. What every version takes waits to go up; what
    // no version takes is refused at once.
    Display d(platform::ble::kPropertyWrite, false);
    d.service->loadConfiguration(d.configuration());
    d.service->loadConfiguration(d.configuration(R"({"pages": [{"key": "low", "elements": [
        {"type": "string", "key": "deep", "frame": [0, 300, 64, 20], "value": "x"}]}]})"));
    d.device.runtime.advance(100ms);
    EXPECT_EQ(d.app->log,
              (std::vector<std::string>{"start", "fail com.kestivo.displayConfiguration -6"}));
    d.app->log.clear();
    d.bind();
    d.confirm();
    d.device.runtime.advance(3s);
    ASSERT_FALSE(d.app->log.empty());
    EXPECT_EQ(d.app->log.front(), "start");
    EXPECT_EQ(displaytest::lastLoading(d.app->log), "finish");
    EXPECT_EQ(d.service->binaryVersion(), 3);
    ASSERT_TRUE(d.service->configuration());
    EXPECT_TRUE(d.service->configuration()->pageForKey("main"));
}

TEST(DisplayService, RefusedConfirmationReportsTheDevice) {
    Display d;
    d.service->connectionControlPointDidBecomeAvailable();
    d.service->connectionControlPointDidRespondWithResult(
        3, VLConnectionControlPointUserInfo{{"appName", std::string("Rival")}, {"result", 3}});
    d.service->connectionControlPointDidRespondWithResult(5, std::nullopt);
    ASSERT_EQ(d.owner->refusals.size(), 2u);
    EXPECT_EQ(d.owner->refusals[0].domain, "VLConnectorErrorDomain");
    EXPECT_EQ(d.owner->refusals[0].code, 7);
    EXPECT_EQ(d.owner->refusals[0].text, "Device connection rejected.");
    EXPECT_EQ(d.owner->refusals[1].domain, "");  // no error for other results
    d.service->connectionControlPointDidRespondWithResult(
        3, VLConnectionControlPointUserInfo{{"appName", std::string("Rival")}});
    ASSERT_EQ(d.owner->refusalInfos.size(), 3u);
    EXPECT_EQ(d.owner->refusalInfos[1], (std::map<std::string, std::string>{}));
    auto info = d.owner->refusalInfos[2];
    EXPECT_EQ(info["deviceName"], "GLANX 0A1B");
    EXPECT_EQ(info["CFBundleDisplayName"], "Rival");
    EXPECT_EQ(info["NSLocalizedFailureReason"], "Device connection rejected.");
    EXPECT_FALSE(d.service->connectionComplete());
}

TEST(DisplayService, PagesButtonsAndLiveTextReachTheDisplay) {
    Display d;
    d.confirm();
    d.upload();
    d.app->log.clear();
    d.device.takeWrites(0xE007);

    auto config = d.service->configuration();
    uint8_t mainKey = config->pageForKey("main")->binaryKey();
    uint8_t otherKey = config->pageForKey("other")->binaryKey();
    // The display tells its page only when asked: it was asked once the screen went up.
    EXPECT_EQ(d.service->currentPageKey(), "main");
    d.showPage(mainKey);
    d.showPage(mainKey, 0x1E);  // button 0 pressed
    d.showPage(mainKey, 0x1F);
    EXPECT_EQ(d.app->log, (std::vector<std::string>{"down 0", "up 0"}));
    EXPECT_EQ(d.service->recomendedPageKeysToUpdate(), std::vector<std::string>{"main"});

    // Unchanged text queues nothing but counts as taken.
    EXPECT_TRUE(d.service->setValueForElementsWithKey("0", "speed"));
    d.device.runtime.advance(100ms);
    EXPECT_TRUE(d.liveWrites().empty());

    EXPECT_TRUE(d.service->setValueForElementsWithKey("12", "speed"));
    EXPECT_TRUE(d.service->setValueForElementsWithKey("9", "power"));  // another page: waits
    d.device.runtime.advance(100ms);
    uint8_t speed = config->elementsForKey("speed").at(0)->binaryKey();
    EXPECT_EQ(d.liveWrites(), (std::vector<Bytes>{{0x0B, mainKey, 1, speed, 0x0A, 12}}));
    EXPECT_EQ(d.service->pendingElementUpdateQueue().size(), 1u);
    d.showPage(otherKey);
    EXPECT_EQ(d.liveWrites().size(), 1u);
    EXPECT_TRUE(d.service->pendingElementUpdateQueue().empty());

    // A GLANX text loses what its font cannot show.
    EXPECT_TRUE(d.service->setValueForElementsWithKey("5\xC2\xB0", "power"));
    EXPECT_EQ(std::dynamic_pointer_cast<VLDisplayElementString>(config->elementsForKey("power")[0])
                  ->value(),
              "5 ");
    EXPECT_FALSE(d.service->setValueForElementsWithKey("1", "nothing"));
}

TEST(DisplayService, RecordsArePackedAndBatchesReportDelivery) {
    Display d;
    d.confirm();
    d.upload();
    auto config = d.service->configuration();
    uint8_t mainKey = config->pageForKey("main")->binaryKey();
    d.showPage(mainKey);
    d.device.takeWrites(0xE007);

    bool done = false;
    d.service->beginUpdates();
    EXPECT_TRUE(d.service->isInBatchUpdateMode());
    for (const char* key : {"a", "b", "c"})
        d.service->setValueForElementsWithKey("abc", key);
    d.service->endUpdatesCompletion([&done] { done = true; });
    EXPECT_FALSE(d.service->isInBatchUpdateMode());
    d.device.runtime.advance(5ms);
    auto first = d.liveWrites();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0][2], 2);  // two 6-byte records; the third waits for the write answer
    EXPECT_EQ(first[0].size(), 3u + 12u);
    EXPECT_FALSE(done);
    d.device.runtime.advance(40ms);
    auto second = d.liveWrites();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0][2], 1);
    EXPECT_FALSE(done);
    d.device.runtime.advance(60ms);
    EXPECT_TRUE(done);

    bool immediate = false;
    d.service->endUpdatesCompletion([&immediate] { immediate = true; });
    EXPECT_TRUE(immediate);
}

TEST(DisplayService, WithoutWriteAnswersTwoPacketsFlyAndTheWatchdogFreesThem) {
    Display d(platform::ble::kPropertyWriteWithoutResponse);
    d.confirm();
    d.upload();
    ASSERT_TRUE(d.service->deviceConfigReady());
    auto config = d.service->configuration();
    d.showPage(config->pageForKey("main")->binaryKey());
    d.device.takeWrites(0xE007);

    d.service->setValueForElementsWithKey("1", "speed");
    d.device.runtime.advance(10ms);
    d.service->setValueForElementsWithKey("2", "speed");
    d.device.runtime.advance(10ms);
    for (int v = 3; v <= 12; ++v)
        d.service->setValueForElementsWithKey(std::to_string(v), "speed");
    d.device.runtime.advance(10ms);
    EXPECT_EQ(d.liveWrites().size(), 2u);
    EXPECT_EQ(d.service->sentUpdatePacketCount(), 2);
    EXPECT_EQ(d.service->pendingElementUpdateQueue().size(), 1u);
    d.device.runtime.advance(9s);
    EXPECT_TRUE(d.liveWrites().empty());
    d.device.runtime.advance(12s);
    auto late = d.liveWrites();
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].back(), 12);  // the last value, once

    // Ten page items: eight in a first packet, the tenth in a second; the ninth waits.
    d.hideEmptyPagesAtOnce(10);
    d.device.runtime.advance(10ms);
    auto packets = d.liveWrites();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0][1], 8);
    EXPECT_EQ(packets[1][1], 1);
    EXPECT_EQ(d.service->pageUpdatePendingQueue().size(), 1u);
    EXPECT_FALSE(d.service->setPageHiddenForPageWithKey(true, "missing"));
}

TEST(DisplayService, SettingsSoundsAndNotificationCounts) {
    Display d;
    d.confirm();
    const char* text = R"({"sounds": [{"key": "Chime", "value": "C4 200"}], "pages": [
      {"key": "main", "elements": [
        {"type": "string", "key": "AncsCount.value", "value": "0"},
        {"type": "bitmap", "key": "AncsCount.IconBitmap"}]},
      {"key": "more", "elements": [{"type": "string", "key": "AncsCount.value", "value": "0"}]}]})";
    d.service->loadConfiguration(d.configuration(text));
    d.device.runtime.advance(3s);
    d.device.takeWrites(0xE006);

    EXPECT_TRUE(d.service->setNotificationDisplay(true));
    EXPECT_TRUE(d.service->playSoundWithKey("chime"));
    EXPECT_FALSE(d.service->playSoundWithKey("nothing"));
    EXPECT_TRUE(d.service->setShouldSleepOnDisconnect(true));
    EXPECT_TRUE(d.service->showPageWithKey("more", 300));
    EXPECT_TRUE(d.service->showPageWithKey("main", 2.9));
    EXPECT_FALSE(d.service->showPageWithKey("none", 1));
    EXPECT_TRUE(d.service->setAutoPageScrollWithDelay(2.5));  // GLANX: the host scrolls
    auto config = d.service->configuration();
    uint8_t main = config->pageForKey("main")->binaryKey();
    uint8_t more = config->pageForKey("more")->binaryKey();
    auto values = config->elementsForKey("AncsCount.value");
    uint8_t icon = config->elementsForKey("AncsCount.IconBitmap")[0]->binaryKey();
    uint8_t chime = config->sounds()[0]->binaryKey();
    d.device.runtime.advance(50ms);
    EXPECT_EQ(d.device.takeWrites(0xE006),
              (std::vector<Bytes>{{0x13, 3, 2, main, values[0]->binaryKey(), icon, more,
                                   values[1]->binaryKey(), 255},
                                  {0x12, chime, 2, 0},
                                  {0x10, 1},
                                  {0x03, more, 255},
                                  {0x03, main, 2}}));
    EXPECT_TRUE(d.service->setNotificationDisplay(false));
    d.service->prepareForDisconnect();  // counts are off already: only the shutdown
    d.device.runtime.advance(50ms);
    EXPECT_EQ(d.device.takeWrites(0xE006), (std::vector<Bytes>{{0x13, 0, 0}}));
    EXPECT_EQ(d.firmware->log.back(), "shutdown");

    EXPECT_FALSE(d.service->setStandardPressure(0));
    EXPECT_TRUE(d.service->setStandardPressure(101000));
    d.device.notify(0xE00B, {0x03, 0xA0, 0x86, 0x01, 0xC4, 0x09});
    auto data = std::dynamic_pointer_cast<VLDisplayData>(d.service->getData());
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->isPressureSupported());
    EXPECT_DOUBLE_EQ(data->currentPressure(), 1000.0);
    EXPECT_DOUBLE_EQ(data->temperature(), 25.0);
    EXPECT_DOUBLE_EQ(data->standardPressure(), 101000);
    EXPECT_GT(data->elevation(), 0);
}

// The application hears the answer to a page request with that page the service's current one:
// what it reads of the service as it hears the answer is what the display answered.
TEST(DisplayService, APageAnswerIsToldWithItsPageAlreadyCurrent) {
    struct PageReader : ServiceApp {
        const VLBTLEDisplayGLANXService* service = nullptr;
        std::vector<std::string> heard;  // the page answered, and the current page then
        void displayConnectionDidRespondPageVisableWithKey(
            const Connection&, const std::optional<std::string>& key) override {
            heard.push_back(key.value_or("none") + ", current " +
                            service->currentPageKey().value_or("none"));
        }
    };
    Display d;
    auto reader = std::make_shared<PageReader>();
    reader->service = d.service.get();
    d.service->setDelegate(reader);
    d.confirm();
    d.upload();
    ASSERT_EQ(d.service->currentPageKey(), "main");
    reader->heard.clear();
    EXPECT_TRUE(d.service->showPageWithKey("other", 0));
    d.device.runtime.advance(200ms);
    EXPECT_EQ(reader->heard, std::vector<std::string>{"other, current other"});
}

TEST(DisplayService, TimexTextsAndTones) {
    Display d;
    d.service->setSensorSubType(10);
    VLDisplayElementString plain, keeps;
    keeps.setFont(5);
    EXPECT_EQ(d.service->conditionedStringFromString("Caf\xC3\xA9 \xC3\xBC"
                                                     "ber",
                                                     &plain),
              "CAFE UBER");
    EXPECT_EQ(d.service->conditionedStringFromString("Caf\xC3\xA9 \xC3\xBC"
                                                     "ber",
                                                     &keeps),
              "Cafe uber");
    d.service->setSensorSubType(6);
    EXPECT_EQ(d.service->conditionedStringFromString("Caf\xC3\xA9", nullptr), "Caf\xC3\xA9");

    d.service->setSensorSubType(10);
    d.confirm();
    d.service->loadConfiguration(d.configuration(
        R"({"sounds": [{"key": "alarm", "value": "1 200, 0 500, 2 300, 9 100"}],
            "pages": [{"key": "p"}]})"));
    d.device.runtime.advance(3s);
    d.device.takeWrites(0xE006);
    EXPECT_TRUE(d.service->playSoundWithKey("ALARM"));
    d.device.runtime.advance(100ms);
    EXPECT_EQ(d.device.takeWrites(0xE006), (std::vector<Bytes>{{0x12, 1, 1, 0}}));
    d.device.runtime.advance(500ms);
    EXPECT_EQ(d.device.takeWrites(0xE006), (std::vector<Bytes>{{0x12, 2, 1, 0}, {0x12, 1, 1, 0}}));
}

TEST(DisplayService, ReconnectionUploadsTheConfigurationAgainAndRestoresThePage) {
    Display d;
    d.confirm();
    d.upload();
    auto config = d.service->configuration();
    uint8_t other = config->pageForKey("other")->binaryKey();
    d.showPage(other);

    d.service->peripheralConnectionInterrupted();
    EXPECT_FALSE(d.service->connectionComplete());
    EXPECT_FALSE(d.service->connectionConfirmed());
    d.device.world->dropLink(SimDevice::kIdentifier);
    d.device.runtime.advance(200ms);
    d.device.central->connectPeripheral(d.device.peripheral);
    d.device.runtime.advance(200ms);
    d.device.peripheral->discoverServices(std::nullopt);
    d.device.runtime.advance(20ms);
    d.device.service = d.device.peripheral->services().at(0);
    d.device.peripheral->discoverCharacteristics(std::nullopt, d.device.service);
    d.device.runtime.advance(20ms);
    ASSERT_TRUE(d.service->startUpdatingForService(d.device.service, d.device.peripheral));
    EXPECT_EQ(d.service->pendingPageBinaryKey(), other);
    EXPECT_FALSE(d.service->deviceConfigReady());
    d.device.runtime.advance(200ms);
    d.device.takeWrites(0xE006);
    d.device.takeWrites(0xE007);
    d.app->log.clear();
    // A value set while the display is bound again but not yet confirmed goes up with the image.
    EXPECT_TRUE(d.service->setValueForElementsWithKey("55", "power"));

    d.confirm();
    d.device.runtime.advance(3s);
    auto uploads = d.device.takeWrites(0xE007);
    ASSERT_FALSE(uploads.empty());
    EXPECT_EQ(uploads[0][0], 0x0A);  // the configuration, not the delete request
    auto expected = VLJson::parse(kMainAndOtherPages);
    expected["pages"][1]["elements"][0]["value"] = "55";
    EXPECT_EQ(
        d.service->configurationCachedBinaryData(),
        VLDisplayConfiguration::instanceFromDictionary(expected)->binaryRepresentationForVersion(
            3));
    EXPECT_EQ(d.service->configuration(), config);  // the same objects, keys and queue
    EXPECT_EQ(displaytest::lastLoading(d.app->log), "finish");
    auto cp = d.device.takeWrites(0xE006);
    EXPECT_NE(std::find(cp.begin(), cp.end(), Bytes{0x03, other, 0}), cp.end());
    EXPECT_EQ(d.service->pendingPageBinaryKey(), 255);
}

TEST(DisplayService, ANewerConfigurationCancelsTheRunningUpload) {
    Display d;
    d.confirm();
    d.app->log.clear();
    d.service->loadConfiguration(d.configuration());
    d.service->loadConfiguration(d.configuration());  // the same image: nothing changes
    EXPECT_FALSE(d.service->pendingConfiguration());
    d.service->loadConfiguration(d.configuration(R"({"pages": [{"key": "only"}]})"));
    ASSERT_TRUE(d.service->pendingConfiguration());
    d.device.runtime.advance(5s);
    EXPECT_NE(std::find(d.app->log.begin(), d.app->log.end(), "fail NSCocoaErrorDomain 3072"),
              d.app->log.end());
    EXPECT_EQ(displaytest::lastLoading(d.app->log), "finish");
    EXPECT_TRUE(d.service->configuration()->pageForKey("only"));

    // Back to the screen going up while a newer one waits for the cancel: it is the newest
    // again and goes up once the cancel ends, not the one in between.
    d.app->log.clear();
    d.service->loadConfiguration(d.configuration(displaytest::emptyPages(2).c_str()));
    d.service->loadConfiguration(d.configuration(displaytest::emptyPages(3).c_str()));
    ASSERT_TRUE(d.service->pendingConfiguration());
    d.service->loadConfiguration(d.configuration(displaytest::emptyPages(2).c_str()));
    d.device.runtime.advance(5s);
    EXPECT_EQ(displaytest::lastLoading(d.app->log), "finish");
    EXPECT_EQ(d.service->configuration()->pages().size(), 2u);
    EXPECT_EQ(
        d.service->configurationCachedBinaryData(),
        d.configuration(displaytest::emptyPages(2).c_str())->binaryRepresentationForVersion(3));
}

TEST(DisplayService, CarriesTheAntBridge) {
    std::vector<std::string> registered;
    VLAntBridgeSupportRegistry::setRegistrar(
        [&registered](const std::shared_ptr<VLSerialTransferTransport>&, const std::string& uuid) {
            registered.push_back(uuid);
            return true;
        });
    Display d;
    VLAntBridgeSupportRegistry::setRegistrar(nullptr);
    EXPECT_EQ(registered, std::vector<std::string>{SimDevice::kIdentifier});
    EXPECT_TRUE(d.service->isTransportAvailible());
    EXPECT_EQ(d.device.takeWrites(0xE00A), std::vector<Bytes>{{0x13}});

    struct Events : VLSerialTransferDelegate {
        std::vector<std::string> log;
        void serialTransportDidDropSerialConnection(VLSerialTransferTransport&) override {
            log.push_back("drop");
        }
        void serialTransportDidEstablishSerialConnection(VLSerialTransferTransport&) override {
            log.push_back("up");
        }
        void serialTransportDidEstablishSerialConnectionWithANTChannelStart(
            VLSerialTransferTransport&, uint8_t) override {
            log.push_back("up with start");
        }
        void serialTransportDidReceiveSerialPacket(VLSerialTransferTransport&,
                                                   const std::vector<uint8_t>&) override {
            log.push_back("packet");
        }
    };
    auto events = std::make_shared<Events>();
    d.service->setSerialDelegate(events);
    EXPECT_TRUE(d.service->resetAntSerialConnection());
    d.device.runtime.advance(200ms);
    EXPECT_EQ(d.device.takeWrites(0xE00A), (std::vector<Bytes>{{0x11}, {0x10}}));
    EXPECT_EQ(events->log, (std::vector<std::string>{"drop", "up"}));
    d.device.notify(0xE00A, {0x02, 0x01, 0xA4});
    EXPECT_EQ(events->log.back(), "packet");
    EXPECT_TRUE(d.service->disableAntSerialConnection());
    d.device.runtime.advance(200ms);
    EXPECT_EQ(d.device.takeWrites(0xE00A), std::vector<Bytes>{{0x11}});  // no enable after it
    d.service->peripheralConnectionInterrupted();
    d.device.runtime.runUntilIdle();
    EXPECT_EQ(events->log.back(), "drop");
}

TEST(DisplayService, AConfigurationBeyondTheImageLimitsIsNotUploaded) {
    Display d;
    d.confirm();
    d.device.takeWrites(0xE007);
    d.app->log.clear();
    d.service->loadConfiguration(d.configuration(displaytest::emptyPages(300).c_str()));
    d.device.runtime.advance(1s);
    // Failing the load keeps the display's image: no delete request goes out.
    EXPECT_TRUE(d.device.takeWrites(0xE007).empty());
    ASSERT_EQ(d.app->log.size(), 2u);
    EXPECT_EQ(d.app->log[0], "start");
    EXPECT_EQ(d.app->log[1], "fail com.kestivo.displayConfiguration -6");
}

TEST(DisplayService, ForcedChangesProgressLimitsAndEchoScrolling) {
    Display d;
    d.confirm();
    d.upload();
    auto config = d.service->configuration();
    d.showPage(config->pageForKey("main")->binaryKey());
    d.device.takeWrites(0xE007);

    // Forced: an unchanged text is queued, and a change of another page goes out at once.
    d.service->beginForcedUpdates();
    EXPECT_TRUE(d.service->setValueForElementsWithKey("0", "power"));
    d.service->endUpdates();
    d.device.runtime.advance(100ms);
    auto forced = d.liveWrites();
    ASSERT_EQ(forced.size(), 1u);
    EXPECT_EQ(forced[0][1], config->pageForKey("other")->binaryKey());

    d.app->log.clear();
    d.service->dataPacketSent(0, 0);
    d.service->dataPacketSent(5, 0);
    d.service->dataPacketSent(50, 20);
    d.service->dataPacketSent(-1, 20);
    EXPECT_EQ(d.app->log,
              (std::vector<std::string>{"progress 0", "progress 1", "progress 1", "progress 0"}));

    d.service->setSensorSubType(11);
    d.device.takeWrites(0xE006);
    EXPECT_TRUE(d.service->setAutoPageScrollWithDelay(2.5));
    EXPECT_FALSE(d.service->isAutoPageScrolling());
    d.device.runtime.advance(50ms);
    EXPECT_EQ(d.device.takeWrites(0xE006), (std::vector<Bytes>{{0x0D, 0x00, 0xC4, 0x09}}));
    d.service->setSensorSubType(5);
    EXPECT_TRUE(d.service->setAutoPageScrollWithDelay(2.5));
    EXPECT_TRUE(d.service->isAutoPageScrolling());
    d.device.runtime.advance(50ms);
    EXPECT_TRUE(d.device.takeWrites(0xE006).empty());
}

TEST(DisplayService, TimexConfigurationTextsAreAdaptedBeforeTheUpload) {
    Display d;
    d.service->setSensorSubType(10);
    d.confirm();
    d.service->loadConfiguration(d.configuration(R"({"pages": [{"key": "p", "elements": [
        {"type": "string", "key": "a", "value": "Caf\u00e9 au lait"},
        {"type": "string", "key": "b", "font": 5, "value": "Caf\u00e9"}]}]})"));
    d.device.runtime.advance(3s);
    auto config = d.service->configuration();
    auto a = std::dynamic_pointer_cast<VLDisplayElementString>(config->elementsForKey("a")[0]);
    auto b = std::dynamic_pointer_cast<VLDisplayElementString>(config->elementsForKey("b")[0]);
    EXPECT_EQ(a->value(), "CAFE AU LAIT");
    EXPECT_EQ(b->value(), "Cafe");
}

namespace {

// Holds the service's configuration lock on another thread until released.
class ConfigurationLockHolder {
  public:
    explicit ConfigurationLockHolder(VLBTLEDisplayService& service)
        : thread_([this, &service] {
              std::unique_lock<platform::TimedMutex> held(service.configurationLock());
              std::unique_lock<std::mutex> lock(mutex_);
              holding_ = true;
              cv_.notify_all();
              cv_.wait(lock, [this] { return release_; });
          }) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return holding_; });
    }
    ~ConfigurationLockHolder() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            release_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool holding_ = false;
    bool release_ = false;
    std::thread thread_;
};

}  // namespace

TEST(DisplayService, AnUploadThatCannotTakeTheConfigurationLockFailsAndSendsNothing) {
    Display d;
    d.confirm();
    d.upload();
    auto shown = d.service->configuration();
    d.device.takeWrites(0xE007);
    d.app->log.clear();
    {
        ConfigurationLockHolder busy(*d.service);
        d.service->loadConfiguration(d.configuration(R"({"pages": [{"key": "other"}]})"));
        d.service->loadConfiguration(std::make_shared<VLDisplayConfiguration>());  // a delete
    }
    d.device.runtime.advance(3s);
    // Neither the new image, nor the old one again, nor a delete request: only the failures.
    EXPECT_TRUE(d.device.takeWrites(0xE007).empty());
    EXPECT_EQ(d.app->log, (std::vector<std::string>{"fail com.kestivo.displayConfiguration -7",
                                                    "fail com.kestivo.displayConfiguration -7"}));
    EXPECT_EQ(d.service->configuration(), shown);
    EXPECT_TRUE(d.service->deviceConfigReady());
}

TEST(DisplayService, TimexAdaptsItsOwnCopyAndLeavesTheApplicationsConfiguration) {
    Display d;
    d.service->setSensorSubType(10);
    d.confirm();
    auto mine = d.configuration(R"({"pages": [{"key": "p", "elements": [
        {"type": "string", "key": "a", "value": "Caf\u00e9 au lait"}]}]})");
    d.service->loadConfiguration(mine);
    d.device.runtime.advance(3s);
    auto value = [](const std::shared_ptr<VLDisplayConfiguration>& c) {
        return std::dynamic_pointer_cast<VLDisplayElementString>(c->elementsForKey("a").at(0))
            ->value();
    };
    EXPECT_EQ(value(mine), "Caf\xC3\xA9 au lait");
    EXPECT_EQ(value(d.service->configuration()), "CAFE AU LAIT");
}

TEST(DisplayService, PageTimeOutsBeyondTheByteShowThePageForTheLongestTime) {
    Display d;
    d.confirm();
    d.service->loadConfiguration(d.configuration());
    d.device.runtime.advance(3s);
    uint8_t main = d.service->configuration()->pageForKey("main")->binaryKey();
    d.device.takeWrites(0xE006);
    const std::pair<double, uint8_t> cases[] = {
        {300, 255},       {255, 255}, {254.9, 254}, {256, 255},
        {2.9, 2},         {0, 0},     {-4, 0},      {std::numeric_limits<double>::infinity(), 255},
        {std::nan(""), 0}};
    for (auto [seconds, byte] : cases) {
        EXPECT_TRUE(d.service->showPageWithKey("main", seconds));
        d.device.runtime.advance(20ms);
        EXPECT_EQ(d.device.takeWrites(0xE006), (std::vector<Bytes>{{0x03, main, byte}})) << seconds;
    }
}

TEST(DisplayService, AGlobalStringTooLongForOneRecordIsRefusedNotDropped) {
    Display d;
    d.confirm();
    d.service->loadConfiguration(d.configuration(R"({
        "strings": [{"key": "title", "value": "Ride"}],
        "pages": [{"key": "main", "elements": [
            {"type": "string", "key": "speed", "frame": [0, 0, 64, 20], "value": "0"}]}]})"));
    d.device.runtime.advance(3s);
    d.showPage(d.service->configuration()->pageForKey("main")->binaryKey());
    d.device.takeWrites(0xE007);
    auto title = d.service->configuration()->globalStringForKey("title");

    std::vector<bool> results;
    d.service->beginUpdates();
    // 4 bytes of record around the text: 13 text bytes fill the 17 of a packet, 14 do not.
    EXPECT_TRUE(d.service->setValueForElementsWithKey("Evening tempo", "title"));
    EXPECT_FALSE(d.service->setValueForElementsWithKey("Evening tempo!", "title"));
    d.service->endUpdatesCompletion([&results](bool delivered) { results.push_back(delivered); });
    EXPECT_EQ(title->value(), "Evening tempo");  // the refused text changed nothing
    d.device.runtime.advance(200ms);
    auto writes = d.liveWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].size(), 3u + 17u);
    EXPECT_EQ(results, std::vector<bool>{true});
}

TEST(DisplayService, WriteAnswersFreePageSlotsAsTheyFreeElementSlots) {
    Display d;
    d.confirm();
    // Ten page records at once: eight, then the tenth; the ninth goes as soon as the display
    // has answered a write, not 20 s later.
    d.hideEmptyPagesAtOnce(10);
    d.device.runtime.advance(100ms);
    auto packets = d.liveWrites();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[2][1], 1);
    EXPECT_TRUE(d.service->pageUpdatePendingQueue().empty());
    EXPECT_EQ(d.service->pageUpdateSentCount(), 0);

    // Page changes one after another never wait for the watchdog.
    for (int i = 1; i <= 5; ++i) {
        EXPECT_TRUE(d.service->setPageHiddenForPageWithKey(false, "p" + std::to_string(i)));
        d.device.runtime.advance(50ms);
        EXPECT_EQ(d.liveWrites().size(), 1u) << i;
    }
}

TEST(DisplayService, ABatchThatANewUploadDiscardsHearsOfTheFailure) {
    Display d;
    d.confirm();
    d.upload();
    d.showPage(d.service->configuration()->pageForKey("main")->binaryKey());
    std::vector<bool> results;
    d.service->beginUpdates();
    d.service->setValueForElementsWithKey("9", "power");  // another page: stays queued
    d.service->endUpdatesCompletion([&results](bool delivered) { results.push_back(delivered); });
    d.device.runtime.advance(200ms);
    EXPECT_TRUE(results.empty());
    d.service->loadConfiguration(d.configuration(R"({"pages": [{"key": "only"}]})"));
    d.device.runtime.advance(200ms);
    EXPECT_EQ(results, std::vector<bool>{false});

    // A batch whose queued change a newer change takes over does not wait for an item that is
    // gone: it completes.
    d.upload();
    d.showPage(d.service->configuration()->pageForKey("main")->binaryKey());
    std::vector<std::string> order;
    d.service->beginUpdates();
    d.service->setValueForElementsWithKey("3", "power");
    d.service->endUpdatesCompletion([&order] { order.push_back("first"); });
    d.service->setValueForElementsWithKey("4", "power");
    d.device.runtime.advance(200ms);
    EXPECT_EQ(order, std::vector<std::string>{"first"});
}

TEST(DisplayService, HiddenFrameAndPageChangesWaitForTheConfigurationLock) {
    Display d;
    d.confirm();
    d.upload();
    auto speed = d.service->configuration()->elementsForKey("speed").at(0);
    {
        ConfigurationLockHolder busy(*d.service);
        EXPECT_FALSE(d.service->setHiddenForElementsWithKey(true, "speed"));
        EXPECT_FALSE(d.service->setFrameForElementsWithKey({1, 2, 3, 4}, "speed"));
        EXPECT_FALSE(d.service->setPageHiddenForPageWithKey(true, "other"));
    }
    EXPECT_FALSE(speed->hidden());
    EXPECT_EQ(speed->frame().x, 0);
    EXPECT_FALSE(d.service->configuration()->pageForKey("other")->hidden());
    EXPECT_TRUE(d.service->setHiddenForElementsWithKey(true, "speed"));
    EXPECT_TRUE(speed->hidden());
}

TEST(DisplayService, GlobalStringsAreRefusedWhereTheImageHasNone) {
    const char* withTitle = R"({
        "strings": [{"key": "title", "value": "Ride"}],
        "pages": [{"key": "main", "elements": [
            {"type": "string", "key": "speed", "frame": [0, 0, 64, 20], "value": "0"}]}]})";
    // Versions 1 and 2 carry no global strings: a change of one could never be sent. It is
    // refused, and a batch around it completes with the change it could send.
    for (uint8_t version : {1, 2}) {
        Display d(platform::ble::kPropertyWrite, false);
        d.simDisplay->setImageVersions({version});
        d.bind();
        d.confirm();
        d.service->loadConfiguration(d.configuration(withTitle));
        d.device.runtime.advance(3s);
        ASSERT_EQ(d.service->binaryVersion(), version);
        d.showPage(d.service->configuration()->pageForKey("main")->binaryKey());
        d.device.takeWrites(0xE007);

        std::vector<bool> alone, mixed;
        d.service->beginUpdates();
        EXPECT_FALSE(d.service->setValueForGlobalStringWithKey("Sprint", "title"));
        EXPECT_FALSE(d.service->setValueForElementsWithKey("Sprint", "title"));
        d.service->endUpdatesCompletion([&alone](bool delivered) { alone.push_back(delivered); });
        d.service->beginUpdates();
        EXPECT_TRUE(d.service->setValueForElementsWithKey("31", "speed"));
        EXPECT_FALSE(d.service->setValueForElementsWithKey("Sprint", "title"));
        d.service->endUpdatesCompletion([&mixed](bool delivered) { mixed.push_back(delivered); });
        d.device.runtime.advance(60s);
        EXPECT_EQ(alone, std::vector<bool>{true}) << int(version);
        EXPECT_EQ(mixed, std::vector<bool>{true}) << int(version);
        EXPECT_EQ(d.service->configuration()->globalStringForKey("title")->value(), "Ride");
        EXPECT_TRUE(d.service->pendingElementUpdateQueue().empty());
        EXPECT_EQ(d.liveWrites().size(), 1u);
    }
    // Version 3 takes them.
    Display d;
    d.confirm();
    d.service->loadConfiguration(d.configuration(withTitle));
    d.device.runtime.advance(3s);
    ASSERT_EQ(d.service->binaryVersion(), 3);
    d.showPage(d.service->configuration()->pageForKey("main")->binaryKey());
    d.device.takeWrites(0xE007);
    std::vector<bool> results;
    d.service->beginUpdates();
    EXPECT_TRUE(d.service->setValueForGlobalStringWithKey("Sprint", "title"));
    d.service->endUpdatesCompletion([&results](bool delivered) { results.push_back(delivered); });
    d.device.runtime.advance(1s);
    EXPECT_EQ(results, std::vector<bool>{true});
    EXPECT_EQ(d.liveWrites().size(), 1u);

    // A change kept in an open batch while the display turns to an image without global
    // strings can never go out: its batch hears so instead of waiting for ever.
    d.service->beginUpdates();
    EXPECT_TRUE(d.service->setValueForGlobalStringWithKey("Tempo", "title"));
    d.simDisplay->setImageVersions({0x02});
    EXPECT_TRUE(d.service->displayControlPointCh()->getSupportedConfigVersions());
    d.device.runtime.advance(50ms);
    d.service->loadConfiguration(d.configuration(withTitle));
    d.device.runtime.advance(3s);
    ASSERT_EQ(d.service->binaryVersion(), 2);
    d.showPage(d.service->configuration()->pageForKey("main")->binaryKey());
    d.device.takeWrites(0xE007);
    results.clear();
    d.service->endUpdatesCompletion([&results](bool delivered) { results.push_back(delivered); });
    d.device.runtime.advance(1s);
    EXPECT_EQ(results, std::vector<bool>{false});
    EXPECT_TRUE(d.service->pendingElementUpdateQueue().empty());
    EXPECT_TRUE(d.liveWrites().empty());
}

TEST(DisplayService, AConfigurationTextAndTheSameLiveTextReachTheDisplayAlike) {
    // Whether it comes in the image or live, a text reaches the display adapted one way: the
    // letters GLANX and Timex have, as it is on the Echo watches.
    struct Case {
        int32_t subtype;
        std::string received;
    };
    const std::string groesse =
        "Gr\xC3\xB6\xC3\x9F"
        "e 5\xC2\xB0"
        "C";
    const Case cases[] = {{5, "Grosse 5 C"}, {10, "GROSSE 5 C"}, {6, groesse}, {11, groesse}};
    for (const auto& c : cases) {
        Display d;
        d.service->setSensorSubType(c.subtype);
        d.confirm();
        auto json = VLJson::parse(R"({"pages": [{"key": "main", "elements": [
            {"type": "string", "key": "title", "frame": [0, 0, 128, 20], "maxLength": 18}]}]})");
        json["pages"][0]["elements"][0]["value"] = groesse;
        d.service->loadConfiguration(VLDisplayConfiguration::instanceFromDictionary(json));
        d.device.runtime.advance(3s);
        auto config = d.service->configuration();
        auto title =
            std::dynamic_pointer_cast<VLDisplayElementString>(config->elementsForKey("title")[0]);
        EXPECT_EQ(title->value(), c.received) << c.subtype;
        auto expected = VLJson::parse(json.dump());
        expected["pages"][0]["elements"][0]["value"] = c.received;
        EXPECT_EQ(d.service->configurationCachedBinaryData(),
                  VLDisplayConfiguration::instanceFromDictionary(expected)
                      ->binaryRepresentationForVersion(3))
            << c.subtype;
        // The same text live is no change; another one goes out adapted the same way.
        d.showPage(config->pageForKey("main")->binaryKey());
        d.device.takeWrites(0xE007);
        EXPECT_TRUE(d.service->setValueForElementsWithKey(groesse, "title"));
        EXPECT_TRUE(d.service->pendingElementUpdateQueue().empty()) << c.subtype;
        EXPECT_TRUE(
            d.service->setValueForElementsWithKey("\xC3\x9C"
                                                  "ber",
                                                  "title"));
        d.device.runtime.advance(200ms);
        auto live = d.liveWrites();
        ASSERT_EQ(live.size(), 1u) << c.subtype;
        std::string sent(live[0].end() - std::ptrdiff_t(title->value()->size()), live[0].end());
        EXPECT_EQ(sent, *title->value());
        EXPECT_EQ(*title->value(), c.subtype == 5    ? "Uber"
                                   : c.subtype == 10 ? "UBER"
                                                     : "\xC3\x9C"
                                                       "ber");
    }
}

TEST(DisplayService, TheMemoryEstimateLeavesTheImageItsOwnKeys) {
    // The Timex estimate measures a version-1 image; the display runs version 3, whose keys
    // (global strings, system strings) the image must carry all the same.
    Display d;
    d.service->setSensorSubType(10);
    d.service->updateMemoryCalculatorReference();
    d.confirm();
    const char* config = R"({
        "strings": [{"key": "title", "value": "RIDE"}],
        "pages": [{"key": "main", "elements": [
            {"type": "string", "key": "systemStringSystemTime", "frame": [0, 0, 64, 20]},
            {"type": "string", "key": "title", "frame": [0, 20, 64, 20], "value": "RIDE"}]}]})";
    d.service->loadConfiguration(d.configuration(config));
    d.device.runtime.advance(3s);
    ASSERT_EQ(d.service->binaryVersion(), 3);
    EXPECT_EQ(d.service->configurationCachedBinaryData(),
              d.configuration(config)->binaryRepresentationForVersion(3));
    EXPECT_EQ(d.service->configuration()->globalStringForKey("title")->binaryKey(), 1);
}

TEST(DisplayService, GlobalStringsAndEveryLiveTextTakeTheModelsOneAdaptation) {
    // A global string in the image, a global string live and an element text live reach the
    // display as an element text in the image does: composed, folded where the model's font
    // needs it, and never as bytes that are not text.
    struct Case {
        int32_t subtype;
        std::string size;    // "Größe" in the image
        std::string over;    // "U" and a combining diaeresis, "ber", live
        std::string broken;  // "A", a byte that is no UTF-8, "B", live
    };
    const Case cases[] = {
        {5, "Grosse", "Uber", "A B"},
        {10, "GROSSE", "UBER", "A B"},
        {6,
         "Gr\xC3\xB6\xC3\x9F"
         "e",
         "\xC3\x9C"
         "ber",
         "A B"},
        {11,
         "Gr\xC3\xB6\xC3\x9F"
         "e",
         "\xC3\x9C"
         "ber",
         "A B"},
    };
    for (const auto& c : cases) {
        Display d;
        d.service->setSensorSubType(c.subtype);
        d.confirm();
        auto json = VLJson::parse(R"({"strings": [{"key": "size", "value": "Gr\u00f6\u00dfe"}],
            "pages": [{"key": "main", "elements": [
                {"type": "string", "key": "title", "frame": [0, 0, 128, 20], "value": "-"},
                {"type": "string", "key": "size", "frame": [0, 20, 128, 20]}]}]})");
        d.service->loadConfiguration(VLDisplayConfiguration::instanceFromDictionary(json));
        d.device.runtime.advance(3s);
        auto config = d.service->configuration();
        ASSERT_TRUE(config) << c.subtype;
        EXPECT_EQ(config->globalStringForKey("size")->value(), c.size) << c.subtype;
        auto expected = VLJson::parse(json.dump());
        expected["strings"][0]["value"] = c.size;
        EXPECT_EQ(d.service->configurationCachedBinaryData(),
                  VLDisplayConfiguration::instanceFromDictionary(expected)
                      ->binaryRepresentationForVersion(3))
            << c.subtype;

        d.showPage(config->pageForKey("main")->binaryKey());
        d.device.takeWrites(0xE007);
        auto sentText = [&d](const std::string& expected) {
            d.device.runtime.advance(200ms);
            auto live = d.liveWrites();
            if (live.size() != 1u)
                return std::string("packets: ") + std::to_string(live.size());
            return std::string(live[0].end() - std::ptrdiff_t(expected.size()), live[0].end());
        };
        EXPECT_TRUE(
            d.service->setValueForGlobalStringWithKey("U\xCC\x88"
                                                      "ber",
                                                      "size"));
        EXPECT_EQ(sentText(c.over), c.over) << c.subtype;
        // Through the element road, which passes a key no element takes on to the string.
        EXPECT_TRUE(
            d.service->setValueForElementsWithKey("A\xFF"
                                                  "B",
                                                  "size"));
        EXPECT_EQ(sentText(c.broken), c.broken) << c.subtype;
        EXPECT_EQ(config->globalStringForKey("size")->value(), c.broken);
        EXPECT_TRUE(
            d.service->setValueForElementsWithKey("A\xED\xA0\x80"
                                                  "B",
                                                  "title"));
        EXPECT_EQ(sentText(c.broken), c.broken) << c.subtype;
    }
}

TEST(DisplayService, TimexElementsOfOneKeyEachAdaptTheApplicationsText) {
    // Font 5 has small letters, the others only capitals: each element takes the text it can
    // show, whichever element of the key comes first.
    Display d;
    d.service->setSensorSubType(10);
    d.confirm();
    d.service->loadConfiguration(d.configuration(R"({"pages": [{"key": "p", "elements": [
        {"type": "string", "key": "name", "frame": [0, 0, 128, 20], "value": "-"},
        {"type": "string", "key": "name", "font": 5, "frame": [0, 20, 128, 20], "value": "-"},
        {"type": "string", "key": "name", "frame": [0, 40, 128, 20], "value": "-"}]}]})"));
    d.device.runtime.advance(3s);
    EXPECT_TRUE(d.service->setValueForElementsWithKey("Caf\xC3\xA9 au lait", "name"));
    std::vector<std::optional<std::string>> values;
    for (const auto& e : d.service->configuration()->elementsForKey("name"))
        values.push_back(std::dynamic_pointer_cast<VLDisplayElementString>(e)->value());
    EXPECT_EQ(values, (std::vector<std::optional<std::string>>{"CAFE AU LAIT", "Cafe au lait",
                                                               "CAFE AU LAIT"}));
}

namespace {

const char* const kClimbScreen = R"({"pages": [
  {"key": "climb", "elements": [
    {"type": "string", "key": "grade", "frame": [0, 0, 64, 20], "value": "0"}]}]})";
const char* const kIntervalScreen = R"({"pages": [
  {"key": "interval", "elements": [
    {"type": "string", "key": "left", "frame": [0, 0, 64, 20], "value": "0"}]}]})";

// The image of a screen with one value set in it.
std::optional<std::vector<uint8_t>> imageWith(const char* screen, const std::string& value) {
    auto json = VLJson::parse(screen);
    json["pages"][0]["elements"][0]["value"] = value;
    return VLDisplayConfiguration::instanceFromDictionary(json)->binaryRepresentationForVersion(3);
}

}  // namespace

TEST(DisplayService, TheNewestConfigurationGoesUpAfterALinkDropWithItsValues) {
    // The application changes its screen around a link drop; whenever it does, the screen it
    // chose last goes up once the display is back, with the values it set for it, and never
    // the old screen or the old screen's page.
    struct Case {
        std::string name;
        std::function<void(Display&)> run;
        const char* screen;
        const char* key;
    };
    auto loadClimb = [](Display& d) {
        d.service->loadConfiguration(d.configuration(kClimbScreen));
        EXPECT_TRUE(d.service->setValueForElementsWithKey("7", "grade"));
    };
    const Case cases[] = {
        {"loaded before the drop is noticed",
         [&](Display& d) {
             d.device.world->dropLink(SimDevice::kIdentifier);
             d.device.runtime.advance(20ms);
             loadClimb(d);
             d.dropLink();
             d.bindAgain();
             d.confirm();
         },
         kClimbScreen, "grade"},
        {"loaded during the drop",
         [&](Display& d) {
             d.dropLink();
             loadClimb(d);
             d.bindAgain();
             d.confirm();
         },
         kClimbScreen, "grade"},
        {"loaded while bound again, not yet confirmed",
         [&](Display& d) {
             d.dropLink();
             d.bindAgain();
             loadClimb(d);
             d.confirm();
         },
         kClimbScreen, "grade"},
        {"loaded during the re-upload",
         [&](Display& d) {
             d.dropLink();
             d.bindAgain();
             d.confirmWithoutWaiting();
             loadClimb(d);
         },
         kClimbScreen, "grade"},
        {"loaded during a second drop that cut the re-upload",
         [&](Display& d) {
             d.dropLink();
             d.bindAgain();
             d.confirmWithoutWaiting();
             d.dropLink();
             loadClimb(d);
             d.bindAgain();
             d.confirm();
         },
         kClimbScreen, "grade"},
        {"loaded during the drop, then dropped again before the upload",
         [&](Display& d) {
             d.dropLink();
             loadClimb(d);
             d.bindAgain();
             d.dropLink();
             d.bindAgain();
             d.confirm();
         },
         kClimbScreen, "grade"},
        {"a second load before the first reaches the display",
         [&](Display& d) {
             d.dropLink();
             loadClimb(d);
             d.service->loadConfiguration(d.configuration(kIntervalScreen));
             EXPECT_TRUE(d.service->setValueForElementsWithKey("7", "left"));
             EXPECT_FALSE(d.service->setValueForElementsWithKey("8", "grade"));
             d.bindAgain();
             d.confirm();
         },
         kIntervalScreen, "left"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Display d;
        d.confirm();
        d.upload();
        d.showPage(d.service->configuration()->pageForKey("other")->binaryKey());
        d.device.takeWrites(0xE006);
        d.device.takeWrites(0xE007);
        d.app->log.clear();

        c.run(d);
        d.device.runtime.advance(5s);

        EXPECT_EQ(d.service->configurationCachedBinaryData(), imageWith(c.screen, "7"));
        d.device.takeWrites(0xE007);
        EXPECT_EQ(d.simDisplay->lastImageTaken(), imageWith(c.screen, "7"));
        ASSERT_FALSE(d.app->log.empty());
        EXPECT_EQ(displaytest::lastLoading(d.app->log), "finish");
        EXPECT_TRUE(d.service->deviceConfigReady());
        // The old screen's page is not asked for on the new one.
        for (const auto& w : d.device.takeWrites(0xE006))
            EXPECT_NE(w.at(0), 0x03);
        EXPECT_EQ(d.service->pendingPageBinaryKey(), 255);
        EXPECT_FALSE(d.service->pendingConfiguration());
        // The new screen takes its values live from now on.
        d.showPage(d.service->configuration()->pages().at(0)->binaryKey());
        d.device.takeWrites(0xE007);
        EXPECT_TRUE(d.service->setValueForElementsWithKey("9", c.key));
        d.device.runtime.advance(200ms);
        EXPECT_EQ(d.liveWrites().size(), 1u);
    }
}

TEST(DisplayService, AFrameTheBinaryFieldsCannotCarryIsRefusedAndTheScreenStays) {
    Display d;
    d.confirm();
    d.upload();
    auto running = d.service->configuration();
    auto image = d.service->configurationCachedBinaryData();
    d.showPage(running->pageForKey("main")->binaryKey());
    d.device.takeWrites(0xE007);
    d.app->log.clear();

    // A whole configuration: refused with the element and the field named, nothing sent.
    d.service->loadConfiguration(d.configuration(R"({"pages": [{"key": "low", "elements": [
        {"type": "string", "key": "deep", "frame": [0, 300, 64, 20], "value": "x"}]}]})"));
    d.device.runtime.advance(1s);
    EXPECT_EQ(d.app->log,
              (std::vector<std::string>{"start", "fail com.kestivo.displayConfiguration -6"}));
    ASSERT_EQ(d.app->errors.size(), 1u);
    EXPECT_NE(d.app->errors[0].find("element 'deep' on page 'low': y 300 is beyond"),
              std::string::npos)
        << d.app->errors[0];
    EXPECT_TRUE(d.device.takeWrites(0xE007).empty());
    EXPECT_EQ(d.service->configuration(), running);
    EXPECT_EQ(d.service->configurationCachedBinaryData(), image);
    EXPECT_TRUE(d.service->deviceConfigReady());

    // A live frame: refused, nothing queued; a frame that fits goes out.
    const VLDisplayRect refused[] = {{0, 300, 64, 20}, {-1, 0, 64, 20}, {0, 0, 64, std::nan("")}};
    for (const auto& frame : refused) {
        EXPECT_FALSE(d.service->setFrameForElementsWithKey(frame, "speed"));
        EXPECT_EQ(running->elementsForKey("speed").at(0)->frame().y, 0);
    }
    EXPECT_TRUE(d.service->pendingElementUpdateQueue().empty());
    EXPECT_TRUE(d.service->setFrameForElementsWithKey({0, 255, 64, 20}, "speed"));
    d.device.runtime.advance(200ms);
    EXPECT_EQ(d.liveWrites().size(), 1u);
    // The screen keeps running: a value still goes out live.
    EXPECT_TRUE(d.service->setValueForElementsWithKey("12", "speed"));
    d.device.runtime.advance(200ms);
    EXPECT_EQ(d.liveWrites().size(), 1u);
}

TEST(DisplayService, ALiveTextTheImageCannotCarryIsRefusedAndTheScreenSurvivesADrop) {
    // An element's text goes up again in the image after a link drop, whose text field is one
    // byte long: a live text longer than that, as the model receives it, is refused when it is
    // set, and the screen with the text it had goes up again.
    std::string composesLonger;
    for (int i = 0; i < 63; ++i)
        composesLonger += "\xF0\x9D\x85\x9E";  // 4 bytes, 8 once composed (it decomposes)
    struct Case {
        const char* name;
        int32_t subtype;
        std::string text;
    };
    const Case cases[] = {
        {"300 letters", VL_SENSOR_SUBTYPE_GLANX, std::string(300, 'a')},
        {"252 bytes that are 504 once composed", VL_SENSOR_SUBTYPE_ECHO, composesLonger},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Display d;
        d.service->setSensorSubType(c.subtype);
        d.confirm();
        d.service->loadConfiguration(d.configuration(kClimbScreen));
        d.device.runtime.advance(3s);
        ASSERT_TRUE(d.service->deviceConfigReady());
        EXPECT_TRUE(d.service->setValueForElementsWithKey("7", "grade"));
        EXPECT_FALSE(d.service->setValueForElementsWithKey(c.text, "grade"));
        auto grade = std::dynamic_pointer_cast<VLDisplayElementString>(
            d.service->configuration()->elementsForKey("grade").at(0));
        EXPECT_EQ(grade->value(), "7");
        // The image would carry 255 bytes, a live record 14 only: the longer text is refused
        // rather than shown cut.
        EXPECT_FALSE(d.service->setValueForElementsWithKey(std::string(255, 'b'), "grade"));
        EXPECT_TRUE(d.service->setValueForElementsWithKey(std::string(14, 'b'), "grade"));
        EXPECT_TRUE(d.service->setValueForElementsWithKey("7", "grade"));
        d.app->log.clear();

        d.dropLink();
        d.bindAgain();
        d.confirm();
        d.device.runtime.advance(5s);
        EXPECT_EQ(d.service->configurationCachedBinaryData(), imageWith(kClimbScreen, "7"));
        ASSERT_FALSE(d.app->log.empty());
        EXPECT_EQ(displaytest::lastLoading(d.app->log), "finish");
        EXPECT_TRUE(d.service->deviceConfigReady());
    }
}

// A batch still open when the connection ends loses its changes: when its closing comes after
// the end (another thread closing it as the application disconnects), it hears that they were
// not delivered. A batch opened afterwards starts afresh.
TEST(DisplayService, ABatchOpenAsTheConnectionEndsHearsItsChangesWereNotDelivered) {
    Display d;
    d.confirm();
    d.upload();
    d.showPage(d.service->configuration()->pageForKey("main")->binaryKey());
    d.device.takeWrites(0xE007);
    std::vector<bool> results;
    d.service->beginUpdates();
    EXPECT_TRUE(d.service->setValueForElementsWithKey("7", "a"));
    d.service->answerLoadsOfEndingConnection();
    d.service->endUpdatesCompletion([&results](bool delivered) { results.push_back(delivered); });
    d.device.runtime.advance(200ms);
    EXPECT_EQ(results, std::vector<bool>{false});
    EXPECT_TRUE(d.liveWrites().empty());

    std::vector<bool> next;
    d.service->beginUpdates();
    d.service->endUpdatesCompletion([&next](bool delivered) { next.push_back(delivered); });
    d.device.runtime.advance(200ms);
    EXPECT_EQ(next, std::vector<bool>{true});
}

// A batch whose changes went into a screen loaded but not up yet (the display has not confirmed
// the application) is told when that screen has gone up, and delivered only then; when the
// screen never goes up (a newer one is loaded in its place, or the connection ends first), it
// hears that its changes were not delivered; and so it does when the screen has not gone up
// after a while (the display never confirms).
TEST(DisplayService, ABatchOfAScreenNotUpYetIsToldWhenTheScreenGoesUp) {
    enum class Then { Confirmed, NewerScreenLoaded, ConnectionEnds, NeverConfirmed, LinkReturns };
    const std::pair<Then, std::vector<bool>> cases[] = {
        {Then::Confirmed, {true}},          {Then::LinkReturns, {true}},
        {Then::NewerScreenLoaded, {false}}, {Then::ConnectionEnds, {false}},
        {Then::NeverConfirmed, {false}},
    };
    for (const auto& [then, told] : cases) {
        SCOPED_TRACE(static_cast<int>(then));
        Display d;
        d.service->loadConfiguration(d.configuration());
        std::vector<bool> results;
        d.service->beginUpdates();
        EXPECT_TRUE(d.service->setValueForElementsWithKey("7", "a"));
        d.service->endUpdatesCompletion(
            [&results](bool delivered) { results.push_back(delivered); });
        d.device.runtime.advance(200ms);
        EXPECT_TRUE(results.empty()) << "told before the screen went up";
        switch (then) {
            case Then::Confirmed:
                d.confirm();
                break;
            case Then::NewerScreenLoaded:
                d.service->loadConfiguration(d.configuration(R"({"pages": [{"key": "only"}]})"));
                d.confirm();
                break;
            case Then::ConnectionEnds:
                d.service->answerLoadsOfEndingConnection();
                break;
            case Then::NeverConfirmed:
                d.device.runtime.advance(25s);
                EXPECT_TRUE(results.empty());
                break;
            case Then::LinkReturns:  // the link drops first and the screen goes up on the next
                d.dropLink();
                d.bindAgain();
                EXPECT_TRUE(results.empty());
                d.confirm();
                break;
        }
        d.device.runtime.advance(6s);
        EXPECT_EQ(results, told);
        if (then == Then::Confirmed || then == Then::LinkReturns) {
            ASSERT_TRUE(d.service->configuration());
            auto shown = std::dynamic_pointer_cast<VLDisplayElementString>(
                d.service->configuration()->elementsForKey("a").at(0));
            ASSERT_TRUE(shown);
            EXPECT_EQ(shown->value(), "7");
        }
    }
}

// A batch still open when the screen holding its changes has gone up (or when the connection
// ended) is told as it closes: delivered when that screen is up, not delivered when the
// connection ended before it was, rather than waiting for a screen that already went up or can
// no longer go up.
TEST(DisplayService, ABatchClosedAfterItsScreenWentUpOrItsConnectionEndedIsToldAtOnce) {
    enum class Meanwhile { ScreenWentUp, ConnectionEnded };
    const std::pair<Meanwhile, std::vector<bool>> cases[] = {
        {Meanwhile::ScreenWentUp, {true}},
        {Meanwhile::ConnectionEnded, {false}},
    };
    for (const auto& [meanwhile, told] : cases) {
        SCOPED_TRACE(static_cast<int>(meanwhile));
        Display d;
        d.service->loadConfiguration(d.configuration());
        std::vector<bool> results;
        d.service->beginUpdates();
        EXPECT_TRUE(d.service->setValueForElementsWithKey("7", "a"));
        if (meanwhile == Meanwhile::ScreenWentUp) {
            d.confirm();
            d.device.runtime.advance(6s);
        } else {
            d.service->answerLoadsOfEndingConnection();
        }
        d.service->endUpdatesCompletion(
            [&results](bool delivered) { results.push_back(delivered); });
        d.device.runtime.advance(200ms);
        EXPECT_EQ(results, told);
        d.device.runtime.advance(40s);
        EXPECT_EQ(results, told) << "told again";
    }
}
