// The display service on real queues: the radio and every peripheral event on the Bluetooth
// queue's own thread, element and page packets on the service's two queues, the application's
// changes and the delegate calls on the test thread as the main run loop. Waits are bounded and
// end as soon as the awaited state is reached. Built with ThreadSanitizer (tools/test --tsan),
// this shows that live changes and the packets built from them share the configuration safely.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/display/VLDisplayElementString.h"
#include "VLConnector/display/service/VLBTLEDisplayGLANXService.h"
#include "VLConnector/display/service/tests/DisplayTestSupport.h"
#include "platform/ble/CentralManager.h"
#include "platform/ble/PeripheralDelegate.h"
#include "platform/runtime/Clock.h"
#include "sim/ble/SimDisplay.h"
#include "sim/ble/World.h"

using namespace std::chrono_literals;
using platform::ble::Bytes;
using sim::ble::SimDisplay;

namespace {

constexpr const char* kIdentifier = "5D1A0C3E-2B4F-4E6A-9C1D-7E8F9A0B1C2E";

// Runs the main queue until `done` holds or 10 s have passed.
template <class Predicate>
bool runMainUntil(Predicate done) {
    auto deadline = platform::Clock::now() + 10s;
    while (!done() && platform::Clock::now() < deadline)
        platform::DispatchQueue::main()->drainMain(platform::Clock::now() + 5ms);
    return done();
}

// Central and peripheral events: counts what the test waits for, and hands the service's
// events to it as the device object would.
struct Link : platform::ble::CentralManagerDelegate, platform::ble::PeripheralDelegate {
    std::mutex mutex;
    bool connected = false;
    bool servicesFound = false;
    bool characteristicsFound = false;
    std::shared_ptr<VLBTLEDisplayGLANXService> service;

    bool is(bool Link::*flag) {
        std::lock_guard<std::mutex> lock(mutex);
        return this->*flag;
    }
    void set(bool Link::*flag) {
        std::lock_guard<std::mutex> lock(mutex);
        this->*flag = true;
    }
    std::shared_ptr<VLBTLEDisplayGLANXService> target() {
        std::lock_guard<std::mutex> lock(mutex);
        return service;
    }

    void centralManagerDidUpdateState(
        const std::shared_ptr<platform::ble::CentralManager>&) override {}
    void centralManagerDidConnectPeripheral(
        const std::shared_ptr<platform::ble::CentralManager>&,
        const std::shared_ptr<platform::ble::Peripheral>&) override {
        set(&Link::connected);
    }
    void peripheralDidDiscoverServices(const std::shared_ptr<platform::ble::Peripheral>&,
                                       const platform::ble::Error*) override {
        set(&Link::servicesFound);
    }
    void peripheralDidDiscoverCharacteristics(const std::shared_ptr<platform::ble::Peripheral>&,
                                              const std::shared_ptr<platform::ble::Service>&,
                                              const platform::ble::Error*) override {
        set(&Link::characteristicsFound);
    }
    void peripheralDidUpdateValueForCharacteristic(
        const std::shared_ptr<platform::ble::Peripheral>& p,
        const std::shared_ptr<platform::ble::Characteristic>& c,
        const platform::ble::Error* e) override {
        if (auto s = target())
            s->peripheralDidUpdateValueForCharacteristic(p, c, e);
    }
    void peripheralDidWriteValueForCharacteristic(
        const std::shared_ptr<platform::ble::Peripheral>& p,
        const std::shared_ptr<platform::ble::Characteristic>& c,
        const platform::ble::Error* e) override {
        if (auto s = target())
            s->peripheralDidWriteValueForCharacteristic(p, c, e);
    }
    void peripheralDidUpdateNotificationState(
        const std::shared_ptr<platform::ble::Peripheral>& p,
        const std::shared_ptr<platform::ble::Characteristic>& c,
        const platform::ble::Error* e) override {
        if (auto s = target())
            s->peripheralDidUpdateNotificationStateForCharacteristic(p, c, e);
    }
};

struct NoFirmware : VLDisplayFirmwareLink {
    bool sendConnectionConfirmForRole(int32_t, const std::string&, const std::string&,
                                      const std::string&) override {
        return true;
    }
    bool sendShutdown() override { return true; }
};

struct LoadCountingApp : VLDisplayConnectionDelegate {
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::atomic<int> failed{0};
    // What the application does as it hears that a load starts, ends or fails.
    std::function<void()> onStart;
    std::function<void()> onFinish;
    std::function<void()> onFail;
    // What it heard, in order: "start", "finish", "fail".
    std::mutex heardMutex;
    std::vector<std::string> heard;
    bool respondsTo(VLDisplayConnectionOperation) const override { return true; }
    void displayConnectionDidStartConfigurationLoading(const Connection&) override {
        ++started;
        hear("start", onStart);
    }
    void displayConnectionDidFinishConfigurationLoading(const Connection&) override {
        ++finished;
        hear("finish", onFinish);
    }
    void displayConnectionDidFailConfigurationLoadingWithError(const Connection&,
                                                               const VLError&) override {
        ++failed;
        hear("fail", onFail);
    }
    // What the application does as it hears a setting's or a page's answer, and the answers it
    // heard, in order.
    std::function<void()> onAnswer;
    std::vector<std::string> answers;  // heardMutex
    void displayConnectionDidRespondBacklightOn(const Connection&, bool on) override {
        hearAnswer(on ? "backlight on" : "backlight off");
    }
    void displayConnectionDidRespondDisplayInverted(const Connection&, bool inverted) override {
        hearAnswer(inverted ? "inverted" : "not inverted");
    }
    void displayConnectionDidRespondPageVisableWithKey(
        const Connection&, const std::optional<std::string>& key) override {
        hearAnswer("page " + key.value_or("none"));
    }
    std::vector<std::string> heardSoFar() {
        std::lock_guard<std::mutex> lock(heardMutex);
        return heard;
    }
    std::vector<std::string> answersSoFar() {
        std::lock_guard<std::mutex> lock(heardMutex);
        return answers;
    }

