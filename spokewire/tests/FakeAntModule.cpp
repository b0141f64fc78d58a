// The fake host library as a shared library that spokewire can load by path: a stick with 8
// channels and a heart-rate strap (device 1234). Built in variants without a stick and without
// a required entry point.

#include "FakeAntHost.h"
#include "spokewire/AntHostApi.h"

#include <type_traits>

using spokewire::AntLibrary;
using spokewire::api::CHANNEL_EVENT_FUNC;
using spokewire::api::RESPONSE_FUNC;
using spokewire::testing::FakeAntHost;

namespace {

AntLibrary& table() {
    static FakeAntHost host;
    static AntLibrary library;
    static bool ready = [] {
        host.bind(library);
#ifdef FAKE_ANT_NO_STICK
        host.stickPresent = false;
#endif
#ifdef FAKE_ANT_DEAF_AFTER_START
        host.answeredResets = 1;
#endif
        host.sensors.push_back({1234,
                                120,
                                1,
                                {{0x04, 0x00, 0x00, 0x00, 0x00, 0x04, 0x04, 0x48},
                                 {0x84, 0x00, 0x00, 0x04, 0x40, 0x07, 0x05, 0x48}}});
        return true;
    }();
    (void)ready;
    return library;
}

}  // namespace

#define FORWARD(ret, name, params, args) \
    extern "C" ret name params {         \
        using R = ret;                   \
        auto f = table().name;           \
        return f ? f args : R();         \
    }

FORWARD(bool, ANT_Init, (uint8_t a, uint32_t b, uint8_t c, uint8_t d), (a, b, c, d))
FORWARD(void, ANT_Close, (void), ())
FORWARD(bool, ANT_ResetSystem, (void), ())
FORWARD(void, ANT_Nap, (uint32_t a), (a))
FORWARD(const char*, ANT_LibVersion, (void), ())
FORWARD(bool, ANT_GetDeviceUSBInfo, (uint8_t a, uint8_t* b, uint8_t* c), (a, b, c))
FORWARD(bool, ANT_GetDeviceUSBPID, (uint16_t * a), (a))
FORWARD(bool, ANT_GetDeviceUSBVID, (uint16_t * a), (a))
FORWARD(void, ANT_AssignResponseFunction, (RESPONSE_FUNC a, uint8_t* b), (a, b))
FORWARD(void, ANT_AssignChannelEventFunction, (uint8_t a, CHANNEL_EVENT_FUNC b, uint8_t* c),
        (a, b, c))
FORWARD(bool, ANT_AssignChannelExt, (uint8_t a, uint8_t b, uint8_t c, uint8_t d), (a, b, c, d))
FORWARD(bool, ANT_SendBroadcastData, (uint8_t a, uint8_t* b), (a, b))
FORWARD(bool, ANT_SendBurstTransferRetry, (uint8_t a, uint8_t* b, uint16_t c, uint8_t d),
        (a, b, c, d))
FORWARD(bool, ANT_AddChannelID, (uint8_t a, uint16_t b, uint8_t c, uint8_t d, uint8_t e),
        (a, b, c, d, e))
FORWARD(bool, ANT_ConfigList, (uint8_t a, uint8_t b, uint8_t c), (a, b, c))
FORWARD(bool, ANT_SetChannelTxPower, (uint8_t a, uint8_t b), (a, b))
FORWARD(bool, ANT_SetSerialNumChannelId, (uint8_t a, uint8_t b, uint8_t c), (a, b, c))
FORWARD(bool, ANT_EnableLED, (uint8_t a), (a))
FORWARD(bool, ANT_CrystalEnable, (void), ())
FORWARD(bool, ANT_ConfigFrequencyAgility, (uint8_t a, uint8_t b, uint8_t c, uint8_t d),
        (a, b, c, d))
FORWARD(bool, ANT_SleepMessage, (void), ())
FORWARD(bool, ANT_InitCWTestMode, (void), ())
FORWARD(bool, ANT_SetCWTestMode, (uint8_t a, uint8_t b), (a, b))
FORWARD(bool, ANT_SendExtBroadcastData, (uint8_t a, uint8_t* b), (a, b))
FORWARD(bool, ANT_SendExtAcknowledgedData, (uint8_t a, uint8_t* b), (a, b))
FORWARD(bool, ANT_SendExtBurstTransferPacket, (uint8_t a, uint8_t* b), (a, b))
FORWARD(bool, ANT_SendExtBurstTransfer, (uint8_t a, uint8_t* b, uint16_t c), (a, b, c))
FORWARD(bool, ANT_UnAssignChannel, (uint8_t a), (a))
FORWARD(bool, ANT_UnAssignChannel_RTO, (uint8_t a, uint32_t b), (a, b))
FORWARD(bool, ANT_AssignChannel, (uint8_t a, uint8_t b, uint8_t c), (a, b, c))
FORWARD(bool, ANT_AssignChannel_RTO, (uint8_t a, uint8_t b, uint8_t c, uint32_t d), (a, b, c, d))
FORWARD(bool, ANT_SetChannelId, (uint8_t a, uint16_t b, uint8_t c, uint8_t d), (a, b, c, d))
FORWARD(bool, ANT_SetChannelId_RTO, (uint8_t a, uint16_t b, uint8_t c, uint8_t d, uint32_t e),
        (a, b, c, d, e))
