// A firmware upload to a simulated device that acknowledges every packet, on the manual clock.

#include <gtest/gtest.h>

#include <algorithm>

#include "VLConnector/firmware/tests/FirmwareFixture.h"
#include "VLConnector/firmware/tests/TempFiles.h"

using namespace fwtest;

namespace {

sim::ble::AnswerRule rule(const char* prefix, std::vector<const char*> replies) {
    sim::ble::AnswerRule r;
    r.written = charUuid(0xE002);
    r.prefix = hex(prefix);
    r.respond = [replies](const Bytes&) {
        std::vector<sim::ble::Reply> out;
        for (const char* reply : replies)
            out.push_back({charUuid(0xE002), hex(reply), 5ms});
        return out;
    };
    return r;
}

// A device that answers the device-info request, accepts the transfer (image flag 1, bootloader
// command version 2), acknowledges every packet and ends the transfer successfully.
DeviceOptions cooperativeDevice(const char* initReply = "01 03 01 01 02", bool acknowledge = true) {
    DeviceOptions o;
    o.answers = {
        rule("20", {"01 20 01 34 12 07 03 78 56 02 01 05 02 02 02 01"}),
        rule("03", {initReply}),
    };
    if (acknowledge) {
        for (const char* p : {"04", "05", "06"})
            o.answers.push_back(rule(p, {"02 00"}));
        o.answers.push_back(rule("07", {"02 00", "01 07 01"}));
    }
    return o;
}

std::vector<std::string> opcodes(const std::vector<std::string>& writes) {
    std::vector<std::string> out;
    for (const auto& w : writes)
        out.push_back(w.substr(0, 2));
    return out;
}

}  // namespace

TEST(FirmwareUpload, ImageGoesOutTwoPacketsInFlightThenRebootAndFinish) {
    TempDir tmp;
    FirmwareFixture f(cooperativeDevice());
    ASSERT_TRUE(f.service->isDeviceInfoAvailable());
    f.world->clearWrites();
    f.takeEvents();

    std::string image = imageText(0x4400, 40, "; a: 01 00 28 00\n; i: 05 00\n");
    ASSERT_TRUE(f.service->updateFirmware(tmp.write("fw.txt", image), false));
    EXPECT_FALSE(f.service->updateFirmware(tmp.write("fw2.txt", image), true));  // one at a time
    f.runtime.advance(1s);

    auto writes = f.writes(0xE002);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0], "03 00 44 00 00 00 34 12 07 03 78 56 02 01");
    EXPECT_EQ(opcodes(writes),
              (std::vector<std::string>{"03", "04", "05", "05", "05", "06", "07", "08"}));
    EXPECT_EQ(writes[6], "07 01 00 00 00 05 00 28 00 00 00");  // command version 2: plain values
    EXPECT_EQ(f.takeEvents(),
              (std::vector<std::string>{"started 40", "sent 18", "sent 36", "sent 40"}));

    // The outcome follows the end reply (about 0.1 s in) by 2.0 s.
    f.runtime.advance(900ms);
    EXPECT_TRUE(f.takeEvents().empty());
    f.runtime.advance(300ms);
    EXPECT_EQ(f.takeEvents(), (std::vector<std::string>{"finished YES"}));
    EXPECT_FALSE(f.service->firmwareCh()->isTransferInProgress());
    // Nothing is repeated after the end.
    f.world->clearWrites();
    f.runtime.advance(30s);
    EXPECT_TRUE(f.writes(0xE002).empty());
}