  private:
    void hearAnswer(const std::string& what) {
        {
            std::lock_guard<std::mutex> lock(heardMutex);
            answers.push_back(what);
        }
        if (onAnswer)
            onAnswer();
    }
    void hear(const char* what, const std::function<void()>& then) {
        {
            std::lock_guard<std::mutex> lock(heardMutex);
            heard.push_back(what);
        }
        if (then)
            then();
    }
};

const char* const kRideAndLapPages = R"({"pages": [
  {"key": "ride", "elements": [
    {"type": "string", "key": "speed", "frame": [0, 0, 64, 20], "value": "0"},
    {"type": "string", "key": "cadence", "frame": [0, 20, 64, 20], "value": "0"},
    {"type": "rect", "key": "bar", "frame": [0, 40, 10, 4], "fillColor": 0}]},
  {"key": "lap", "elements": [
    {"type": "string", "key": "time", "frame": [0, 0, 64, 20], "value": "0:00"}]}]})";

// The ride and lap pages with the speed element's first text: each text an image of its own.
std::shared_ptr<VLDisplayConfiguration> rideScreen(const std::string& speed) {
    auto pages = VLJson::parse(kRideAndLapPages);
    pages["pages"][0]["elements"][0]["value"] = speed;
    return VLDisplayConfiguration::instanceFromDictionary(pages);
}

std::optional<std::string> speedOf(const std::shared_ptr<VLDisplayConfiguration>& screen) {
    if (!screen || screen->elementsForKey("speed").empty())
        return std::nullopt;
    auto speed =
        std::dynamic_pointer_cast<VLDisplayElementString>(screen->elementsForKey("speed").at(0));
    return speed ? speed->value() : std::nullopt;
}

// The simulated display linked on its own Bluetooth queue, with a display service bound to it
// and confirmed, ready for an upload.
struct LinkedDisplay {
    std::shared_ptr<SimDisplay> simDisplay;
    std::shared_ptr<sim::ble::World> world = sim::ble::World::create();
    std::shared_ptr<Link> link = std::make_shared<Link>();
    std::shared_ptr<platform::DispatchQueue> bluetooth =
        platform::DispatchQueue::create("display.threads.btle");
    std::shared_ptr<platform::ble::CentralManager> central;
    std::shared_ptr<platform::ble::Peripheral> peripheral;
    std::shared_ptr<VLBTLEDisplayGLANXService> service = VLBTLEDisplayGLANXService::create();
    std::shared_ptr<LoadCountingApp> app = std::make_shared<LoadCountingApp>();

    explicit LinkedDisplay(std::shared_ptr<SimDisplay> display = SimDisplay::create(kIdentifier))
        : simDisplay(std::move(display)) {
        world->setLatency(1ms);
        world->setConnectLatency(2ms);
        world->addPeripheral(simDisplay->spec());
        central = world->createCentral(link, bluetooth);
        peripheral = central->retrievePeripherals({kIdentifier}).at(0);
        peripheral->setDelegate(link);
    }
    // How the display confirms the application: it answers the confirmation, it has no
    // connection control point, or the test confirms it later.
    enum class Confirm { ByAnswer, NoControlPoint, Later };
    // Connects, binds and confirms; false when a step did not come.
    bool connect(Confirm confirm = Confirm::ByAnswer) {
        central->connectPeripheral(peripheral);
        if (!runMainUntil([&] { return link->is(&Link::connected); }))
            return false;
        peripheral->discoverServices(std::nullopt);
        if (!runMainUntil([&] { return link->is(&Link::servicesFound); }))
            return false;
        std::shared_ptr<platform::ble::Service> gattService;
        for (const auto& candidate : peripheral->services())
            if (VLUUIDServices::shortUUID(candidate->uuid()) == 0xEE02)
                gattService = candidate;
        if (!gattService)
            return false;
        peripheral->discoverCharacteristics(std::nullopt, gattService);
        if (!runMainUntil([&] { return link->is(&Link::characteristicsFound); }))
            return false;
        service->setSensorSubType(5);
        service->setFirmwareLink(std::make_shared<NoFirmware>());
        service->setDelegate(app);
        {
            std::lock_guard<std::mutex> lock(link->mutex);
            link->service = service;
        }
        // Binding and confirmation come from the Bluetooth queue, as they do from the device.
        bluetooth->sync([&] { service->startUpdatingForService(gattService, peripheral); });
        if (!runMainUntil([&] {
                auto transfer = service->dataTransferCh();
                return transfer && transfer->isTransferReady();
            }))
            return false;
        if (confirm == Confirm::Later)
            return true;
        bluetooth->sync([&] {
            if (confirm == Confirm::NoControlPoint) {
                service->connectionControlPointNotAvailable();
                return;
            }
            service->connectionControlPointDidBecomeAvailable();
            service->connectionControlPointDidRespondWithResult(1, std::nullopt);
        });
        return runMainUntil([&] { return service->connectionComplete(); }) &&
               runMainUntil([&] { return service->dataTransferCh()->isTransferReady(); });
    }
    // Connects, binds and confirms, then puts `screen` up: the application has heard it
    // finish, and the display has told the page it shows.
    testing::AssertionResult connectShowing(const std::shared_ptr<VLDisplayConfiguration>& screen) {
        if (!connect())
            return testing::AssertionFailure() << "not connected and confirmed";
        service->loadConfiguration(screen);
        if (!runMainUntil([&] { return app->finished == 1 && service->currentPage(); }))
            return testing::AssertionFailure()
                   << "the screen did not go up: " << testing::PrintToString(app->heardSoFar());
        return testing::AssertionSuccess();
    }
    ~LinkedDisplay() {
        service->prepareForDelete();
        {
            std::lock_guard<std::mutex> lock(link->mutex);
            link->service.reset();
        }
        central->cancelPeripheralConnection(peripheral);
        bluetooth->sync([] {});
        platform::DispatchQueue::main()->drainMain(platform::Clock::now() + 20ms);
    }
};

}  // namespace

