// The application handshake on the connection control point, as byte tables.

#include <gtest/gtest.h>

#include "VLConnector/firmware/tests/FirmwareFixture.h"

using namespace fwtest;

namespace {

constexpr const char* kAppUUID = "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C99";
constexpr const char* kAppUUIDBytes = "0C 3C 1A 52 7E 21 4B 0E 9D 4A 2F 6B 8E 0A 1C 99";

}  // namespace

TEST(ConnectionControlPoint, HandshakeFromInitToVerdict) {
    FirmwareFixture f;
    f.takeEvents();
    f.world->clearWrites();
    auto& s = *f.service;
    EXPECT_FALSE(s.sendConnectionConfirmForRole(2, "Mac", "not-a-uuid", "App"));
    EXPECT_TRUE(f.writes(0xE009).empty());

    ASSERT_TRUE(s.sendConnectionConfirmForRole(2, "Mac", kAppUUID, "App"));
    struct {
        const char* device;  // the device's notification ("" for none)
        std::vector<std::string> written;
    } steps[] = {
        {"", {"02 02"}},
        {"01 02 01 07", {"03 07 " + std::string(kAppUUIDBytes)}},
        {"01 03 01 07", {"04 07 4D 61 63"}},
        {"01 04 00 07", {"05 07 41 70 70"}},
        {"01 05 01 07", {"06 07"}},
        {"01 06 01 07", {}},
    };
    for (const auto& step : steps) {
        if (*step.device)
            f.deviceSends(0xE009, hex(step.device));
        EXPECT_EQ(f.writes(0xE009), step.written) << step.device;
        f.world->clearWrites();
    }
    auto cp = s.connectionControlPointCh();
    EXPECT_TRUE(cp->connectionConfirmPending());
    EXPECT_FALSE(cp->isWatchdogRunning());

    f.deviceSends(0xE009, hex("06 08 01"));  // another id: nothing
    EXPECT_TRUE(f.takeEvents().empty());
    f.deviceSends(0xE009, hex("06 07 03 00"));
    EXPECT_EQ(f.takeEvents(), (std::vector<std::string>{"handshake 3 Unknown"}));
    EXPECT_FALSE(cp->connectionInProgress());
    // Once idle, answers are left alone and nothing restarts.
    f.deviceSends(0xE009, hex("01 05 01 07"));
    f.runtime.advance(20s);
    EXPECT_TRUE(f.writes(0xE009).empty());
}

TEST(ConnectionControlPoint, VerdictNamesTheApplicationHoldingTheDevice) {
    FirmwareFixture f;
    auto& s = *f.service;
    s.sendConnectionConfirmForRole(1, "Mac", kAppUUID, "App");
    f.deviceSends(0xE009, hex("01 02 01 03"));
    f.takeEvents();
    f.deviceSends(0xE009, hex("06 03 03 05 52 69 76 61 6C"));
    EXPECT_EQ(f.takeEvents(), (std::vector<std::string>{"handshake 3 Rival"}));
    s.sendConnectionConfirmForRole(1, "Mac", kAppUUID, "App");
    f.deviceSends(0xE009, hex("01 02 01 04"));
    f.deviceSends(0xE009, hex("06 04 01"));
    EXPECT_EQ(f.takeEvents(), (std::vector<std::string>{"handshake 1"}));
}

TEST(ConnectionControlPoint, NamesLongerThanEighteenBytesAreCut) {
    FirmwareFixture f;
    auto& s = *f.service;
    std::string eighteen(18, 'a'), nineteen(19, 'b');
    s.sendConnectionConfirmForRole(1, eighteen, kAppUUID, nineteen);
    f.deviceSends(0xE009, hex("01 02 01 01"));
    f.world->clearWrites();
    f.deviceSends(0xE009, hex("01 03 01 01"));
    f.deviceSends(0xE009, hex("01 04 01 01"));
    auto writes = f.writes(0xE009);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(hex(writes[0]).size(), 20u);  // 04, id, all 18 bytes
    EXPECT_EQ(hex(writes[1]).size(), 19u);  // 05, id, the first 17 bytes
}