TEST(FirmwareUpload, UnacknowledgedPacketIsWrittenAgainEveryFiveSeconds) {
    TempDir tmp;
    FirmwareFixture f(cooperativeDevice("01 03 01 01 02", false));
    f.world->clearWrites();
    ASSERT_TRUE(f.service->updateFirmware(tmp.write("fw.txt", imageText(0x4400, 40)), false));
    f.runtime.advance(1s);
    EXPECT_EQ(opcodes(f.writes(0xE002)), (std::vector<std::string>{"03", "04", "05"}));
    auto last = f.writes(0xE002).back();
    f.world->clearWrites();
    f.runtime.advance(10s);
    EXPECT_EQ(f.writes(0xE002), (std::vector<std::string>{last, last}));
    // An acknowledgement releases the next packet and stops the repeat of the old one.
    f.deviceSends(0xE002, hex("02 00"));
    f.world->clearWrites();
    f.runtime.advance(4s);
    EXPECT_TRUE(f.writes(0xE002).empty());
}

// A device that stops acknowledging with its link up (after the init reply, or never replying to
// the init) does not hold the transfer for ever: once its last packet has been written six
// times, 5 s apart, the transfer ends with failure, told once, and nothing more is written. The
// application may also give a transfer up: it ends at once, told once.
TEST(FirmwareUpload, AStalledOrCancelledTransferEndsWithFailureOnce) {
    enum class Stall { AfterInit, NoInitReply, Cancelled };
    for (Stall stall : {Stall::AfterInit, Stall::NoInitReply, Stall::Cancelled}) {
        SCOPED_TRACE(static_cast<int>(stall));
        TempDir tmp;
        auto device = cooperativeDevice("01 03 01 01 02", false);
        if (stall == Stall::NoInitReply)
            device.answers.pop_back();
        FirmwareFixture f(device);
        f.world->clearWrites();
        f.takeEvents();
        EXPECT_FALSE(f.service->cancelFirmwareUpdate());  // nothing to give up
        ASSERT_TRUE(f.service->updateFirmware(tmp.write("fw.txt", imageText(0x4400, 40)), false));
        f.runtime.advance(1s);
        const auto last = f.writes(0xE002).back();
        f.takeEvents();  // started, packets sent
        if (stall == Stall::Cancelled) {
            ASSERT_TRUE(f.service->cancelFirmwareUpdate());
            EXPECT_FALSE(f.service->cancelFirmwareUpdate());
            f.runtime.advance(10ms);
            EXPECT_EQ(f.takeEvents(), std::vector<std::string>{"finished NO"});
        } else {
            f.world->clearWrites();
            f.runtime.advance(25s);
            EXPECT_EQ(f.writes(0xE002), std::vector<std::string>(5, last));
            EXPECT_EQ(f.takeEvents(), std::vector<std::string>{});
            f.runtime.advance(5s);
            EXPECT_EQ(f.takeEvents(), std::vector<std::string>{"finished NO"});
        }
        EXPECT_FALSE(f.service->firmwareCh()->isTransferInProgress());
        f.world->clearWrites();
        f.runtime.advance(60s);
        EXPECT_TRUE(f.writes(0xE002).empty());
        EXPECT_TRUE(f.takeEvents().empty());
        // A new attempt may start.
        EXPECT_TRUE(f.service->updateFirmware(tmp.write("fw.txt", imageText(0x4400, 40)), false));
    }
}

// A packet of the transfer the device refuses at the link (an error answers its write) ends the
// transfer at once with failure, told once; nothing more of it is written. The same with a radio
// that reports a write's result before its write call returns. A refusal of the device-info
// request's write ends that request, and nothing else.
TEST(FirmwareUpload, APacketRefusedAtTheLinkEndsTheTransferWithFailureOnce) {
    for (const bool atOnce : {false, true}) {
        SCOPED_TRACE(atOnce ? "results reported within the write call" : "results reported later");
        TempDir tmp;
        auto device = cooperativeDevice();
        sim::ble::AnswerRule refuse;
        refuse.written = charUuid(0xE002);
        refuse.refuse = [](const Bytes& w) -> std::optional<platform::ble::Error> {
            if (w.empty() || w[0] != 0x05)
                return std::nullopt;
            return platform::ble::Error{platform::ble::kErrorRequestNotSupported,
                                        "The request is not supported."};
        };
        device.answers.insert(device.answers.begin(), refuse);
        FirmwareFixture f(device);
        f.world->setWritesArriveAtOnce(atOnce);
        f.takeEvents();
        ASSERT_TRUE(f.service->updateFirmware(tmp.write("fw.txt", imageText(0x4400, 40)), false));
        f.runtime.advance(1s);
        auto events = f.takeEvents();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "finished NO");
        EXPECT_EQ(std::count(events.begin(), events.end(), "finished NO"), 1);
        EXPECT_FALSE(f.service->firmwareCh()->isTransferInProgress());
        f.world->clearWrites();
        f.runtime.advance(60s);
        EXPECT_TRUE(f.writes(0xE002).empty());
        EXPECT_TRUE(f.takeEvents().empty());
    }
}