TEST(DisplayServiceThreads, LiveChangesWhilePacketsAreBuiltOnTheirQueues) {
    LinkedDisplay display;
    ASSERT_TRUE(display.connectShowing(rideScreen("0")));
    auto& service = display.service;
    auto& world = display.world;

    // The application changes texts, visibility, frames and a page while the queues pack and
    // send, and the Bluetooth queue delivers the write answers.
    std::atomic<int> completions{0};
    const int rounds = 120;
    for (int i = 0; i < rounds; ++i) {
        service->beginUpdates();
        EXPECT_TRUE(service->setPageHiddenForPageWithKey(i % 2 == 0, "lap"));
        EXPECT_TRUE(service->setHiddenForElementsWithKey(i % 2 == 1, "cadence"));
        EXPECT_TRUE(service->setFrameForElementsWithKey({double(i % 50), 40, 10, 4}, "bar"));
        EXPECT_TRUE(service->setValueForElementsWithKey(std::to_string(i), "speed"));
        service->endUpdatesCompletion([&completions](bool) { ++completions; });
        EXPECT_TRUE(service->setValueForElementsWithKey(std::to_string(i % 60), "time"));
        platform::DispatchQueue::main()->drainMain(platform::Clock::now() + 1ms);
    }
    ASSERT_TRUE(runMainUntil([&] {
        for (auto& item : service->pendingElementUpdateQueue())
            if (item->pageBinaryKey() == 0)
                return false;  // the shown page's changes still to go
        return service->pageUpdatePendingQueue().empty() && completions == rounds;
    }));

    // The last value of the shown page's speed went out last.
    auto speed = service->configuration()->elementsForKey("speed").at(0)->binaryKey();
    Bytes last;
    for (const auto& w : world->writes())
        if (VLUUIDServices::shortUUID(w.characteristic) == 0xE007 && w.value.size() > 3 &&
            w.value[0] == 0x0B)
            for (size_t at = 3; at + 2 < w.value.size(); ++at)
                if (w.value[at] == speed && w.value[at + 1] == 0x0A)
                    last = {w.value[at + 2]};
    EXPECT_EQ(last, Bytes{rounds - 1});
}

