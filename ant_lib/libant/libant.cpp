// libant on the ANT radio library: one library object over a USB stick or the simulated one.

#include "ant_lib/libant/libant.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ant_lib/serial/ANTMessage.h"
#include "ant_lib/system/DSIThread.h"
#include "ant_lib/usb/USBDeviceHandle.h"
#include "ant_lib/vorla/VLANTLibWrapper.h"
#include "sim/ant/SimAntPort.h"
#include "sim/ant/SimAntWorld.h"

#define LIBANT_API extern "C" __attribute__((visibility("default")))

namespace {

constexpr uint32_t kBurstAttemptMs = 500;

// Lock order: gLifeMutex is the outermost lock of the library and is held across ANT_Init and
// ANT_Close, which must not overlap; nothing of the library holds a lock when it is taken, and
// the callbacks (on the library's message thread, which ANT_Close ends) never take it. The other
// locks here guard a few values each and call nothing.
std::mutex gLifeMutex;  // ANT_Init and ANT_Close
std::unique_ptr<simant::SimAntPort> gSimulatedStick;

// The library object, and the calls under way on it. A host calls from several threads (a
// console's periodic jobs beside its commands), so a call may meet ANT_Close on another thread:
// each call holds the object while it runs, and ANT_Close first takes the object away (later
// calls find none, as before ANT_Init), then waits for the calls under way before it closes and
// frees it. Closing waits for the message thread only once the object is taken: a callback's
// calls then find none and return at once.
std::mutex gObjectMutex;
std::condition_variable gCallEnded;
std::unique_ptr<VLANTLibWrapper> gAnt;  // under gObjectMutex; replaced under gLifeMutex too
int gCallsUnderWay = 0;                 // under gObjectMutex

// One call's hold on the library object; false when there is none.
class Call {
  public:
    Call() {
        std::lock_guard<std::mutex> lock(gObjectMutex);
        object_ = gAnt.get();
        if (object_ != nullptr)
            ++gCallsUnderWay;
    }
    ~Call() {
        if (object_ == nullptr)
            return;
        std::lock_guard<std::mutex> lock(gObjectMutex);
        if (--gCallsUnderWay == 0)
            gCallEnded.notify_all();
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    explicit operator bool() const { return object_ != nullptr; }
    VLANTLibWrapper* operator->() const { return object_; }
    VLANTLibWrapper& operator*() const { return *object_; }

  private:
    VLANTLibWrapper* object_ = nullptr;
};

// Takes the object away from the calls, once none is under way any more; under gLifeMutex.
std::unique_ptr<VLANTLibWrapper> takeObject() {
    std::unique_lock<std::mutex> lock(gObjectMutex);
    std::unique_ptr<VLANTLibWrapper> object = std::move(gAnt);
    gCallEnded.wait(lock, [] { return gCallsUnderWay == 0; });
    return object;
}

std::mutex gWorldErrorMutex;
std::string gSimulatedWorldError;  // under gWorldErrorMutex
std::string gStickProblem;         // under gWorldErrorMutex

// Assignments outlive one ANT_Init and may come before it. The functions are read by the
// library's message thread while the host may assign others.
std::mutex gAssignMutex;
std::atomic<LIBANT_RESPONSE_FUNC> gResponseFunction{nullptr};
uint8_t* gResponseBuffer = nullptr;
std::atomic<LIBANT_CHANNEL_EVENT_FUNC> gChannelFunctions[VLANTLibWrapper::kChannelSlots] = {};
uint8_t* gChannelBuffers[VLANTLibWrapper::kChannelSlots] = {};

uint8_t responseTrampoline(uint8_t channel, uint8_t code, void*) {
    LIBANT_RESPONSE_FUNC function = gResponseFunction;
    if (function != nullptr)
        function(channel, code);
    return 0;
}

uint8_t channelTrampoline(uint8_t channel, uint8_t code, void*) {
    if (channel >= VLANTLibWrapper::kChannelSlots)
        return 0;
    LIBANT_CHANNEL_EVENT_FUNC function = gChannelFunctions[channel];
    if (function != nullptr)
        function(channel, code);
    return 0;
}

void applyAssignments(VLANTLibWrapper& ant) {
    // Taken as they are now and handed over outside the lock: the library takes its own lock to
    // assign, and a callback running under it may assign again.
    bool response;
    uint8_t* responseBuffer;
    bool channels[VLANTLibWrapper::kChannelSlots];
    uint8_t* channelBuffers[VLANTLibWrapper::kChannelSlots];
    {
        std::lock_guard<std::mutex> lock(gAssignMutex);
        response = gResponseFunction.load() != nullptr;
        responseBuffer = gResponseBuffer;
        for (uint8_t channel = 0; channel < VLANTLibWrapper::kChannelSlots; ++channel) {
            channels[channel] = gChannelFunctions[channel].load() != nullptr;
            channelBuffers[channel] = gChannelBuffers[channel];
        }
    }
    if (response) {
        ant.ANT_AssignResponseFunction(&responseTrampoline, responseBuffer, nullptr);
    } else {
        ant.ANT_AssignResponseFunction(nullptr, nullptr, nullptr);
    }
    for (uint8_t channel = 0; channel < VLANTLibWrapper::kChannelSlots; ++channel) {
        ant.ANT_AssignChannelEventFunction(
            channel, channels[channel] ? &channelTrampoline : nullptr, channelBuffers[channel]);
    }
}

// Why the machine's stick `index` could not be opened; empty when there is no such stick.
std::string stickProblem(uint8_t index) {
    const auto sticks = USBDeviceHandle::GetAllDevices();
    return index < sticks.GetSize() ? USBDeviceHandle::DescribeOpenFailure(*sticks[index])
                                    : std::string();
}

}  // namespace

LIBANT_API bool ANT_Init(uint8_t deviceNumber, uint32_t baud, uint8_t portType, uint8_t frameType) {
    std::lock_guard<std::mutex> lock(gLifeMutex);
    // gAnt changes only under gLifeMutex: it may be read here without the object lock.
    if ((gAnt && gAnt->isInitialized()) || portType != 0 || frameType != 0)
        return false;
    {
        auto object = std::make_unique<VLANTLibWrapper>();
        std::lock_guard<std::mutex> lock(gObjectMutex);
        gAnt = std::move(object);
    }
    applyAssignments(*gAnt);

    bool opened = false;
    std::optional<uint8_t> realStick;  // the machine's stick of that number, not the simulated one
    if (deviceNumber == 0) {
        std::lock_guard<std::mutex> errorLock(gWorldErrorMutex);
        gSimulatedWorldError.clear();
    }
    const char* world = std::getenv("SIM_WORLD");
    if (world != nullptr && *world != '\0') {
        if (deviceNumber == 0) {
            std::string error;
            const auto simulated = simant::SimAntWorld::load(world, error);
            {
                std::lock_guard<std::mutex> errorLock(gWorldErrorMutex);
                gSimulatedWorldError = error;
            }
            if (simulated) {
                gSimulatedStick = std::make_unique<simant::SimAntPort>(simulated->makeChip());
                gSimulatedStick->setUsbIds(simulated->vid, simulated->pid);
                opened = gAnt->ANT_Init(gSimulatedStick.get());
            }
        } else {
            realStick = static_cast<uint8_t>(deviceNumber - 1);
        }
    } else {
        realStick = deviceNumber;
    }
    std::string problem;
    if (realStick) {
        opened = gAnt->ANT_Init(*realStick, baud);
        if (!opened)
            problem = stickProblem(*realStick);
    }
    {
        std::lock_guard<std::mutex> problemLock(gWorldErrorMutex);
        gStickProblem = std::move(problem);
    }
    if (!opened) {
        takeObject().reset();
        gSimulatedStick.reset();
    }
    return opened;
}

LIBANT_API const char* ANT_SimulatedWorldError(void) {
    std::lock_guard<std::mutex> lock(gWorldErrorMutex);
    return gSimulatedWorldError.c_str();
}

LIBANT_API const char* ANT_StickProblem(void) {
    std::lock_guard<std::mutex> lock(gWorldErrorMutex);
    return gStickProblem.c_str();
}

LIBANT_API void ANT_Close(void) {
    std::lock_guard<std::mutex> lock(gLifeMutex);
    std::unique_ptr<VLANTLibWrapper> object = takeObject();
    if (!object)
        return;
    object->ANT_Close();
    object.reset();
    gSimulatedStick.reset();
}

LIBANT_API bool ANT_ResetSystem(void) {
    Call ant;
    return ant && ant->ANT_ResetSystem();
}
LIBANT_API void ANT_Nap(uint32_t milliseconds) {
    DSIThread_Sleep(static_cast<int32_t>(milliseconds > 0x7FFFFFFF ? 0x7FFFFFFF : milliseconds));
}
LIBANT_API const char* ANT_LibVersion(void) {
    return VLANTLibWrapper::ANT_LibVersion();
}
LIBANT_API bool ANT_GetDeviceUSBInfo(uint8_t deviceNumber, uint8_t* productString,
                                     uint8_t* serialString) {
    Call ant;
    return ant && ant->ANT_GetDeviceUSBInfo(deviceNumber, productString, serialString);
}
LIBANT_API bool ANT_GetDeviceUSBPID(uint16_t* pid) {
    Call ant;
    return ant && ant->ANT_GetDeviceUSBPID(pid);
}
LIBANT_API bool ANT_GetDeviceUSBVID(uint16_t* vid) {
    Call ant;
    return ant && ant->ANT_GetDeviceUSBVID(vid);
}

LIBANT_API void ANT_AssignResponseFunction(LIBANT_RESPONSE_FUNC function, uint8_t* responseBuffer) {
    {
        std::lock_guard<std::mutex> lock(gAssignMutex);
        gResponseFunction = function;
        gResponseBuffer = responseBuffer;
    }
    if (Call ant; ant)
        applyAssignments(*ant);
}

LIBANT_API void ANT_AssignChannelEventFunction(uint8_t channel, LIBANT_CHANNEL_EVENT_FUNC function,
                                               uint8_t* channelBuffer) {
    if (channel >= VLANTLibWrapper::kChannelSlots)
        return;
    {
        std::lock_guard<std::mutex> lock(gAssignMutex);
        gChannelFunctions[channel] = function;
        gChannelBuffers[channel] = channelBuffer;
    }
    if (Call ant; ant)
        applyAssignments(*ant);
}

#define LIBANT_FORWARD(call) \
    Call ant;                \
    return ant && ant->call

LIBANT_API bool ANT_UnAssignChannel(uint8_t c) {
    LIBANT_FORWARD(ANT_UnAssignChannel(c));
}
LIBANT_API bool ANT_UnAssignChannel_RTO(uint8_t c, uint32_t t) {
    LIBANT_FORWARD(ANT_UnAssignChannel_RTO(c, t));
}
LIBANT_API bool ANT_AssignChannel(uint8_t c, uint8_t type, uint8_t n) {
    LIBANT_FORWARD(ANT_AssignChannel(c, type, n));
}
LIBANT_API bool ANT_AssignChannel_RTO(uint8_t c, uint8_t type, uint8_t n, uint32_t t) {
    LIBANT_FORWARD(ANT_AssignChannel_RTO(c, type, n, t));
}
LIBANT_API bool ANT_AssignChannelExt(uint8_t c, uint8_t type, uint8_t n, uint8_t flags) {
    LIBANT_FORWARD(ANT_AssignChannelExt(c, type, n, flags));
}
LIBANT_API bool ANT_SetChannelId(uint8_t c, uint16_t number, uint8_t type, uint8_t tx) {
    LIBANT_FORWARD(ANT_SetChannelId(c, number, type, tx));
}
LIBANT_API bool ANT_SetChannelId_RTO(uint8_t c, uint16_t number, uint8_t type, uint8_t tx,
                                     uint32_t t) {
    LIBANT_FORWARD(ANT_SetChannelId_RTO(c, number, type, tx, t));
}
LIBANT_API bool ANT_SetChannelPeriod(uint8_t c, uint16_t p) {
    LIBANT_FORWARD(ANT_SetChannelPeriod(c, p));
}
LIBANT_API bool ANT_SetChannelPeriod_RTO(uint8_t c, uint16_t p, uint32_t t) {
    LIBANT_FORWARD(ANT_SetChannelPeriod_RTO(c, p, t));
}
LIBANT_API bool ANT_SetChannelRFFreq(uint8_t c, uint8_t f) {
    LIBANT_FORWARD(ANT_SetChannelRFFreq(c, f));
}
LIBANT_API bool ANT_SetChannelRFFreq_RTO(uint8_t c, uint8_t f, uint32_t t) {
    LIBANT_FORWARD(ANT_SetChannelRFFreq_RTO(c, f, t));
}
LIBANT_API bool ANT_SetNetworkKey(uint8_t n, uint8_t* key) {
    LIBANT_FORWARD(ANT_SetNetworkKey(n, key));
}
LIBANT_API bool ANT_SetNetworkKey_RTO(uint8_t n, uint8_t* key, uint32_t t) {
    LIBANT_FORWARD(ANT_SetNetworkKey_RTO(n, key, t));
}
LIBANT_API bool ANT_SetTransmitPower(uint8_t p) {
    LIBANT_FORWARD(ANT_SetTransmitPower(p));
}
LIBANT_API bool ANT_SetTransmitPower_RTO(uint8_t p, uint32_t t) {
    LIBANT_FORWARD(ANT_SetTransmitPower_RTO(p, t));
}
LIBANT_API bool ANT_SetChannelTxPower(uint8_t c, uint8_t p) {
    LIBANT_FORWARD(ANT_SetChannelTxPower(c, p));
}
LIBANT_API bool ANT_OpenChannel(uint8_t c) {
    LIBANT_FORWARD(ANT_OpenChannel(c));
}
LIBANT_API bool ANT_OpenChannel_RTO(uint8_t c, uint32_t t) {
    LIBANT_FORWARD(ANT_OpenChannel_RTO(c, t));
}
LIBANT_API bool ANT_CloseChannel(uint8_t c) {
    LIBANT_FORWARD(ANT_CloseChannel(c));
}
LIBANT_API bool ANT_CloseChannel_RTO(uint8_t c, uint32_t t) {
    LIBANT_FORWARD(ANT_CloseChannel_RTO(c, t));
}
LIBANT_API bool ANT_RequestMessage(uint8_t c, uint8_t id) {
    LIBANT_FORWARD(ANT_RequestMessage(c, id));
}
LIBANT_API bool ANT_RxExtMesgsEnable(uint8_t e) {
    LIBANT_FORWARD(ANT_RxExtMesgsEnable(e));
}
LIBANT_API bool ANT_RxExtMesgsEnable_RTO(uint8_t e, uint32_t t) {
    LIBANT_FORWARD(ANT_RxExtMesgsEnable_RTO(e, t));
}
LIBANT_API bool ANT_SetLowPriorityChannelSearchTimeout(uint8_t c, uint8_t s) {
    LIBANT_FORWARD(ANT_SetLowPriorityChannelSearchTimeout(c, s));
}
LIBANT_API bool ANT_SetLowPriorityChannelSearchTimeout_RTO(uint8_t c, uint8_t s, uint32_t t) {
    LIBANT_FORWARD(ANT_SetLowPriorityChannelSearchTimeout_RTO(c, s, t));
}
LIBANT_API bool ANT_SetChannelSearchTimeout(uint8_t c, uint8_t s) {
    LIBANT_FORWARD(ANT_SetChannelSearchTimeout(c, s));
}
LIBANT_API bool ANT_SetChannelSearchTimeout_RTO(uint8_t c, uint8_t s, uint32_t t) {
    LIBANT_FORWARD(ANT_SetChannelSearchTimeout_RTO(c, s, t));
}
LIBANT_API bool ANT_SetProximitySearch(uint8_t c, uint8_t s) {
    LIBANT_FORWARD(ANT_SetProximitySearch(c, s));
}
LIBANT_API bool ANT_SetProximitySearch_RTO(uint8_t c, uint8_t s, uint32_t t) {
    LIBANT_FORWARD(ANT_SetProximitySearch_RTO(c, s, t));
}
LIBANT_API bool ANT_OpenRxScanMode(void) {
    LIBANT_FORWARD(ANT_OpenRxScanMode());
}
LIBANT_API bool ANT_OpenRxScanMode_RTO(uint32_t t) {
    LIBANT_FORWARD(ANT_OpenRxScanMode_RTO(t));
}
LIBANT_API bool ANT_AddChannelID(uint8_t c, uint16_t number, uint8_t type, uint8_t tx,
                                 uint8_t index) {
    LIBANT_FORWARD(ANT_AddChannelID(c, number, type, tx, index));
}
LIBANT_API bool ANT_ConfigList(uint8_t c, uint8_t size, uint8_t exclude) {
    LIBANT_FORWARD(ANT_ConfigList(c, size, exclude));
}
LIBANT_API bool ANT_SetSerialNumChannelId(uint8_t c, uint8_t type, uint8_t tx) {
    LIBANT_FORWARD(ANT_SetSerialNumChannelId(c, type, tx));
}
LIBANT_API bool ANT_EnableLED(uint8_t e) {
    LIBANT_FORWARD(ANT_EnableLED(e));
}
LIBANT_API bool ANT_CrystalEnable(void) {
    LIBANT_FORWARD(ANT_CrystalEnable());
}
LIBANT_API bool ANT_ConfigFrequencyAgility(uint8_t c, uint8_t f1, uint8_t f2, uint8_t f3) {
    LIBANT_FORWARD(ANT_ConfigFrequencyAgility(c, f1, f2, f3));
}
LIBANT_API bool ANT_SleepMessage(void) {
    LIBANT_FORWARD(ANT_SleepMessage());
}
LIBANT_API bool ANT_InitCWTestMode(void) {
    LIBANT_FORWARD(ANT_InitCWTestMode());
}
LIBANT_API bool ANT_SetCWTestMode(uint8_t p, uint8_t f) {
    LIBANT_FORWARD(ANT_SetCWTestMode(p, f));
}
LIBANT_API bool ANT_SendBroadcastData(uint8_t c, uint8_t* d) {
    LIBANT_FORWARD(ANT_SendBroadcastData(c, d));
}
LIBANT_API bool ANT_SendExtBroadcastData(uint8_t c, uint8_t* d) {
    LIBANT_FORWARD(ANT_SendExtBroadcastData(c, d));
}
LIBANT_API bool ANT_SendExtAcknowledgedData(uint8_t c, uint8_t* d) {
    LIBANT_FORWARD(ANT_SendExtAcknowledgedData(c, d));
}
LIBANT_API bool ANT_SendExtBurstTransferPacket(uint8_t c, uint8_t* d) {
    LIBANT_FORWARD(ANT_SendExtBurstTransferPacket(c, d));
}
LIBANT_API bool ANT_SendBurstTransfer(uint8_t c, uint8_t* d, uint16_t n) {
    LIBANT_FORWARD(ANT_SendBurstTransfer(c, d, n) == TRANSFER_DONE);
}
LIBANT_API bool ANT_SendBurstTransfer_RTO(uint8_t c, uint8_t* d, uint16_t n, uint32_t t) {
    LIBANT_FORWARD(ANT_SendBurstTransfer_RTO(c, d, n, t) == TRANSFER_DONE);
}
LIBANT_API bool ANT_SendExtBurstTransfer(uint8_t c, uint8_t* d, uint16_t n) {
    LIBANT_FORWARD(ANT_SendExtBurstTransfer(c, d, n));
}

#undef LIBANT_FORWARD

LIBANT_API bool ANT_SendAcknowledgedData(uint8_t channel, uint8_t* data) {
    Call ant;
    return ant && ant->ANT_SendAcknowledgedData(channel, data) == TRANSFER_DONE;
}

LIBANT_API bool ANT_SendAcknowledgedData_RTO(uint8_t channel, uint8_t* data, uint32_t timeoutMs) {
    Call ant;
    return ant && ant->ANT_SendAcknowledgedData_RTO(channel, data, timeoutMs) == TRANSFER_DONE;
}

LIBANT_API bool ANT_RequestMessage_RTO(uint8_t channel, uint8_t messageId,
                                       LIBANT_MESSAGE_ITEM* response, uint32_t timeoutMs) {
    Call ant;
    if (!ant || ant->framer() == nullptr)
        return false;
    ANT_MESSAGE_ITEM item{};
    if (!ant->framer()->SendRequest(messageId, channel, response != nullptr ? &item : nullptr,
                                    timeoutMs)) {
        return false;
    }
    if (response != nullptr && timeoutMs != 0) {
        response->size = item.ucSize;
        response->message.messageId = item.stANTMessage.ucMessageID;
        std::memcpy(response->message.data, item.stANTMessage.aucData, LIBANT_MESG_MAX_SIZE);
    }
    return true;
}

LIBANT_API bool ANT_SendBurstTransferRetry(uint8_t channel, uint8_t* data, uint16_t packetCount,
                                           uint8_t retries) {
    Call ant;
    if (!ant)
        return false;
    const int attempts = retries > 0 ? retries : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (ant->ANT_SendBurstTransfer_RTO(channel, data, packetCount, kBurstAttemptMs) ==
            TRANSFER_DONE) {
            return true;
        }
    }
    return false;
}

#undef LIBANT_API