FORWARD(bool, ANT_SetChannelPeriod, (uint8_t a, uint16_t b), (a, b))
FORWARD(bool, ANT_SetChannelPeriod_RTO, (uint8_t a, uint16_t b, uint32_t c), (a, b, c))
FORWARD(bool, ANT_SetChannelRFFreq, (uint8_t a, uint8_t b), (a, b))
FORWARD(bool, ANT_SetChannelRFFreq_RTO, (uint8_t a, uint8_t b, uint32_t c), (a, b, c))
FORWARD(bool, ANT_SetNetworkKey, (uint8_t a, uint8_t* b), (a, b))
FORWARD(bool, ANT_SetNetworkKey_RTO, (uint8_t a, uint8_t* b, uint32_t c), (a, b, c))
FORWARD(bool, ANT_SetTransmitPower, (uint8_t a), (a))
FORWARD(bool, ANT_SetTransmitPower_RTO, (uint8_t a, uint32_t b), (a, b))
FORWARD(bool, ANT_OpenChannel, (uint8_t a), (a))
#ifndef FAKE_ANT_INCOMPLETE
FORWARD(bool, ANT_OpenChannel_RTO, (uint8_t a, uint32_t b), (a, b))
#endif
FORWARD(bool, ANT_CloseChannel, (uint8_t a), (a))
FORWARD(bool, ANT_CloseChannel_RTO, (uint8_t a, uint32_t b), (a, b))
FORWARD(bool, ANT_RequestMessage, (uint8_t a, uint8_t b), (a, b))
FORWARD(bool, ANT_RequestMessage_RTO, (uint8_t a, uint8_t b, void* c, uint32_t d), (a, b, c, d))
FORWARD(bool, ANT_RxExtMesgsEnable, (uint8_t a), (a))
FORWARD(bool, ANT_RxExtMesgsEnable_RTO, (uint8_t a, uint32_t b), (a, b))
FORWARD(bool, ANT_SendAcknowledgedData, (uint8_t a, uint8_t* b), (a, b))
FORWARD(bool, ANT_SendAcknowledgedData_RTO, (uint8_t a, uint8_t* b, uint32_t c), (a, b, c))
FORWARD(bool, ANT_SendBurstTransfer, (uint8_t a, uint8_t* b, uint16_t c), (a, b, c))
FORWARD(bool, ANT_SendBurstTransfer_RTO, (uint8_t a, uint8_t* b, uint16_t c, uint32_t d),
        (a, b, c, d))
FORWARD(bool, ANT_SetLowPriorityChannelSearchTimeout, (uint8_t a, uint8_t b), (a, b))
FORWARD(bool, ANT_SetLowPriorityChannelSearchTimeout_RTO, (uint8_t a, uint8_t b, uint32_t c),
        (a, b, c))
FORWARD(bool, ANT_SetChannelSearchTimeout, (uint8_t a, uint8_t b), (a, b))
FORWARD(bool, ANT_SetChannelSearchTimeout_RTO, (uint8_t a, uint8_t b, uint32_t c), (a, b, c))
FORWARD(bool, ANT_SetProximitySearch, (uint8_t a, uint8_t b), (a, b))
FORWARD(bool, ANT_SetProximitySearch_RTO, (uint8_t a, uint8_t b, uint32_t c), (a, b, c))
FORWARD(bool, ANT_OpenRxScanMode, (void), ())
FORWARD(bool, ANT_OpenRxScanMode_RTO, (uint32_t a), (a))
#undef FORWARD

// Every export has exactly the type that the binding calls it through.
#ifndef FAKE_ANT_INCOMPLETE
#define SAME_TYPE(name, required) \
    static_assert(std::is_same_v<decltype(::name), spokewire::api::name>, #name);
SPOKEWIRE_ANT_FUNCTIONS(SAME_TYPE)
#undef SAME_TYPE
#endif