TEST(DisplayServiceThreads, TheRunningScreenLoadedAgainAsItGoesBackUpUnheardIsAnswered) {
    // A display with room for the configuration only: a bigger screen is refused at its start,
    // and the configuration goes back up without a word to the application.
    auto simDisplay = SimDisplay::create(kIdentifier);
    simDisplay->setRoomForImages(400);
    LinkedDisplay display(simDisplay);
    ASSERT_TRUE(display.connectShowing(rideScreen("0")));
    auto& service = display.service;
    auto& app = display.app;
    auto load = [&](const std::string& json) {
        service->loadConfiguration(
            VLDisplayConfiguration::instanceFromDictionary(VLJson::parse(json)));
    };
    // Slow answers, so that the running screen is still going back up when the failure is told.
    display.world->setLatency(20ms);
    load(displaytest::emptyPages(200));
    ASSERT_TRUE(runMainUntil([&] { return app->failed == 1; }));
    auto transfer = service->dataTransferCh();
    ASSERT_TRUE(transfer->isTransferring());

    // The main thread waits while the display takes the running screen back: its outcome is on
    // its way when the application loads that screen again.
    auto deadline = platform::Clock::now() + 10s;
    while (transfer->isTransferring() && platform::Clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_FALSE(transfer->isTransferring());
    load(kRideAndLapPages);
    EXPECT_TRUE(runMainUntil([&] { return app->finished == 2; }));
    EXPECT_EQ(app->started, 3);
    EXPECT_EQ(app->failed, 1);
}

TEST(DisplayServiceThreads, AValueSetAsAnotherScreenStartsGoingUpReachesThatScreen) {
    LinkedDisplay display;
    ASSERT_TRUE(display.connectShowing(rideScreen("0")));
    auto& service = display.service;
    auto& app = display.app;

    // As the next screen starts going up the application sets its speed, and the element
    // queue's thread takes its turn with the change before the upload goes on.
    app->onStart = [&] {
        EXPECT_TRUE(service->setValueForElementsWithKey("41", "speed"));
        auto deadline = platform::Clock::now() + 10s;
        while (service->deviceConfigReady() && !service->pendingElementUpdateQueue().empty() &&
               platform::Clock::now() < deadline)
            std::this_thread::yield();
    };
    // The same pages with another first speed: an image of its own.
    auto next = VLJson::parse(kRideAndLapPages);
    next["pages"][0]["elements"][0]["value"] = "7";
    service->loadConfiguration(VLDisplayConfiguration::instanceFromDictionary(next));
    ASSERT_TRUE(runMainUntil([&] {
        return app->finished == 2 && service->currentPage() &&
               service->pendingElementUpdateQueue().empty();
    }));
    app->onStart = nullptr;
    EXPECT_EQ(app->failed, 0);

    // The new screen's image went up without the change: the change follows it, live.
    auto speed = service->configuration()->elementsForKey("speed").at(0)->binaryKey();
    auto writes = display.world->writes();
    auto uploadEnd = std::find_if(writes.rbegin(), writes.rend(), [](const auto& w) {
        return VLUUIDServices::shortUUID(w.characteristic) == 0xE007 && !w.value.empty() &&
               w.value[0] == 0x07;
    });
    ASSERT_NE(uploadEnd, writes.rend());
    bool followed = false;
    for (auto it = writes.rbegin(); it != uploadEnd; ++it)
        if (VLUUIDServices::shortUUID(it->characteristic) == 0xE007 && it->value.size() > 5 &&
            it->value[0] == 0x0B && it->value[3] == speed && it->value[4] == 0x0A &&
            it->value[5] == 41)
            followed = true;
    EXPECT_TRUE(followed);
}

namespace {

// Runs `act` on a thread of its own once `ready` holds (or 10 s have passed), while the main
// queue runs on this thread.
template <class Ready, class Act>
void onAnotherThreadOnce(Ready ready, Act act) {
    std::atomic<bool> done{false};
    std::thread other([&] {
        auto deadline = platform::Clock::now() + 10s;
        while (!ready() && platform::Clock::now() < deadline)
            std::this_thread::yield();
        act();
        done = true;
    });
    runMainUntil([&] { return done.load(); });
    other.join();
}

// A screen that waited for the upload before it (cancelled for it) goes up from the main
// queue; the application sets a value or loads a newer screen from another thread as soon as
// the screen is no longer seen waiting. Either reaches the screen the display ends with.
TEST(DisplayServiceThreads, WhatAnotherThreadDoesAsAWaitingScreenGoesUpReachesTheNewestScreen) {
    struct Case {
        const char* name;
        // Done on the other thread in round `i`; returns the speed the display must end with.
        std::function<std::string(VLBTLEDisplayGLANXService&, int)> act;
    };
    const Case cases[] = {
        {"a value set",
         [](VLBTLEDisplayGLANXService& service, int i) {
             std::string value = std::to_string(500 + i);
             EXPECT_TRUE(service.setValueForElementsWithKey(value, "speed"));
             return value;
         }},
        {"a newer screen loaded",
         [](VLBTLEDisplayGLANXService& service, int i) {
             std::string value = std::to_string(700 + i);
             service.loadConfiguration(rideScreen(value));
             return value;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkedDisplay display;
        ASSERT_TRUE(display.connectShowing(rideScreen("0")));
        auto& service = display.service;
        for (int i = 0; i < 40; ++i) {
            SCOPED_TRACE(i);
            // One on its way, and one loaded after it that waits for its cancel to end.
            service->loadConfiguration(rideScreen(std::to_string(100 + i)));
            service->loadConfiguration(rideScreen(std::to_string(300 + i)));
            std::string expected;
            onAnotherThreadOnce([&] { return !service->pendingConfiguration(); },
                                [&] { expected = c.act(*service, i); });
            ASSERT_TRUE(runMainUntil([&] {
                return !service->pendingConfiguration() && service->deviceConfigReady() &&
                       speedOf(service->configuration()) == expected;
            })) << "the display ends with speed "
                << speedOf(service->configuration()).value_or("(none)") << ", not " << expected;
        }
    }
}

// Both threads go on at once from here (each waits until the other has arrived).
struct Meeting {
    std::atomic<int> arrived{0};
    void meet(int of = 2) {
        ++arrived;
        while (arrived.load() < of)
            std::this_thread::yield();
    }
};

}  // namespace

TEST(DisplayServiceThreads, TwoScreensLoadedAtOnceFromTwoThreadsTheDisplayTakesTheOneThatRuns) {
    LinkedDisplay display;
    ASSERT_TRUE(display.connect());
    auto& service = display.service;
    auto& app = display.app;
    auto transfer = service->dataTransferCh();
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        // Two screens; the same screen from both; the same pages as two objects.
        auto mine = rideScreen("m" + std::to_string(round));
        auto theirs = round % 3 == 0   ? rideScreen("t" + std::to_string(round))
                      : round % 3 == 1 ? mine
                                       : rideScreen("m" + std::to_string(round));
        Meeting meeting;
        std::thread other([&] {
            meeting.meet();
            service->loadConfiguration(theirs);
        });
        meeting.meet();
        service->loadConfiguration(mine);
        other.join();
        // Every load heard of ends (taken, or refused as replaced), and nothing waits any more.
        ASSERT_TRUE(runMainUntil([&] {
            return app->started == app->finished + app->failed && transfer->isTransferReady() &&
                   !service->pendingConfiguration() && service->deviceConfigReady();
        }));
        // The display holds the image of the screen the service runs, not another.
        ASSERT_TRUE(display.simDisplay->lastImageTaken());
        ASSERT_EQ(display.simDisplay->lastImageTaken(), service->configurationCachedBinaryData());
    }
}

// A batch that changed a screen waiting to go up is closed on another thread while that
// screen's image is being built (the configuration lock is held): it is told that the change
// reached the display, and the display shows it.
TEST(DisplayServiceThreads, ABatchClosedAsItsScreensImageIsBuiltIsDelivered) {
    LinkedDisplay display;
    ASSERT_TRUE(display.connectShowing(rideScreen("0")));
    auto& service = display.service;
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        service->loadConfiguration(rideScreen(std::to_string(100 + i)));
        service->beginUpdates();
        service->loadConfiguration(rideScreen(std::to_string(300 + i)));
        const std::string value = std::to_string(500 + i);
        ASSERT_TRUE(service->setValueForElementsWithKey(value, "speed"));
        // Outlives the round: a completion that comes late finds it still.
        auto told = std::make_shared<std::atomic<int>>(-1);
        onAnotherThreadOnce(
            [&] {
                // Someone holds the configuration lock: most often the upload building the
                // waiting screen's image.
                if (!service->configurationLock().try_lock())
                    return true;
                service->configurationLock().unlock();
                return false;
            },
            [&] { service->endUpdatesCompletion([told](bool delivered) { *told = delivered; }); });
        ASSERT_TRUE(runMainUntil([&] {
            return *told != -1 && !service->pendingConfiguration() && service->deviceConfigReady();
        }));
        ASSERT_EQ(*told, 1);
        ASSERT_TRUE(runMainUntil([&] {
            return speedOf(service->configuration()) == value &&
                   service->pendingElementUpdateQueue().empty();
        }));
    }
}

// The application waits, in its answer to a load, for another thread that loads a screen: that
// load goes on (the service calls the application with none of its locks held), and every
// outcome is told once, in the order the service came to it.
TEST(DisplayServiceThreads, AnApplicationThatWaitsInItsAnswerForAnotherThreadsLoadIsNotStuck) {
    struct Case {
        const char* name;
        std::function<void()> LoadCountingApp::*hook;
        // Loaded from the test's thread: the hooked answer is of its load.
        std::string screen;
        // What the application may hear.
        std::vector<std::vector<std::string>> heard;
    };
    const Case cases[] = {
        // The other thread's screen replaces the one going up: it is cancelled, unless the
        // display took all of it already.
        {"as a load starts", &LoadCountingApp::onStart, "a",
         {{"start", "fail", "start", "finish"}, {"start", "finish", "start", "finish"}}},
        {"as a load finishes", &LoadCountingApp::onFinish, "a",
         {{"start", "finish", "start", "finish"}}},
        // The display has no room for it; the other thread's screen goes up in place of the
        // running one going back up unheard.
        {"as a load fails", &LoadCountingApp::onFail, "too big",
         {{"start", "fail", "start", "finish"}}},
    };
    auto screenNamed = [](const std::string& name) {
        return name == "too big" ? VLDisplayConfiguration::instanceFromDictionary(
                                       VLJson::parse(displaytest::emptyPages(200)))
                                 : rideScreen(name);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto simDisplay = SimDisplay::create(kIdentifier);
        simDisplay->setRoomForImages(400);
        LinkedDisplay display(simDisplay);
        ASSERT_TRUE(display.connectShowing(rideScreen("0")));
        auto& service = display.service;
        auto& app = display.app;
        {
            std::lock_guard<std::mutex> lock(app->heardMutex);
            app->heard.clear();
        }
        std::atomic<bool> otherLoaded{false};
        std::atomic<bool> waitedInVain{false};
        std::thread other;
        std::atomic<bool> once{false};
        (*app).*c.hook = [&] {
            if (once.exchange(true))
                return;
            other = std::thread([&] {
                service->loadConfiguration(rideScreen("other"));
                otherLoaded = true;
            });
            auto deadline = platform::Clock::now() + 3s;
            while (!otherLoaded && platform::Clock::now() < deadline)
                std::this_thread::yield();
            waitedInVain = !otherLoaded;
        };
        service->loadConfiguration(screenNamed(c.screen));
        const bool settled = runMainUntil([&] {
            return otherLoaded && app->started == app->finished + app->failed &&
                   !service->pendingConfiguration() && service->deviceConfigReady() &&
                   service->dataTransferCh()->isTransferReady();
        });
        if (other.joinable())
            other.join();
        EXPECT_FALSE(waitedInVain) << "the other thread's load waited for the application";
        ASSERT_TRUE(settled) << testing::PrintToString(app->heardSoFar()) << " other loaded "
                             << otherLoaded << ", waiting "
                             << (service->pendingConfiguration() != nullptr) << ", ready "
                             << service->deviceConfigReady() << ", transfer free "
                             << service->dataTransferCh()->isTransferReady();
        EXPECT_THAT(c.heard, testing::Contains(app->heardSoFar()));
        EXPECT_EQ(speedOf(service->configuration()), "other");
        EXPECT_EQ(display.simDisplay->lastImageTaken(), service->configurationCachedBinaryData());
    }
}

// The display confirms the application (or says it has no connection control point, once its
// data transfer is ready) as the application loads a screen from another thread: the
// connection completes whichever comes first, and the screen goes up.
TEST(DisplayServiceThreads, ALoadAsTheDisplayConfirmsTheApplicationLeavesTheConnectionComplete) {
    for (auto confirm : {LinkedDisplay::Confirm::ByAnswer, LinkedDisplay::Confirm::NoControlPoint}) {
        const bool byAnswer = confirm == LinkedDisplay::Confirm::ByAnswer;
        SCOPED_TRACE(byAnswer ? "answered" : "no control point");
        for (int round = 0; round < (byAnswer ? 40 : 1); ++round) {
            SCOPED_TRACE(round);
            LinkedDisplay display;
            ASSERT_TRUE(display.connect(LinkedDisplay::Confirm::Later));
            auto& service = display.service;
            Meeting meeting;
            std::thread other([&] {
                meeting.meet();
                // A little later each round, so that some rounds load just as it is confirmed.
                for (int turn = 0; turn < round; ++turn)
                    std::this_thread::yield();
                service->loadConfiguration(rideScreen(std::to_string(round)));
            });
            display.bluetooth->sync([&] {
                meeting.meet();
                if (byAnswer)
                    service->connectionControlPointDidRespondWithResult(1, std::nullopt);
                else
                    service->connectionControlPointNotAvailable();
            });
            other.join();
            ASSERT_TRUE(runMainUntil([&] {
                return display.app->finished == 1 && service->connectionComplete() &&
                       !service->pendingConfiguration() && service->deviceConfigReady();
            })) << "finished " << display.app->finished << ", complete "
                << service->connectionComplete();
            EXPECT_EQ(speedOf(service->configuration()), std::to_string(round));
        }
    }
}

namespace {

// Whether every outcome the application heard ends a load it heard start, one outcome each,
// and every load it heard start has ended.
testing::AssertionResult everyLoadEndsOnce(const std::vector<std::string>& heard) {
    int open = 0;
    for (size_t i = 0; i < heard.size(); ++i) {
        if (heard[i] == "start") {
            ++open;
        } else if (--open < 0) {
            return testing::AssertionFailure()
                   << "\"" << heard[i] << "\" at " << i << " ends no load: "
                   << testing::PrintToString(heard);
        }
    }
    if (open != 0)
        return testing::AssertionFailure()
               << open << " load(s) never ended: " << testing::PrintToString(heard);
    return testing::AssertionSuccess();
}

// A screen the display's image cannot carry: refused as it is loaded.
std::shared_ptr<VLDisplayConfiguration> beyondTheImage() {
    return VLDisplayConfiguration::instanceFromDictionary(
        VLJson::parse(displaytest::emptyPages(300)));
}

}  // namespace

// The application acts on the connection in its answer to a load, on the thread that tells it
// or on another thread it waits for: it loads another screen, closes a batch, or ends the
// connection as the application's connection object does. Nothing is stuck, every load it heard
// start ends once, and what it did takes effect.
TEST(DisplayServiceThreads, WhatTheApplicationDoesInItsAnswerToALoadTakesEffect) {
    enum class Act { Load, Batch, Disconnect };
    const std::pair<const char*, std::function<void()> LoadCountingApp::*> hooks[] = {
        {"as a load starts", &LoadCountingApp::onStart},
        {"as a load finishes", &LoadCountingApp::onFinish},
        {"as a load fails", &LoadCountingApp::onFail},
    };
    const std::pair<const char*, Act> acts[] = {
        {"load", Act::Load}, {"batch", Act::Batch}, {"disconnect", Act::Disconnect}};
    for (const auto& [when, hook] : hooks)
        for (const auto& [what, act] : acts)
            for (const bool elsewhere : {false, true}) {
                SCOPED_TRACE(std::string(what) + " " + when +
                             (elsewhere ? ", on another thread" : ""));
                LinkedDisplay display;
                ASSERT_TRUE(display.connectShowing(rideScreen("0")));
                auto& service = display.service;
                auto& app = display.app;
                std::atomic<bool> once{false};
                std::atomic<bool> acted{false};
                std::atomic<bool> waitedInVain{false};
                std::thread other;
                auto batchTold = std::make_shared<std::atomic<int>>(0);
                auto batchDelivered = std::make_shared<std::atomic<bool>>(false);
                auto doIt = [&, act = act] {
                    switch (act) {
                        case Act::Load:
                            service->loadConfiguration(rideScreen("inner"));
                            break;
                        case Act::Batch:
                            service->beginUpdates();
                            EXPECT_TRUE(service->setValueForElementsWithKey("77", "speed"));
                            service->endUpdatesCompletion(
                                [batchTold, batchDelivered](bool delivered) {
                                    *batchDelivered = delivered;
                                    ++*batchTold;
                                });
                            break;
                        case Act::Disconnect:
                            service->answerLoadsOfEndingConnection();
                            service->prepareForDisconnect();
                            service->setDelegate(nullptr);
                            break;
                    }
                    acted = true;
                };
                (*app).*hook = [&, elsewhere = elsewhere] {
                    if (once.exchange(true))
                        return;
                    if (!elsewhere) {
                        doIt();
                        return;
                    }
                    other = std::thread(doIt);
                    auto deadline = platform::Clock::now() + 3s;
                    while (!acted && platform::Clock::now() < deadline)
                        std::this_thread::yield();
                    waitedInVain = !acted;
                };
                service->loadConfiguration(hook == &LoadCountingApp::onFail ? beyondTheImage()
                                                                             : rideScreen("1"));
                const bool settled = runMainUntil([&, act = act] {
                    if (!acted || app->started != app->finished + app->failed)
                        return false;
                    switch (act) {
                        case Act::Load:
                            return speedOf(service->configuration()) == "inner" &&
                                   !service->pendingConfiguration() &&
                                   service->deviceConfigReady();
                        case Act::Batch:
                            return *batchTold > 0 && !service->pendingConfiguration() &&
                                   service->deviceConfigReady() &&
                                   service->pendingElementUpdateQueue().empty();
                        case Act::Disconnect:
                            return true;
                    }
                    return false;
                });
                if (other.joinable())
                    other.join();
                EXPECT_FALSE(waitedInVain);
                ASSERT_TRUE(settled) << testing::PrintToString(app->heardSoFar());
                EXPECT_TRUE(everyLoadEndsOnce(app->heardSoFar()));
                if (act == Act::Batch) {
                    // Nothing stands in its way: it reaches the display.
                    EXPECT_EQ(*batchTold, 1);
                    EXPECT_TRUE(*batchDelivered);
                    EXPECT_EQ(speedOf(service->configuration()), "77");
                }
                if (act == Act::Load) {
                    EXPECT_EQ(display.simDisplay->lastImageTaken(),
                              service->configurationCachedBinaryData());
                }
            }
}

// Two threads load at once, each often while the other tells the application of its loads:
// one loads screens the display takes, the other screens the service refuses. Every load is
// heard start and end once, none is lost to the other thread's telling.
TEST(DisplayServiceThreads, LoadsToldFromTwoThreadsAtOnceEachEndOnce) {
    LinkedDisplay display;
    ASSERT_TRUE(display.connectShowing(rideScreen("0")));
    auto& service = display.service;
    auto& app = display.app;
    const int rounds = 30;
    Meeting meeting;
    std::atomic<bool> refusedAll{false};
    std::thread other([&] {
        meeting.meet();
        for (int i = 0; i < rounds; ++i)
            service->loadConfiguration(beyondTheImage());
        refusedAll = true;
    });
    meeting.meet();
    for (int i = 0; i < rounds; ++i) {
        service->loadConfiguration(rideScreen(std::to_string(100 + i)));
        platform::DispatchQueue::main()->drainMain(platform::Clock::now() + 1ms);
    }
    const bool settled = runMainUntil([&] {
        return refusedAll && app->started == app->finished + app->failed &&
               !service->pendingConfiguration() && service->deviceConfigReady();
    });
    other.join();
    ASSERT_TRUE(settled) << testing::PrintToString(app->heardSoFar());
    EXPECT_TRUE(everyLoadEndsOnce(app->heardSoFar()));
    // Each load of either thread heard start once (a load replaced while it waited included).
    EXPECT_EQ(app->started, 1 + 2 * rounds);
    EXPECT_GE(app->failed, rounds);
    EXPECT_EQ(speedOf(service->configuration()), std::to_string(100 + rounds - 1));
    EXPECT_EQ(display.simDisplay->lastImageTaken(), service->configurationCachedBinaryData());
}

// Another thread loads a screen the service refuses while this thread is telling the
// application of a load, then ends the connection and lets go of the service, all before the
// application's answer returns. The refusal is told once, after that answer: the service's end
// neither loses it nor tells it twice.
TEST(DisplayServiceThreads, ARefusalQueuedBehindAnotherTellingIsToldOnceAfterTheServiceWent) {
    LinkedDisplay display;
    ASSERT_TRUE(display.connectShowing(rideScreen("0")));
    auto& app = display.app;
    std::atomic<bool> once{false};
    app->onFinish = [&] {
        if (once.exchange(true))
            return;
        std::thread other([&] {
            display.service->loadConfiguration(beyondTheImage());
            auto gone = std::exchange(display.service, VLBTLEDisplayGLANXService::create());
            gone->answerLoadsOfEndingConnection();
            gone->prepareForDelete();
            {
                std::lock_guard<std::mutex> lock(display.link->mutex);
                display.link->service.reset();
            }
        });
        other.join();
    };
    display.service->loadConfiguration(rideScreen("1"));
    ASSERT_TRUE(runMainUntil([&] { return app->finished == 2 && app->failed == 1; }))
        << testing::PrintToString(app->heardSoFar());
    EXPECT_THAT(app->heardSoFar(),
                testing::ElementsAre("start", "finish", "start", "finish", "start", "fail"));
}

// The connection ends from another thread at every moment of an upload, its end included: the
// application hears the load end once, either as finished or as failed by the connection's end,
// never both.
TEST(DisplayServiceThreads, AConnectionEndedFromAnotherThreadAsAnUploadEndsToldOnce) {
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        LinkedDisplay display;
        ASSERT_TRUE(display.connectShowing(rideScreen("0")));
        auto& service = display.service;
        auto& app = display.app;
        std::atomic<bool> ended{false};
        std::thread other([&] {
            auto deadline = platform::Clock::now() + 3s;
            while (app->started < 2 && platform::Clock::now() < deadline)
                std::this_thread::yield();
            // Later each round, so that some rounds end the connection as the upload ends.
            for (int i = 0; i < round * round * 4; ++i)
                std::this_thread::yield();
            service->answerLoadsOfEndingConnection();
            service->prepareForDisconnect();
            ended = true;
        });
        service->loadConfiguration(rideScreen("1"));
        const bool settled = runMainUntil(
            [&] { return ended && app->started == app->finished + app->failed; });
        other.join();
        ASSERT_TRUE(settled) << testing::PrintToString(app->heardSoFar());
        // What may still come from the upload's own end is heard too.
        platform::DispatchQueue::main()->drainMain(platform::Clock::now() + 20ms);
        EXPECT_TRUE(everyLoadEndsOnce(app->heardSoFar()));
    }
}