TEST(ConnectionControlPoint, LongNamesAreCutOnACharacterBoundary) {
    struct Case {
        const char* name;
        std::string deviceName;
        std::string sentAfterId;  // hex
    } cases[] = {
        // 16 bytes and a two-byte "é" (C3 A9): 18 bytes, sent whole.
        {"18 bytes ending in a two-byte character", std::string(16, 'a') + "\xC3\xA9",
         "61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 C3 A9"},
        // 16 bytes, "é", "x": the 17-byte cut would split "é", so it falls before it.
        {"two-byte character across the cut", std::string(16, 'a') + "\xC3\xA9x",
         "61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61"},
        // 15 bytes, a three-byte "€" (E2 82 AC), "x": the "€" ends at byte 18, cut before it.
        {"three-byte character across the cut", std::string(15, 'a') + "\xE2\x82\xAC" + "x",
         "61 61 61 61 61 61 61 61 61 61 61 61 61 61 61"},
        // 14 bytes, "€", "yz": the "€" ends exactly at byte 17 and is kept.
        {"character ending at the cut", std::string(14, 'a') + "\xE2\x82\xAC" + "yz",
         "61 61 61 61 61 61 61 61 61 61 61 61 61 61 E2 82 AC"},
    };
    for (const auto& c : cases) {
        FirmwareFixture f;
        auto& s = *f.service;
        ASSERT_TRUE(s.sendConnectionConfirmForRole(1, c.deviceName, kAppUUID, "App")) << c.name;
        f.deviceSends(0xE009, hex("01 02 01 01"));
        f.world->clearWrites();
        f.deviceSends(0xE009, hex("01 03 01 01"));
        EXPECT_EQ(f.writes(0xE009), (std::vector<std::string>{"04 01 " + c.sentAfterId})) << c.name;
    }
    // The application name is cut the same way.
    FirmwareFixture f;
    auto& s = *f.service;
    ASSERT_TRUE(
        s.sendConnectionConfirmForRole(1, "Mac", kAppUUID, std::string(16, 'b') + "\xC3\xA9x"));
    f.deviceSends(0xE009, hex("01 02 01 01"));
    f.world->clearWrites();
    f.deviceSends(0xE009, hex("01 04 01 01"));
    EXPECT_EQ(f.writes(0xE009),
              (std::vector<std::string>{"05 01 62 62 62 62 62 62 62 62 62 62 62 62 62 62 62 62"}));
}

TEST(ConnectionControlPoint, PingsAreAnsweredEvenWhenIdle) {
    FirmwareFixture f;
    f.world->clearWrites();
    f.deviceSends(0xE009, hex("09"));
    EXPECT_EQ(f.writes(0xE009), (std::vector<std::string>{"01 09 01"}));
}

TEST(ConnectionControlPoint, UnansweredInitIsRepeatedEveryFiveSecondsWithAFreshId) {
    FirmwareFixture f;
    auto& s = *f.service;
    f.world->clearWrites();
    s.sendConnectionConfirmForRole(3, "Mac", kAppUUID, "App");
    f.runtime.advance(11s);
    EXPECT_EQ(f.writes(0xE009), (std::vector<std::string>{"02 03", "02 03", "02 03"}));
    // Busy answers restart the handshake; a device that hands out a new id on every init
    // request can still complete it.
    f.deviceSends(0xE009, hex("01 02 01 05"));
    f.deviceSends(0xE009, hex("01 03 07 05"));
    EXPECT_EQ(s.connectionControlPointCh()->connectionID(), 0);
    f.world->clearWrites();
    f.deviceSends(0xE009, hex("01 02 01 06"));
    EXPECT_EQ(f.writes(0xE009), (std::vector<std::string>{"03 06 " + std::string(kAppUUIDBytes)}));
}

// A handshake request the device refuses at the link (an error answers the write) ends the
// handshake at once, told once as refused with the error, and nothing is written again: not by
// the watchdog, not by a late answer of the device.
TEST(ConnectionControlPoint, AHandshakeRequestRefusedAtTheLinkEndsTheHandshakeOnce) {
    struct Case {
        uint8_t refused;                     // the opcode the device refuses
        std::vector<const char*> answers;    // the device's answers before it
    } cases[] = {
        {0x02, {}},
        {0x03, {"01 02 01 07"}},
        {0x05, {"01 02 01 07", "01 03 01 07", "01 04 00 07"}},
        {0x06, {"01 02 01 07", "01 03 01 07", "01 04 00 07", "01 05 01 07"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused);
        DeviceOptions o;
        sim::ble::AnswerRule rule;
        rule.written = charUuid(0xE009);
        const uint8_t refused = c.refused;
        rule.refuse = [refused](const Bytes& written) -> std::optional<platform::ble::Error> {
            if (!written.empty() && written[0] == refused)
                return platform::ble::Error{platform::ble::kErrorWriteNotPermitted,
                                            "Writing is not permitted."};
            return std::nullopt;
        };
        o.answers.push_back(rule);
        FirmwareFixture f(o);
        f.takeEvents();
        auto& s = *f.service;
        ASSERT_TRUE(s.sendConnectionConfirmForRole(2, "Mac", kAppUUID, "App"));
        f.runtime.runUntilIdle();
        for (const char* answer : c.answers)
            f.deviceSends(0xE009, hex(answer));
        f.runtime.advance(1s);
        EXPECT_EQ(f.takeEvents(),
                  (std::vector<std::string>{"handshake 2 error Writing is not permitted."}));
        auto cp = s.connectionControlPointCh();
        EXPECT_FALSE(cp->connectionInProgress());
        EXPECT_FALSE(cp->isWatchdogRunning());
        f.world->clearWrites();
        f.deviceSends(0xE009, hex("01 06 01 07"));
        f.runtime.advance(20s);
        EXPECT_TRUE(f.writes(0xE009).empty());
        EXPECT_TRUE(f.takeEvents().empty());
    }
}

TEST(ConnectionControlPoint, ResetAndShutdown) {
    FirmwareFixture f;
    f.world->clearWrites();
    EXPECT_TRUE(f.service->sendSoftwareReset());
    EXPECT_TRUE(f.service->sendShutdown());
    f.runtime.runUntilIdle();
    EXPECT_EQ(f.writes(0xE009), (std::vector<std::string>{"08", "07"}));
}
