#include <gtest/gtest.h>

#include "platform/ble/Backend.h"
#include "platform/runtime/ManualRuntime.h"

using namespace platform::ble;

TEST(BleUuid, ParsesAndPrintsTheForms) {
    struct Case {
        const char* text;
        bool valid;
        const char* printed;
        size_t bytes;
    };
    const Case cases[] = {
        {"180D", true, "180D", 2},
        {"180d", true, "180D", 2},
        {"0000FFF0", true, "0000FFF0", 4},
        {"c3b5e005-61f2-4d8e-a4c7-2e9b07d1f356", true, "C3B5E005-61F2-4D8E-A4C7-2E9B07D1F356", 16},
        {"C3B5E00561F24D8EA4C72E9B07D1F356", true, "C3B5E005-61F2-4D8E-A4C7-2E9B07D1F356", 16},
        // A full UUID on the Bluetooth base is kept in its short form.
        {"0000180D-0000-1000-8000-00805F9B34FB", true, "180D", 2},
        {"18-0D", false, "", 0},
        {"180", false, "", 0},
        {"XYZW", false, "", 0},
        {"", false, "", 0},
        {"C3B5E005-61F2-4D8E-A4C7-2E9B07D1F35", false, "", 0},
    };
    for (const auto& c : cases) {
        auto u = Uuid::fromString(c.text);
        ASSERT_EQ(u.has_value(), c.valid) << c.text;
        if (!u)
            continue;
        EXPECT_EQ(u->toString(), c.printed) << c.text;
        EXPECT_EQ(u->data().size(), c.bytes) << c.text;
    }
    EXPECT_EQ(*Uuid::fromString("180D"), *Uuid::fromString("0000180d-0000-1000-8000-00805f9b34fb"));
    EXPECT_EQ(Uuid::from16(0x2A37).toString(), "2A37");
    EXPECT_FALSE(*Uuid::fromString("180D") == *Uuid::fromString("180F"));
}

TEST(BleUuid, CanonicalIdentifierNeedsTheDashedForm) {
    EXPECT_EQ(canonicalIdentifier("0c3c1a52-7e21-4b0e-9d4a-2f6b8e0a1c01"),
              "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01");
    EXPECT_FALSE(canonicalIdentifier("0C3C1A527E214B0E9D4A2F6B8E0A1C01"));
    EXPECT_FALSE(canonicalIdentifier("0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1CZZ"));
    EXPECT_FALSE(canonicalIdentifier(""));
}

namespace {

struct StateRecorder : CentralManagerDelegate {
    std::vector<CentralState> states;
    bool onQueue = true;
    std::shared_ptr<platform::DispatchQueue> queue;
    void centralManagerDidUpdateState(const std::shared_ptr<CentralManager>& central) override {
        states.push_back(central->state());
        if (queue && !queue->isCurrent())
            onQueue = false;
    }
};

}  // namespace

TEST(BleBackend, WithoutRadioTheCentralReportsUnsupportedLaterOnItsQueue) {
    platform::ManualRuntime runtime;
    auto delegate = std::make_shared<StateRecorder>();
    delegate->queue = platform::DispatchQueue::create("test.ble");
    auto central = CentralManager::create(delegate, delegate->queue, selectBackend(nullptr));
    EXPECT_TRUE(delegate->states.empty());  // never inside the call
    runtime.runUntilIdle();
    ASSERT_EQ(delegate->states.size(), 1u);
    EXPECT_EQ(delegate->states[0], CentralState::Unsupported);
    EXPECT_TRUE(delegate->onQueue);
    EXPECT_TRUE(central->retrievePeripherals({"0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C01"}).empty());
}

TEST(BleBackend, SelectionUsesTheLoaderAndFallsBackWhenItRefuses) {
    auto empty = selectBackend("");
    EXPECT_EQ(empty, nullBackend());

    std::string seen;
    setSimulatedRadioLoader([&](const std::string& world, std::string* error) {
        seen = world;
        if (error)
            *error = "no such world";
        return std::shared_ptr<Backend>();
    });
    EXPECT_EQ(selectBackend("missing.json"), nullBackend());
    EXPECT_EQ(seen, "missing.json");

    auto custom = nullBackend();
    setSimulatedRadioLoader([&](const std::string&, std::string*) { return custom; });
    EXPECT_EQ(selectBackend("builtin"), custom);
    setSimulatedRadioLoader(nullptr);
    EXPECT_EQ(selectBackend("builtin"), nullBackend());

    setDefaultBackend(custom);
    EXPECT_EQ(defaultBackend(), custom);
    setDefaultBackend(nullptr);
}

namespace {

struct OtherBackend : Backend {
    std::shared_ptr<CentralManager> createCentral(
        std::weak_ptr<CentralManagerDelegate> delegate,
        std::shared_ptr<platform::DispatchQueue> queue) override {
        return nullBackend()->createCentral(std::move(delegate), std::move(queue));
    }
};

}  // namespace

TEST(BleBackend, WithoutSimWorldTheSystemRadioIsUsedWhenItOpens) {
    std::shared_ptr<Backend> radio = std::make_shared<OtherBackend>();
    std::string reason = "org.bluez does not answer";
    bool opens = true;
    setSystemRadioLoader([&](std::string* error) -> std::shared_ptr<Backend> {
        if (opens)
            return radio;
        *error = reason;
        return nullptr;
    });
    EXPECT_EQ(selectBackend(nullptr), radio);
    EXPECT_EQ(selectBackend(""), radio);
    opens = false;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(selectBackend(nullptr), nullBackend());
    auto log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("No Bluetooth LE radio: org.bluez does not answer; Bluetooth LE is "
                       "unsupported"),
              std::string::npos)
        << log;
    setSystemRadioLoader(nullptr);
}