// The application, as it hears the answer to a setting or a page, asks the display for more
// itself, or waits for another thread that does: the request is taken (the application is
// called with no lock of the service or its control point held), and its answer told once,
// after the one the application was hearing.
TEST(DisplayServiceThreads, AnApplicationThatAsksTheDisplayInItsAnswerIsAnswered) {
    struct Case {
        const char* name;
        std::function<bool(VLBTLEDisplayGLANXService&)> ask;
        const char* answer;
        bool fromAnotherThread;
    };
    auto inverted = [](VLBTLEDisplayGLANXService& s) { return s.getDisplayInverted(); };
    auto page = [](VLBTLEDisplayGLANXService& s) { return s.showPageWithKey("lap", 0); };
    const Case cases[] = {
        {"a setting, asking itself", inverted, "not inverted", false},
        {"a setting, waiting for another thread", inverted, "not inverted", true},
        {"a page, asking itself", page, "page lap", false},
        {"a page, waiting for another thread", page, "page lap", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkedDisplay display;
        ASSERT_TRUE(display.connectShowing(rideScreen("0")));
        auto& service = display.service;
        auto& app = display.app;
        {
            std::lock_guard<std::mutex> lock(app->heardMutex);
            app->answers.clear();
        }
        std::atomic<bool> once{false};
        std::atomic<bool> askedAgain{false};
        std::atomic<bool> otherAsked{false};
        std::atomic<bool> waitedInVain{false};
        std::thread other;
        app->onAnswer = [&] {
            if (once.exchange(true))
                return;
            if (!c.fromAnotherThread) {
                askedAgain = service->setBacklightOn(true);
                return;
            }
            other = std::thread([&] {
                askedAgain = service->setBacklightOn(true);
                otherAsked = true;
            });
            auto deadline = platform::Clock::now() + 3s;
            while (!otherAsked && platform::Clock::now() < deadline)
                std::this_thread::yield();
            waitedInVain = !otherAsked;
        };
        ASSERT_TRUE(c.ask(*service));
        const std::vector<std::string> expected{c.answer, "backlight on"};
        const bool heardBoth = runMainUntil([&] { return app->answersSoFar().size() >= 2; });
        if (other.joinable())
            other.join();
        EXPECT_FALSE(waitedInVain) << "the other thread's request waited for the application";
        EXPECT_TRUE(askedAgain) << "the request asked in the answer was refused";
        EXPECT_TRUE(heardBoth);
        // Nothing more comes: each answer once.
        display.bluetooth->sync([] {});
        platform::DispatchQueue::main()->drainMain(platform::Clock::now() + 20ms);
        EXPECT_EQ(app->answersSoFar(), expected);
    }
}

// The application throws as it hears a load start: it still hears how every load ends (what
// the service queued to tell is told, and nothing ends the program), and the loads go on.
TEST(DisplayServiceThreads, AnApplicationThatThrowsAsItHearsALoadStartHearsHowEachEnds) {
    LinkedDisplay display;
    ASSERT_TRUE(display.connect());
    auto& service = display.service;
    auto& app = display.app;
    app->onStart = [] { throw std::runtime_error("the application's own fault"); };
    // The first goes up; the second waits for it and is replaced by the third.
    for (const char* speed : {"a", "b", "c"})
        service->loadConfiguration(rideScreen(speed));
    ASSERT_TRUE(runMainUntil([&] {
        return speedOf(service->configuration()) == "c" && !service->pendingConfiguration() &&
               app->started == app->finished + app->failed &&
               service->dataTransferCh()->isTransferReady();
    })) << testing::PrintToString(app->heardSoFar());
    EXPECT_THAT(app->heardSoFar(), testing::Contains("fail"));
    EXPECT_EQ(display.simDisplay->lastImageTaken(), service->configurationCachedBinaryData());
}

// Two threads set the sleep flag and the notification setting at once, again and again, to a
// display that answers nothing (so no answer puts the settings right): the setting kept is, each
// time, the one the display got last, the one the next link sends again.
TEST(DisplayServiceThreads, SettingsAskedFromTwoThreadsAtOnceAreKeptInTheOrderWritten) {
    LinkedDisplay display;
    ASSERT_TRUE(display.connect());
    display.simDisplay->setAnswering(SimDisplay::Answering::Never);
    auto& service = display.service;
    // The flag of the last write of `opcode` the display got.
    auto lastWritten = [&](uint8_t opcode) -> std::optional<bool> {
        std::optional<bool> last;
        for (const auto& w : display.world->writes())
            if (VLUUIDServices::shortUUID(w.characteristic) == 0xE006 && w.value.size() > 1 &&
                w.value[0] == opcode)
                last = (w.value[1] & 1) != 0;
        return last;
    };
    int mismatches = 0;
    for (int round = 0; round < 200 && mismatches == 0; ++round) {
        std::atomic<int> ready{0};
        auto asker = [&](bool flag) {
            return std::thread([&, flag] {
                ++ready;
                while (ready < 2)
                    std::this_thread::yield();
                service->setShouldSleepOnDisconnect(flag);
                service->setNotificationDisplay(flag);
            });
        };
        auto on = asker(true);
        auto off = asker(false);
        on.join();
        off.join();
        display.bluetooth->sync([] {});
        if (lastWritten(0x10) != std::optional<bool>(service->sleepOnDisconnect()) ||
            lastWritten(0x13) != service->notificationDisplayEnabled())
            ++mismatches;
    }
    EXPECT_EQ(mismatches, 0) << "a setting kept is not the one the display got last";
}

// As the display confirms the application, the service gives it the sleep flag kept; the
// application sets another flag from its own thread at that moment (here: while the service's
// clock request, just before, goes out). Whichever of the two writes goes last, the display
// ends with the flag the application asked, and the service keeps it for the next link.
TEST(DisplayServiceThreads, ASleepFlagAskedAsTheLinkComesUpIsTheOneTheDisplayKeeps) {
    int lost = 0;
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        LinkedDisplay display;
        ASSERT_TRUE(display.connect(LinkedDisplay::Confirm::Later));
        auto& service = display.service;
        struct Asker {
            std::atomic<bool> started{false};
            std::atomic<bool> asking{false};
            std::thread thread;
        };
        auto asker = std::make_shared<Asker>();
        display.world->watchWrites([asker, service](const sim::ble::WriteRecord& w) {
            if (VLUUIDServices::shortUUID(w.characteristic) != 0xE006 || w.value.empty() ||
                w.value[0] != 0x07 || asker->started.exchange(true))
                return;
            asker->thread = std::thread([asker, service] {
                asker->asking = true;
                service->setShouldSleepOnDisconnect(true);
            });
            auto deadline = platform::Clock::now() + 10s;
            while (!asker->asking && platform::Clock::now() < deadline)
                std::this_thread::yield();
            // A moment for it to reach the write order held by the clock's write.
            for (int turn = 0; turn < 200; ++turn)
                std::this_thread::yield();
        });
        display.bluetooth->sync(
            [&] { service->connectionControlPointDidRespondWithResult(1, std::nullopt); });
        ASSERT_TRUE(runMainUntil([&] { return asker->started.load(); }));
        asker->thread.join();
        // Every sleep request answered: what the display and the service are left with.
        auto cp = service->displayControlPointCh();
        ASSERT_TRUE(cp);
        ASSERT_TRUE(runMainUntil([&] { return !cp->sleepOnDisconnectAwaitingAnswer(); }));
        display.bluetooth->sync([] {});
        if (!display.simDisplay->sleepsOnDisconnect() || !service->sleepOnDisconnect())
            ++lost;
    }
    EXPECT_EQ(lost, 0) << "the flag sent again as the link came up overtook the one asked";
}
