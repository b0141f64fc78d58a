#include <gtest/gtest.h>

#include "VLConnector/btle/VLControlPointDecoder.h"
#include "VLConnector/btle/VLDeviceControlPointErrorDomainHelper.h"
#include "VLConnector/btle/tests/SimFixture.h"

using namespace btletest;

namespace {

// The rewrite times of every write to the control point, in seconds from `start`.
std::vector<double> writeTimes(const sim::ble::World& world, platform::MonoTime start) {
    std::vector<double> out;
    for (const auto& w : world.writes()) {
        out.push_back(std::chrono::duration<double>(w.time - start).count());
    }
    return out;
}

struct ControlPoint : SimFixture {
    std::shared_ptr<VLControlPointDecoder> cp;
    ControlPoint() { bind(); }
    void bind() {
        cp = VLCharacteristicDecoder::initWithCharacteristic<VLControlPointDecoder>(
            characteristic(kControlPoint), peripheral, VLCharacteristicUpdateTypeIndicate);
        runtime.advance(20ms);
    }
    bool deliver(Bytes value) {
        characteristic(kControlPoint)->setValue(std::move(value));
        return cp->decodeCharacteristicDataUsingLock();
    }
};

}  // namespace

TEST(ControlPointDecoder, SplitsOpcodeAndPayload) {
    ControlPoint f;
    EXPECT_TRUE(f.characteristic(kControlPoint)->isNotifying());

    ASSERT_TRUE(f.deliver({0x0F}));
    EXPECT_EQ(f.cp->ucOpCode(), 0x0F);
    EXPECT_TRUE(f.cp->hasData());
    EXPECT_FALSE(f.cp->hasCommandResponse());
    EXPECT_FALSE(f.cp->commandResponse());
    EXPECT_EQ(f.cp->commandResponseParsingBytesAvailableCount(), 0u);
    try {
        f.cp->commandResponseParseUint8();
        FAIL() << "no exception";
    } catch (const VLUnpackBytesException& e) {
        EXPECT_EQ(e.name(), "commandResponse is nil");
    }
    EXPECT_THROW(f.cp->commandResponseTakeRemainingData(), VLUnpackBytesException);

    ASSERT_TRUE(f.deliver({0x01, 0x42, 0x01, 0x00, 0xFA, 0x00, 0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(f.cp->ucOpCode(), 0x01);
    EXPECT_TRUE(f.cp->hasCommandResponse());
    EXPECT_EQ(f.cp->commandResponseParsingBytesAvailableCount(), 9u);
    EXPECT_EQ(f.cp->commandResponseParseUint8(), 0x42);
    EXPECT_EQ(f.cp->commandResponseParseUint8(), 0x01);
    EXPECT_EQ(f.cp->commandResponseParseUint8(), 0x00);
    EXPECT_EQ(f.cp->commandResponseParseUint16(), 0x00FA);
    EXPECT_EQ(f.cp->commandResponseParseUint32(), 0x12345678u);
    EXPECT_EQ(f.cp->commandResponseParsingBytesAvailableCount(), 0u);
    EXPECT_THROW(f.cp->commandResponseParseUint16(), VLUnpackBytesException);
    f.cp->commandResponseResetParseOffset();
    f.cp->commandResponseParseUint8();
    EXPECT_EQ(f.cp->commandResponseTakeRemainingData().size(), 8u);
    EXPECT_EQ(f.cp->commandResponseParsingBytesAvailableCount(), 0u);

    // A long value keeps every payload byte.
    Bytes longValue(300, 0xAB);
    ASSERT_TRUE(f.deliver(longValue));
    EXPECT_EQ(f.cp->commandResponse()->size(), 299u);

    EXPECT_FALSE(f.deliver({}));
    EXPECT_FALSE(f.cp->hasCommandResponse());
}

TEST(ControlPointDecoder, RewritesItsPacketEveryFiveSecondsUntilStopped) {
    ControlPoint f;
    auto start = platform::Clock::now();
    Bytes erg{0x42, 0xFA, 0x00};
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(erg, true));
    EXPECT_TRUE(f.cp->isRetrying());
    f.runtime.advance(16s);
    EXPECT_EQ(writeTimes(*f.world, start), (std::vector<double>{0, 5, 10, 15}));
    for (const auto& w : f.world->writes())
        EXPECT_EQ(w.value, erg);

    f.cp->stopCommandTransmit();
    EXPECT_FALSE(f.cp->commandPacket());
    f.runtime.advance(20s);
    EXPECT_EQ(f.world->writes().size(), 4u);

    // A command without auto-retry is kept but not written again; reset drops it.
    f.world->clearWrites();
    EXPECT_TRUE(f.cp->beginNewCommandTransmit(Bytes{0x41, 0x03}));
    EXPECT_EQ(f.cp->commandPacket(), (Bytes{0x41, 0x03}));
    EXPECT_FALSE(f.cp->isRetrying());
    f.runtime.advance(11s);
    EXPECT_EQ(f.world->writes().size(), 1u);
    f.cp->beginNewCommandTransmit(Bytes{0x49}, true);
    f.cp->resetUsingLock();
    EXPECT_FALSE(f.cp->commandPacket());
    EXPECT_FALSE(f.cp->isRetrying());
    f.runtime.advance(11s);
    EXPECT_EQ(f.world->writes().size(), 2u);
}

TEST(ControlPointDecoder, KeepsAPacketThatCouldNotBeWrittenForTheRewrite) {
    ControlPoint f;
    f.central->cancelPeripheralConnection(f.peripheral);
    f.runtime.advance(20ms);
    Bytes grade{0x46, 0x00, 0x80};
    EXPECT_FALSE(f.cp->beginNewCommandTransmit(grade, true));  // nothing went out
    EXPECT_EQ(f.cp->commandPacket(), grade);
    EXPECT_TRUE(f.cp->isRetrying());

    // The link comes back and the decoder is bound again (as its service does after a
    // reconnection): the kept packet goes out at once, then every 5 s from there.
    f.runtime.advance(1s);
    f.connect();
    auto start = platform::Clock::now();
    f.cp->reinitializeWithCharacteristic(f.characteristic(kControlPoint), f.peripheral,
                                         VLCharacteristicUpdateTypeIndicate);
    f.runtime.advance(11s);
    EXPECT_EQ(writeTimes(*f.world, start), (std::vector<double>{0, 5, 10}));
    for (const auto& w : f.world->writes())
        EXPECT_EQ(w.value, grade);

    // Bound again with nothing waiting for an answer: nothing is written.
    f.cp->stopCommandTransmit();
    f.world->clearWrites();
    f.cp->reinitializeWithCharacteristic(f.characteristic(kControlPoint), f.peripheral,
                                         VLCharacteristicUpdateTypeIndicate);
    f.runtime.advance(6s);
    EXPECT_TRUE(f.world->writes().empty());
}

TEST(ControlPointDecoder, AControlPointMadeAnewTakesOverTheUnansweredRequest) {
    ControlPoint f;
    Bytes erg{0x42, 0xFA, 0x00};
    f.cp->beginNewCommandTransmit(erg, true);
    f.runtime.advance(1s);
    // The link drops with the request unanswered; on the new link the control point is made
    // anew (as the trainer's is) and takes the request over.
    f.central->cancelPeripheralConnection(f.peripheral);
    f.connect();
    auto previous = f.cp;
    f.bind();
    f.world->clearWrites();
    auto start = platform::Clock::now();
    f.cp->takeOverCommandTransmit(*previous);
    EXPECT_FALSE(previous->commandPacket());
    EXPECT_FALSE(previous->isRetrying());
    EXPECT_EQ(f.cp->commandPacket(), erg);
    EXPECT_TRUE(f.cp->isRetrying());
    // The new link takes the request at once; then it is rewritten every 5 s as usual.
    f.runtime.advance(11s);
    EXPECT_EQ(writeTimes(*f.world, start), (std::vector<double>{0, 5, 10}));

    // Nothing kept, nothing taken; a packet without auto-retry is kept but not written again.
    f.cp->stopCommandTransmit();
    previous = f.cp;
    f.bind();
    f.cp->takeOverCommandTransmit(*previous);
    EXPECT_FALSE(f.cp->commandPacket());
    previous->beginNewCommandTransmit(Bytes{0x41, 0x03});
    f.cp->takeOverCommandTransmit(*previous);
    EXPECT_EQ(f.cp->commandPacket(), (Bytes{0x41, 0x03}));
    EXPECT_FALSE(f.cp->isRetrying());
    f.world->clearWrites();
    f.runtime.advance(11s);
    EXPECT_TRUE(f.world->writes().empty());
}

TEST(DeviceControlPointErrors, CodesAndDescriptions) {
    const char* expected[] = {"Not an error",      "Command not supported",
                              "Invalid parameter", "Operation failed",
                              "Device is busy",    "No response (timeout)",
                              "User cancelled",    "Malformed response",
                              "Unable to send",    "Transfer format is not supported"};
    for (int code = 0; code <= 9; ++code) {
        auto e = VLDeviceControlPointErrorDomainHelper::errorFromErrorCode(code);
        EXPECT_EQ(e.domain, "VLDeviceControlPointErrorDomain");
        EXPECT_EQ(e.code, code);
        EXPECT_EQ(e.localizedDescription(), expected[code]);
    }
    EXPECT_FALSE(VLDeviceControlPointErrorDomainHelper::englishDescriptionFromErrorCode(10));
    EXPECT_FALSE(VLDeviceControlPointErrorDomainHelper::englishDescriptionFromErrorCode(-1));
    EXPECT_EQ(VLDeviceControlPointErrorDomainHelper::errorMalformedResponse().code, 7);
    EXPECT_EQ(VLDeviceControlPointErrorDomainHelper::errorUnableToSend().code, 8);
    EXPECT_EQ(VLDeviceControlPointErrorDomainHelper::errorInvalidParameter().code, 2);
    EXPECT_EQ(VLDeviceControlPointErrorDomainHelper::errorTransferFormatNotSupported().code, 9);
    try {
        VLDeviceControlPointErrorDomainHelper::errorFromErrorCode(12);
        FAIL() << "no exception";
    } catch (const VLDeviceControlPointErrorCodeException& e) {
        EXPECT_EQ(e.name(), "The error code is not valid for VLDeviceControlPointErrorDomain");
    }
}