TEST(FirmwareUpload, RefusedInitEndsTheTransferWithFailure) {
    TempDir tmp;
    FirmwareFixture f(cooperativeDevice("01 03 02"));
    f.world->clearWrites();
    f.takeEvents();
    ASSERT_TRUE(f.service->updateFirmware(tmp.write("fw.txt", imageText(0x4400, 40)), false));
    f.runtime.advance(1s);
    EXPECT_EQ(opcodes(f.writes(0xE002)), (std::vector<std::string>{"03"}));
    EXPECT_EQ(f.takeEvents(), (std::vector<std::string>{"finished NO"}));
    EXPECT_FALSE(f.service->firmwareCh()->isTransferInProgress());
    // A new attempt may start.
    EXPECT_TRUE(f.service->updateFirmware(tmp.write("fw.txt", imageText(0x4400, 40)), false));
}

TEST(FirmwareUpload, ABootloaderQueryStillWaitingEndsWithFailureWhenATransferStarts) {
    // The device does not answer the query; the init reply that comes is the transfer's.
    TempDir tmp;
    FirmwareFixture f(cooperativeDevice());
    f.takeEvents();
    ASSERT_TRUE(f.service->firmwareCh()->sendGetBootloaderVersion());
    f.runtime.advance(1s);
    ASSERT_TRUE(f.service->updateFirmware(tmp.write("fw.txt", imageText(0x4400, 40)), false));
    f.runtime.advance(4s);
    EXPECT_EQ(f.takeEvents(),
              (std::vector<std::string>{"bootloader NO [-]", "started 40", "sent 18", "sent 36",
                                        "sent 40", "finished YES"}));
    EXPECT_FALSE(f.service->firmwareCh()->isCheckingBootloaderVersion());
    f.runtime.advance(30s);
    EXPECT_TRUE(f.takeEvents().empty());
}

// An older bootloader answers a version query asked during a transfer with the init request: that
// request names no image (an init naming the transfer's image, written maybe after the transfer
// ended, would have the bootloader await an image that never comes).
TEST(FirmwareUpload, ABootloaderQuerysInitRequestNamesNoImage) {
    TempDir tmp;
    FirmwareFixture f;
    ASSERT_TRUE(f.service->updateFirmware(tmp.write("fw.txt", imageText(0x4400, 40)), false));
    f.runtime.runUntilIdle();
    ASSERT_TRUE(f.service->firmwareCh()->sendGetBootloaderVersion());
    f.runtime.runUntilIdle();
    f.world->clearWrites();
    f.deviceSends(0xE002, hex("01 0B 03"));
    EXPECT_EQ(f.writes(0xE002), (std::vector<std::string>{"03 00 00 00 00 00"}));
}

