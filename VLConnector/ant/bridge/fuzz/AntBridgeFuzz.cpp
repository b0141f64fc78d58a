// Serial packets from an ANT bridge, as its Bluetooth LE transport delivers them to the
// serial-transfer hardware controller; the ANT controller takes the messages raw, on the main
// queue of the manual clock.
//
// Every packet is also checked against the framer: each message the wire format takes out of a
// packet must restore to a frame that the ANT framer reads back as that very message, and whose
// transmit form is the message again.
//
// Input: records [length, packet bytes].

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "BridgeStandIn.h"
#include "FakeBridgeTransport.h"
#include "VLConnector/ant/bridge/VLAntBridgeWireFormat.h"
#include "VLConnector/ant/bridge/VLHardwareControllerVSDT.h"
#include "VLConnector/ant/radio/VLAntControllerImpl.h"
#include "ant_lib/serial/ANTMessage.h"
#include "ant_lib/serial/DSIFramerANT.h"
#include "platform/fuzzing/FuzzInput.h"
#include "platform/runtime/ManualRuntime.h"

namespace {

// The framer must read a restored frame back as the message it came from.
void checkRoundTrip(DSIFramerANT& framer, const VLAntBridgeWire::Message& message) {
    auto frame = VLAntBridgeWire::restoreFrame(message);
    framer.Init();
    for (uint8_t byte : frame)
        framer.ProcessByte(byte);
    ANT_MESSAGE read{};
    uint16_t size = framer.GetMessage(&read);
    if (size != message[0] || read.ucMessageID != message[1] ||
        !std::equal(message.begin() + 2, message.end(), read.aucData))
        std::abort();
    if (framer.GetMessageSize() != DSI_FRAMER_TIMEDOUT)
        std::abort();
    auto transmitted = VLAntBridgeWire::transmitForm(frame);
    if (!transmitted || *transmitted != message)
        std::abort();
}

struct Bridge {
    platform::ManualRuntime runtime;
    BridgeStandIn standIn;
    std::shared_ptr<FakeBridgeTransport> transport = std::make_shared<FakeBridgeTransport>();
    std::shared_ptr<VLAntControllerImpl> ant = VLAntControllerImpl::initWithDelegate(&standIn);
    std::shared_ptr<VLHardwareControllerVSDT> hardware =
        VLHardwareControllerVSDT::initWithDelegate(&standIn);
    DSIFramerANT framer;

    Bridge() {
        hardware->setAntController(ant);
        hardware->setConnectorResetting([] { return false; });
        hardware->setSerialTxDelegate(transport);
        ant->initializeAdvancedMode(&standIn);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Bridge bridge;
    platform::fuzzing::FuzzInput input(data, size);
    while (!input.empty()) {
        std::vector<uint8_t> packet = input.record();
        if (auto messages = VLAntBridgeWire::splitPacket(packet)) {
            for (const auto& message : *messages)
                checkRoundTrip(bridge.framer, message);
        }
        bridge.hardware->serialTransportDidReceiveSerialPacket(*bridge.transport, packet);
        bridge.runtime.runUntilIdle();
    }
    // What the stand-ins kept for inspection goes with the input: over a campaign it would
    // fill the memory.
    std::vector<std::vector<uint8_t>>().swap(bridge.standIn.raw);
    std::vector<std::vector<uint8_t>>().swap(bridge.transport->sent);
    return 0;
}