TEST(FirmwareUpload, PackageSendsTheOtherBankAndFallsBackToThePlainImage) {
    TempDir tmp;
    std::string package = "; file: firmwareA\n" + imageText(0x4400, 4) + "; file: firmwareB\n" +
                          imageText(0xA200, 4) + "; file: firmwareB_Encyrpted\n; b_enc: 01 00\n" +
                          imageText(0xA200, 8);
    auto path = tmp.write("package.txt", package);

    // Image flag 1: the encrypted B image goes out to a device running A.
    {
        FirmwareFixture f(cooperativeDevice());
        f.world->clearWrites();
        ASSERT_TRUE(f.service->updateFirmwareWithPackagePath(path, true));
        f.runtime.advance(3s);
        auto writes = f.writes(0xE002);
        EXPECT_EQ(writes[0].substr(0, 17), "03 00 A2 00 00 01");
        EXPECT_EQ(f.takeEvents().at(1), "started 8");
    }
    // Image flag 0: the bootloader takes only plain images.
    {
        FirmwareFixture f(cooperativeDevice("01 03 01 00 02"));
        f.takeEvents();
        ASSERT_TRUE(f.service->updateFirmwareWithPackagePath(path, true));
        f.runtime.advance(3s);
        auto events = f.takeEvents();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front(), "started 4");
        EXPECT_EQ(events.back(), "finished YES");
    }
    // No image for the other bank: nothing starts.
    {
        FirmwareFixture f(cooperativeDevice());
        auto onlyB = tmp.write("onlyB.txt", "; file: firmwareB\n" + imageText(0xA200, 4));
        f.world->clearWrites();
        EXPECT_FALSE(f.service->updateFirmwareWithPackagePath(onlyB, false));
        EXPECT_FALSE(f.service->firmwareCh()->isTransferInProgress());
        EXPECT_TRUE(f.writes(0xE002).empty());
    }
}

TEST(FirmwareUpload, ADamagedImageStartsNothing) {
    TempDir tmp;
    FirmwareFixture f(cooperativeDevice());
    f.world->clearWrites();
    f.takeEvents();
    auto damaged = tmp.write("damaged.txt", imageText(0x4400, 40) + "01 G2 03\n");
    EXPECT_FALSE(f.service->updateFirmware(damaged, false));
    auto damagedPackage =
        tmp.write("damaged-package.txt", "; file: firmwareA\n" + imageText(0x4400, 4) +
                                             "; file: firmwareB\n@A200\n01 XY\n");
    EXPECT_FALSE(f.service->updateFirmwareWithPackagePath(damagedPackage, true));
    f.runtime.advance(6s);
    EXPECT_FALSE(f.service->firmwareCh()->isTransferInProgress());
    EXPECT_TRUE(f.writes(0xE002).empty());
    EXPECT_TRUE(f.takeEvents().empty());
    // A sound image afterwards goes out as usual.
    ASSERT_TRUE(f.service->updateFirmware(tmp.write("fw.txt", imageText(0x4400, 4)), false));
    f.runtime.advance(3s);
    EXPECT_EQ(f.takeEvents().back(), "finished YES");
}

TEST(FirmwareUpload, FailedEndReplySendsNoRebootAndReportsFailureLater) {
    TempDir tmp;
    FirmwareFixture f(cooperativeDevice("01 03 01 01 02", false));
    ASSERT_TRUE(f.service->updateFirmware(tmp.write("fw.txt", imageText(0x4400, 4)), false));
    f.runtime.advance(1s);
    for (int i = 0; i < 3; ++i)
        f.deviceSends(0xE002, hex("02 00"));  // data, block end, end of transfer
    f.world->clearWrites();
    f.takeEvents();
    f.deviceSends(0xE002, hex("01 07 03"));
    EXPECT_TRUE(f.writes(0xE002).empty());
    f.runtime.advance(1900ms);
    EXPECT_TRUE(f.takeEvents().empty());
    f.runtime.advance(200ms);
    EXPECT_EQ(f.takeEvents(), (std::vector<std::string>{"finished NO"}));
    // An end reply without a transfer is ignored.
    f.deviceSends(0xE002, hex("01 07 01"));
    f.runtime.advance(3s);
    EXPECT_TRUE(f.takeEvents().empty());
    EXPECT_TRUE(f.writes(0xE002).empty());
}

TEST(FirmwareUpload, TransferThatCouldNotStartLeavesNothingBehind) {
    TempDir tmp;
    FirmwareFixture f(cooperativeDevice());
    auto path = tmp.write("fw.txt", imageText(0x4400, 4));
    f.central->cancelPeripheralConnection(f.peripheral);
    f.runtime.advance(1s);
    EXPECT_FALSE(f.service->updateFirmware(path, false));
    EXPECT_FALSE(f.service->firmwareCh()->isTransferInProgress());
    EXPECT_FALSE(f.service->updateFirmware(tmp.dir.string() + "/missing.txt", false));
}

TEST(FirmwareUpload, AnImageWithoutCodeStartsNothing) {
    TempDir tmp;
    FirmwareFixture f(cooperativeDevice());
    f.world->clearWrites();
    f.takeEvents();
    auto header = tmp.write("header.txt", "; v: 1.2.3.4\n; a: 34 12 00 04\n");
    EXPECT_FALSE(f.service->updateFirmware(header, false));
    auto commentsOnly = tmp.write("package.txt", "; file: firmwareA\n" + imageText(0x4400, 4) +
                                                     "; file: firmwareB\n; b: 01 00 02 00\n");
    EXPECT_FALSE(f.service->updateFirmwareWithPackagePath(commentsOnly, true));
    f.runtime.advance(6s);
    EXPECT_FALSE(f.service->firmwareCh()->isTransferInProgress());
    EXPECT_TRUE(f.writes(0xE002).empty());
    EXPECT_TRUE(f.takeEvents().empty());
}

// What takes the firmware control point away from a transfer: the link drops, the device
// object sets the service up again, the service is bound anew, or torn down.
enum class LinkEnd { Drop, SetUpAgain, BoundAgain, TearDown };

struct LinkEndCase {
    const char* name;
    LinkEnd end;
};

void endTheLink(FirmwareFixture& f, LinkEnd end) {
    switch (end) {
        case LinkEnd::Drop:
            f.service->peripheralConnectionInterrupted();
            break;
        case LinkEnd::SetUpAgain:
            f.service->clearCharacteristicProcessors();
            f.service->startUpdatingForService(f.gattService(), f.peripheral);
            break;
        case LinkEnd::BoundAgain:
            f.service->startUpdatingForService(f.gattService(), f.peripheral);
            break;
        case LinkEnd::TearDown:
            f.service->prepareForDelete();
            break;
    }
}

class TransferAtLinkEnd : public ::testing::TestWithParam<LinkEndCase> {};

// The transfer's own events, without the handshake's.
std::vector<std::string> transferEvents(FirmwareFixture& f) {
    std::vector<std::string> out;
    for (const auto& e : f.takeEvents())
        if (e.rfind("started", 0) == 0 || e.rfind("sent", 0) == 0 || e.rfind("finished", 0) == 0)
            out.push_back(e);
    return out;
}

TEST_P(TransferAtLinkEnd, AnUnconfirmedTransferEndsWithFailureOnceAndANewOneCanStart) {
    TempDir tmp;
    FirmwareFixture f(cooperativeDevice("01 03 01 01 02", false));
    auto path = tmp.write("fw.txt", imageText(0x4400, 40));
    ASSERT_TRUE(f.service->updateFirmware(path, false));
    f.runtime.advance(1s);
    EXPECT_EQ(transferEvents(f), (std::vector<std::string>{"started 40", "sent 18"}));

    endTheLink(f, GetParam().end);
    f.runtime.runUntilIdle();
    EXPECT_EQ(transferEvents(f), (std::vector<std::string>{"finished NO"}));
    // Nothing of the old transfer is written again, and it ends only once.
    f.world->clearWrites();
    f.runtime.advance(30s);
    EXPECT_TRUE(transferEvents(f).empty());
    if (GetParam().end == LinkEnd::TearDown)
        return;
    EXPECT_TRUE(f.writes(0xE002).empty());
    EXPECT_FALSE(f.service->firmwareCh()->isTransferInProgress());
    EXPECT_TRUE(f.service->updateFirmware(path, false));
}

TEST_P(TransferAtLinkEnd, AConfirmedTransferEndsWithSuccessWhateverHappensToTheLink) {
    TempDir tmp;
    FirmwareFixture f(cooperativeDevice());
    auto path = tmp.write("fw.txt", imageText(0x4400, 40));
    ASSERT_TRUE(f.service->updateFirmware(path, false));
    f.runtime.advance(200ms);  // the device's end reply is in: it reboots
    ASSERT_EQ(opcodes(f.writes(0xE002)).back(), "08");
    transferEvents(f);

    endTheLink(f, GetParam().end);
    f.runtime.advance(1500ms);
    EXPECT_TRUE(transferEvents(f).empty());
    // Until its end is reported, no new transfer begins: its end would be taken for the new one's.
    if (GetParam().end != LinkEnd::TearDown) {
        EXPECT_FALSE(f.service->updateFirmware(path, false));
    }
    f.runtime.advance(500ms);  // 2.0 s after the end reply
    EXPECT_EQ(transferEvents(f), (std::vector<std::string>{"finished YES"}));
    f.runtime.advance(30s);
    EXPECT_TRUE(transferEvents(f).empty());
    if (GetParam().end == LinkEnd::TearDown)
        return;
    EXPECT_FALSE(f.service->firmwareCh()->isTransferInProgress());
    EXPECT_TRUE(f.service->updateFirmware(path, false));
    f.runtime.advance(3s);
    EXPECT_EQ(transferEvents(f).back(), "finished YES");
}

INSTANTIATE_TEST_SUITE_P(Ends, TransferAtLinkEnd,
                         ::testing::Values(LinkEndCase{"Drop", LinkEnd::Drop},
                                           LinkEndCase{"SetUpAgain", LinkEnd::SetUpAgain},
                                           LinkEndCase{"BoundAgain", LinkEnd::BoundAgain},
                                           LinkEndCase{"TearDown", LinkEnd::TearDown}),
                         [](const auto& info) { return std::string(info.param.name); });

// A device that repeats a reply (or contradicts it) moves the transfer on once: one start, two
// packets in flight, one reboot, one end.
TEST(FirmwareUpload, ARepeatedReplyActsOnce) {
    TempDir tmp;
    FirmwareFixture f(cooperativeDevice("01 03 01 01 02", false));
    ASSERT_TRUE(f.service->updateFirmware(tmp.write("fw.txt", imageText(0x4400, 40)), false));
    f.runtime.advance(1s);
    EXPECT_EQ(opcodes(f.writes(0xE002)).back(), "05");
    EXPECT_EQ(transferEvents(f), (std::vector<std::string>{"started 40", "sent 18"}));
    f.world->clearWrites();
    for (const char* reply : {"01 03 01 01 02", "01 03 02"}) {
        f.deviceSends(0xE002, hex(reply));
        EXPECT_TRUE(f.writes(0xE002).empty()) << reply;
        EXPECT_TRUE(transferEvents(f).empty()) << reply;
    }
    for (int i = 0; i < 5; ++i)
        f.deviceSends(0xE002, hex("02 00"));  // data, data, block end, end of transfer
    EXPECT_EQ(opcodes(f.writes(0xE002)), (std::vector<std::string>{"05", "05", "06", "07"}));
    f.world->clearWrites();
    transferEvents(f);

    for (const char* reply : {"01 07 01", "01 07 01", "01 07 03"})
        f.deviceSends(0xE002, hex(reply));
    EXPECT_EQ(f.writes(0xE002), (std::vector<std::string>{"08"}));
    f.runtime.advance(2100ms);
    EXPECT_EQ(transferEvents(f), (std::vector<std::string>{"finished YES"}));
    f.runtime.advance(5s);
    EXPECT_TRUE(transferEvents(f).empty());
    EXPECT_FALSE(f.service->firmwareCh()->isTransferInProgress());
}
