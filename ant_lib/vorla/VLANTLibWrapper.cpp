#include "ant_lib/vorla/VLANTLibWrapper.h"

#include "ant_lib/serial/DSISerialGeneric.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Caller contracts and broken thread primitives stop the process, in release builds too.
void check(bool condition, const char* expression, const char* function) {
    if (condition)
        return;
    std::fprintf(stderr, "ant_lib/ANT_LIB/vorla/vl_ant_lib_wrapper: %s: Assertion `%s' failed.\n",
                 function, expression);
    std::abort();
}

}  // namespace

VLANTLibWrapper::FramerCall::FramerCall(VLANTLibWrapper& wrapper) : wrapper_(wrapper) {
    std::lock_guard<std::mutex> lock(wrapper_.callsMutex_);
    framer_ = wrapper_.callableFramer_;
    if (framer_ != nullptr)
        ++wrapper_.callsUnderWay_;
}

VLANTLibWrapper::FramerCall::~FramerCall() {
    if (framer_ == nullptr)
        return;
    std::lock_guard<std::mutex> lock(wrapper_.callsMutex_);
    if (--wrapper_.callsUnderWay_ == 0)
        wrapper_.callsEnded_.notify_all();
}

VLANTLibWrapper::VLANTLibWrapper() = default;

VLANTLibWrapper::~VLANTLibWrapper() {
    ANT_Close();
    pclANT.reset();
    pvUserContext = nullptr;
}

bool VLANTLibWrapper::ANT_Init(uint8_t deviceNumber, uint32_t baud) {
    return ANT_Init_Special(deviceNumber, baud, PORT_KIND_USB, 0);
}

bool VLANTLibWrapper::ANT_Init(DSISerial* serial) {
    callerSerial = serial;
    return ANT_Init_Special(0, 0, PORT_KIND_CALLER, 0);
}

bool VLANTLibWrapper::ANT_Init_Special(uint8_t deviceNumber, uint32_t baud, uint8_t portKind,
                                       uint8_t framerKind) {
    check(!DSIThread_CompareThreads(eTheThread, DSIThread_GetCurrentThreadIDNum()),
          "eTheThread != eThread", __func__);
    check(!bInitialized, "!bInitialized", __func__);

    {
        DSIDeliveryGate::Change change(deliveryGate);
        for (ChannelSlot& slot : channelSlots)
            slot = {};
    }

    if (portKind == PORT_KIND_USB) {
        ownedSerial = MakeUsbPort();
        pclSerialObject = ownedSerial.get();
    } else if (portKind == PORT_KIND_CALLER) {
        pclSerialObject = callerSerial;
    } else {
        return false;
    }
    ucPortKind = portKind;

    if (pclSerialObject == nullptr || !pclSerialObject->Init(baud, deviceNumber))
        return false;
    if (framerKind != 0)
        return false;

    pclANT = std::make_unique<DSIFramerANT>(pclSerialObject);
    if (!pclANT->Init())
        return false;

    pclSerialObject->SetCallback(pclANT.get());
    if (!pclSerialObject->Open())
        return false;

    bRunning = true;
    hMessageThread = DSIThread_CreateThread(&VLANTLibWrapper::StartMessageThread, this);
    if (hMessageThread == 0) {
        bRunning = false;
        pclSerialObject->Close();
        return false;
    }

    {
        DSIDeliveryGate::Change change(deliveryGate);
        pclMsgProcessor = nullptr;
        ucMsgProcessorChannel = 0xFF;
    }
    bInitialized = true;
    std::lock_guard<std::mutex> lock(callsMutex_);
    callableFramer_ = pclANT.get();
    return true;
}

void VLANTLibWrapper::ANT_Close() {
    check(!DSIThread_CompareThreads(eTheThread, DSIThread_GetCurrentThreadIDNum()),
          "eTheThread != eThread", __func__);
    if (!bInitialized)
        return;
    bInitialized = false;

    // Calls of other threads end before the framer goes: new ones are turned away, those under
    // way stop waiting for their replies, and they are waited for.
    {
        std::lock_guard<std::mutex> lock(callsMutex_);
        callableFramer_ = nullptr;
    }
    pclANT->CancelResponses();
    {
        std::unique_lock<std::mutex> lock(callsMutex_);
        callsEnded_.wait(lock, [&] { return callsUnderWay_ == 0; });
    }

    // The thread may be inside a read or a callback; it must be gone before the framer and
    // the port it uses are freed.
    bRunning = false;
    pclANT->CancelWait();
    DSIThread_JoinThread(hMessageThread);
    hMessageThread = 0;

    // An engine still attached would keep pointing at the framer freed below.
    DSIANTMessageProcessor* processor = nullptr;
    {
        DSIDeliveryGate::Change change(deliveryGate);
        processor = pclMsgProcessor;
        pclMsgProcessor = nullptr;
        ucMsgProcessorChannel = 0xFF;
    }
    if (processor != nullptr)
        processor->Close();
    eTheThread = 0;

    if (pclSerialObject != nullptr) {
        pclSerialObject->Close();
        if (ucPortKind == PORT_KIND_USB)
            ownedSerial.reset();
        pclSerialObject = nullptr;
    }
    pclANT.reset();
}

std::unique_ptr<DSISerial> VLANTLibWrapper::MakeUsbPort() {
    return std::make_unique<DSISerialGeneric>();
}

DSI_THREAD_RETURN VLANTLibWrapper::StartMessageThread(void* wrapper) {
    static_cast<VLANTLibWrapper*>(wrapper)->MessageThread();
    return nullptr;
}

void VLANTLibWrapper::MessageThread() {
    eTheThread = DSIThread_GetCurrentThreadIDNum();
    DSIThread_SetThreadName(kMessageThreadName);
    ANT_MESSAGE message{};
    while (bRunning) {
        if (pclANT->WaitForMessage(1000) == DSI_FRAMER_TIMEDOUT)
            continue;
        const uint16_t size = pclANT->GetMessage(&message);

        const DSIDeliveryGate::Delivery delivery(deliveryGate);
        if (pclMsgProcessor != nullptr && size <= MESG_MAX_SIZE_VALUE &&
            pclANT->GetChannelNumber(&message) == ucMsgProcessorChannel) {
            pclMsgProcessor->ProcessMessage(&message, size);
            continue;
        }
        if (size == DSI_FRAMER_ERROR || size == DSI_FRAMER_TIMEDOUT || size == 0)
            continue;
        SerialHaveMessage(message, size);
    }
}

void VLANTLibWrapper::DeliverToChannel(uint8_t channel, uint8_t code, const ANT_MESSAGE& message,
                                       uint16_t count) {
    if (channel >= kChannelSlots)
        return;
    ChannelSlot& slot = channelSlots[channel];
    if (slot.function == nullptr || slot.buffer == nullptr)
        return;
    std::memcpy(slot.buffer, message.aucData, std::min<uint16_t>(count, MESG_MAX_SIZE_VALUE));
    slot.function(channel, code, pvUserContext);
}

void VLANTLibWrapper::SerialHaveMessage(ANT_MESSAGE& message, uint16_t size) {
    if (pfResponseFunc == nullptr)
        return;
    const uint8_t channel = message.aucData[0] & CHANNEL_NUMBER_MASK;
    const uint8_t* data = message.aucData;
    switch (message.ucMessageID) {
        case MESG_RESPONSE_EVENT_ID:
            if (data[1] == MESG_EVENT_ID) {
                DeliverToChannel(channel, data[2], message, size);
            } else if (pucResponseBuffer != nullptr) {
                std::memcpy(pucResponseBuffer, data, 3);
                pfResponseFunc(channel, MESG_RESPONSE_EVENT_ID, pvUserContext);
            }
            break;
        case MESG_BROADCAST_DATA_ID:
            DeliverToChannel(channel,
                             size < 10 ? CHANNEL_CODE_BROADCAST : CHANNEL_CODE_FLAGGED_BROADCAST,
                             message, size < 10 ? 9 : size);
            break;
        case MESG_ACKNOWLEDGED_DATA_ID:
            DeliverToChannel(
                channel, size < 10 ? CHANNEL_CODE_ACKNOWLEDGED : CHANNEL_CODE_FLAGGED_ACKNOWLEDGED,
                message, size < 10 ? 9 : size);
            break;
        case MESG_BURST_DATA_ID:
            DeliverToChannel(channel, size < 10 ? CHANNEL_CODE_BURST : CHANNEL_CODE_FLAGGED_BURST,
                             message, size < 10 ? 9 : size);
            break;
        case MESG_EXT_BROADCAST_DATA_ID:
            DeliverToChannel(channel, CHANNEL_CODE_EXT_BROADCAST, message, 13);
            break;
        case MESG_EXT_ACKNOWLEDGED_DATA_ID:
            DeliverToChannel(channel, CHANNEL_CODE_EXT_ACKNOWLEDGED, message, 13);
            break;
        case MESG_EXT_BURST_DATA_ID:
            DeliverToChannel(channel, CHANNEL_CODE_EXT_BURST, message, 13);
            break;
        case 0xC1:
            DeliverToChannel(channel, CHANNEL_CODE_MESSAGE_C1, message, 17);
            break;
        case 0xC2:
            DeliverToChannel(channel, CHANNEL_CODE_MESSAGE_C2, message, 17);
            break;
        case 0xC3:
            DeliverToChannel(channel, CHANNEL_CODE_MESSAGE_C3, message, 17);
            break;
        case MESG_SCRIPT_DATA_ID:
            if (pucResponseBuffer != nullptr) {
                std::memcpy(pucResponseBuffer, data, size);
                pucResponseBuffer[10] = static_cast<uint8_t>(size);
            }
            pfResponseFunc(channel, MESG_SCRIPT_DATA_ID, pvUserContext);
            break;
        case MESG_SCRIPT_CMD_ID:
            if (pucResponseBuffer != nullptr)
                std::memcpy(pucResponseBuffer, data, 3);
            pfResponseFunc(channel, MESG_SCRIPT_CMD_ID, pvUserContext);
            break;
        default:
            if (pucResponseBuffer != nullptr)
                std::memcpy(pucResponseBuffer, data, size);
            pfResponseFunc(channel, message.ucMessageID, pvUserContext);
            break;
    }
}

void VLANTLibWrapper::ANT_AssignResponseFunction(RESPONSE_FUNC function, uint8_t* responseBuffer,
                                                 void* userContext) {
    DSIDeliveryGate::Change change(deliveryGate);
    pfResponseFunc = function;
    pucResponseBuffer = responseBuffer;
    pvUserContext = userContext;
}

void VLANTLibWrapper::ANT_AssignChannelEventFunction(uint8_t channel, CHANNEL_EVENT_FUNC function,
                                                     uint8_t* channelBuffer) {
    if (channel >= kChannelSlots)
        return;
    DSIDeliveryGate::Change change(deliveryGate);
    channelSlots[channel] = {function, channelBuffer};
}

void VLANTLibWrapper::ANT_UnassignAllResponseFunctions() {
    DSIDeliveryGate::Change change(deliveryGate);
    pfResponseFunc = nullptr;
    pucResponseBuffer = nullptr;
    for (ChannelSlot& slot : channelSlots)
        slot = {};
}

bool VLANTLibWrapper::ANTFS_Init(DSIANTMessageProcessor* processor, uint8_t channel) {
    if (!bInitialized || processor == nullptr)
        return false;
    {
        DSIDeliveryGate::Change change(deliveryGate);
        if (pclMsgProcessor != nullptr)
            return false;
        pclMsgProcessor = processor;
        ucMsgProcessorChannel = channel;
    }
    // The processor takes the channel's messages once it is enabled by its own start.
    FramerCall framer(*this);
    return framer && processor->Init(framer.get(), channel);
}

bool VLANTLibWrapper::ANTFS_Close() {
    DSIANTMessageProcessor* processor = nullptr;
    {
        DSIDeliveryGate::Change change(deliveryGate);
        processor = pclMsgProcessor;
        pclMsgProcessor = nullptr;
        ucMsgProcessorChannel = 0xFF;
    }
    if (processor == nullptr)
        return false;
    processor->Close();
    if (FramerCall framer{*this})
        framer->ResetSystem(0);
    DSIThread_Sleep(500);
    return true;
}

bool VLANTLibWrapper::ANT_ResetSystem() {
    FramerCall framer(*this);
    return framer && framer->ResetSystem(0);
}

void VLANTLibWrapper::ANT_Nap(uint32_t milliseconds) {
    DSIThread_Sleep(static_cast<int32_t>(std::min<uint32_t>(milliseconds, 0x7FFFFFFF)));
}

uint32_t VLANTLibWrapper::ANT_GetDeviceSerialNumber() {
    return pclSerialObject != nullptr ? pclSerialObject->GetDeviceSerialNumber() : 0;
}

bool VLANTLibWrapper::ANT_GetDeviceUSBInfo(uint8_t deviceNumber, uint8_t* productString,
                                           uint8_t* serialString) {
    FramerCall framer(*this);
    return framer && framer->GetDeviceUSBInfo(deviceNumber, productString, serialString, 256);
}

bool VLANTLibWrapper::ANT_GetDeviceUSBPID(uint16_t* pid) {
    FramerCall framer(*this);
    return framer && pid != nullptr && framer->GetDeviceUSBPID(*pid);
}

bool VLANTLibWrapper::ANT_GetDeviceUSBVID(uint16_t* vid) {
    FramerCall framer(*this);
    return framer && vid != nullptr && framer->GetDeviceUSBVID(*vid);
}

bool VLANTLibWrapper::ANT_WriteMessage(const uint8_t* raw) {
    FramerCall framer(*this);
    return framer && raw != nullptr && framer->WriteMessage(raw + 1, raw[0]);
}

bool VLANTLibWrapper::ANT_WriteMessage(uint8_t messageId, const uint8_t* data, uint16_t size) {
    if (size > MESG_MAX_SIZE_VALUE || (size > 0 && data == nullptr))
        return false;
    ANT_MESSAGE message{};
    message.ucMessageID = messageId;
    if (size > 0)
        std::memcpy(message.aucData, data, size);
    FramerCall framer(*this);
    return framer && framer->WriteMessage(&message, size);
}

bool VLANTLibWrapper::ANT_RequestMessage(uint8_t channel, uint8_t messageId) {
    FramerCall framer(*this);
    return framer && framer->SendRequest(messageId, channel, nullptr, 0);
}

// Each command pair forwards to the framer; without a framer it is false.
#define VL_FORWARD(body)      \
    FramerCall framer(*this); \
    return framer && framer->body

bool VLANTLibWrapper::ANT_SetNetworkKey(uint8_t network, const uint8_t* key) {
    VL_FORWARD(SetNetworkKey(network, key, 0));
}
bool VLANTLibWrapper::ANT_SetNetworkKey_RTO(uint8_t network, const uint8_t* key, uint32_t t) {
    VL_FORWARD(SetNetworkKey(network, key, t));
}
bool VLANTLibWrapper::ANT_AssignChannel(uint8_t channel, uint8_t type, uint8_t network) {
    VL_FORWARD(AssignChannel(channel, type, network, 0));
}
bool VLANTLibWrapper::ANT_AssignChannel_RTO(uint8_t channel, uint8_t type, uint8_t network,
                                            uint32_t t) {
    VL_FORWARD(AssignChannel(channel, type, network, t));
}
bool VLANTLibWrapper::ANT_AssignChannelExt(uint8_t channel, uint8_t type, uint8_t network,
                                           uint8_t flags) {
    return ANT_AssignChannelExt_RTO(channel, type, network, flags, 0);
}
bool VLANTLibWrapper::ANT_AssignChannelExt_RTO(uint8_t channel, uint8_t type, uint8_t network,
                                               uint8_t flags, uint32_t t) {
    const uint8_t typeAndFlags[2] = {type, flags};
    VL_FORWARD(AssignChannelExt(channel, typeAndFlags, 2, network, t));
}
bool VLANTLibWrapper::ANT_UnAssignChannel(uint8_t channel) {
    VL_FORWARD(UnAssignChannel(channel, 0));
}
bool VLANTLibWrapper::ANT_UnAssignChannel_RTO(uint8_t channel, uint32_t t) {
    VL_FORWARD(UnAssignChannel(channel, t));
}
bool VLANTLibWrapper::ANT_SetChannelId(uint8_t channel, uint16_t number, uint8_t type,
                                       uint8_t transmission) {
    VL_FORWARD(SetChannelID(channel, number, type, transmission, 0));
}
bool VLANTLibWrapper::ANT_SetChannelId_RTO(uint8_t channel, uint16_t number, uint8_t type,
                                           uint8_t transmission, uint32_t t) {
    VL_FORWARD(SetChannelID(channel, number, type, transmission, t));
}
bool VLANTLibWrapper::ANT_SetChannelPeriod(uint8_t channel, uint16_t period) {
    VL_FORWARD(SetChannelPeriod(channel, period, 0));
}
bool VLANTLibWrapper::ANT_SetChannelPeriod_RTO(uint8_t channel, uint16_t period, uint32_t t) {
    VL_FORWARD(SetChannelPeriod(channel, period, t));
}
bool VLANTLibWrapper::ANT_RSSI_SetSearchThreshold(uint8_t channel, uint8_t threshold) {
    VL_FORWARD(SetRSSISearchThreshold(channel, threshold, 0));
}
bool VLANTLibWrapper::ANT_RSSI_SetSearchThreshold_RTO(uint8_t channel, uint8_t threshold,
                                                      uint32_t t) {
    VL_FORWARD(SetRSSISearchThreshold(channel, threshold, t));
}
bool VLANTLibWrapper::ANT_SetLowPriorityChannelSearchTimeout(uint8_t channel, uint8_t timeout) {
    VL_FORWARD(SetLowPriorityChannelSearchTimeout(channel, timeout, 0));
}
bool VLANTLibWrapper::ANT_SetLowPriorityChannelSearchTimeout_RTO(uint8_t channel, uint8_t timeout,
                                                                 uint32_t t) {
    VL_FORWARD(SetLowPriorityChannelSearchTimeout(channel, timeout, t));
}
bool VLANTLibWrapper::ANT_SetChannelSearchTimeout(uint8_t channel, uint8_t timeout) {
    VL_FORWARD(SetChannelSearchTimeout(channel, timeout, 0));
}
bool VLANTLibWrapper::ANT_SetChannelSearchTimeout_RTO(uint8_t channel, uint8_t timeout,
                                                      uint32_t t) {
    VL_FORWARD(SetChannelSearchTimeout(channel, timeout, t));
}
bool VLANTLibWrapper::ANT_SetChannelRFFreq(uint8_t channel, uint8_t frequency) {
    VL_FORWARD(SetChannelRFFrequency(channel, frequency, 0));
}
bool VLANTLibWrapper::ANT_SetChannelRFFreq_RTO(uint8_t channel, uint8_t frequency, uint32_t t) {
    VL_FORWARD(SetChannelRFFrequency(channel, frequency, t));
}
bool VLANTLibWrapper::ANT_SetTransmitPower(uint8_t power) {
    VL_FORWARD(SetAllChannelsTransmitPower(power, 0));
}
bool VLANTLibWrapper::ANT_SetTransmitPower_RTO(uint8_t power, uint32_t t) {
    VL_FORWARD(SetAllChannelsTransmitPower(power, t));
}
bool VLANTLibWrapper::ANT_SetChannelTxPower(uint8_t channel, uint8_t power) {
    VL_FORWARD(SetChannelTransmitPower(channel, power, 0));
}
bool VLANTLibWrapper::ANT_SetChannelTxPower_RTO(uint8_t channel, uint8_t power, uint32_t t) {
    VL_FORWARD(SetChannelTransmitPower(channel, power, t));
}
bool VLANTLibWrapper::ANT_OpenChannel(uint8_t channel) {
    VL_FORWARD(OpenChannel(channel, 0));
}
bool VLANTLibWrapper::ANT_OpenChannel_RTO(uint8_t channel, uint32_t t) {
    VL_FORWARD(OpenChannel(channel, t));
}
bool VLANTLibWrapper::ANT_CloseChannel(uint8_t channel) {
    VL_FORWARD(CloseChannel(channel, 0));
}
bool VLANTLibWrapper::ANT_CloseChannel_RTO(uint8_t channel, uint32_t t) {
    VL_FORWARD(CloseChannel(channel, t));
}
bool VLANTLibWrapper::ANT_InitCWTestMode() {
    VL_FORWARD(InitCWTestMode(0));
}
bool VLANTLibWrapper::ANT_InitCWTestMode_RTO(uint32_t t) {
    VL_FORWARD(InitCWTestMode(t));
}
bool VLANTLibWrapper::ANT_SetCWTestMode(uint8_t power, uint8_t frequency) {
    VL_FORWARD(SetCWTestMode(power, frequency, 0));
}
bool VLANTLibWrapper::ANT_SetCWTestMode_RTO(uint8_t power, uint8_t frequency, uint32_t t) {
    VL_FORWARD(SetCWTestMode(power, frequency, t));
}
bool VLANTLibWrapper::ANT_AddChannelID(uint8_t channel, uint16_t number, uint8_t type,
                                       uint8_t transmission, uint8_t index) {
    VL_FORWARD(AddChannelID(channel, number, type, transmission, index, 0));
}
bool VLANTLibWrapper::ANT_AddChannelID_RTO(uint8_t channel, uint16_t number, uint8_t type,
                                           uint8_t transmission, uint8_t index, uint32_t t) {
    VL_FORWARD(AddChannelID(channel, number, type, transmission, index, t));
}
bool VLANTLibWrapper::ANT_ConfigList(uint8_t channel, uint8_t size, uint8_t exclude) {
    VL_FORWARD(ConfigList(channel, size, exclude, 0));
}
bool VLANTLibWrapper::ANT_ConfigList_RTO(uint8_t channel, uint8_t size, uint8_t exclude,
                                         uint32_t t) {
    VL_FORWARD(ConfigList(channel, size, exclude, t));
}
bool VLANTLibWrapper::ANT_OpenRxScanMode() {
    VL_FORWARD(OpenRxScanMode(0));
}
bool VLANTLibWrapper::ANT_OpenRxScanMode_RTO(uint32_t t) {
    VL_FORWARD(OpenRxScanMode(t));
}
bool VLANTLibWrapper::ANT_ConfigFrequencyAgility(uint8_t channel, uint8_t f1, uint8_t f2,
                                                 uint8_t f3) {
    VL_FORWARD(ConfigFrequencyAgility(channel, f1, f2, f3, 0));
}
bool VLANTLibWrapper::ANT_ConfigFrequencyAgility_RTO(uint8_t channel, uint8_t f1, uint8_t f2,
                                                     uint8_t f3, uint32_t t) {
    VL_FORWARD(ConfigFrequencyAgility(channel, f1, f2, f3, t));
}
bool VLANTLibWrapper::ANT_SetProximitySearch(uint8_t channel, uint8_t threshold) {
    VL_FORWARD(SetProximitySearch(channel, threshold, 0));
}
bool VLANTLibWrapper::ANT_SetProximitySearch_RTO(uint8_t channel, uint8_t threshold, uint32_t t) {
    VL_FORWARD(SetProximitySearch(channel, threshold, t));
}
bool VLANTLibWrapper::ANT_SleepMessage() {
    VL_FORWARD(SleepMessage(0));
}
bool VLANTLibWrapper::ANT_SleepMessage_RTO(uint32_t t) {
    VL_FORWARD(SleepMessage(t));
}
bool VLANTLibWrapper::ANT_CrystalEnable() {
    VL_FORWARD(CrystalEnable(0));
}
bool VLANTLibWrapper::ANT_CrystalEnable_RTO(uint32_t t) {
    VL_FORWARD(CrystalEnable(t));
}
bool VLANTLibWrapper::ANT_NVM_Write(uint8_t size, const uint8_t* data) {
    VL_FORWARD(ScriptWrite(size, data, 0));
}
bool VLANTLibWrapper::ANT_NVM_Write_RTO(uint8_t size, const uint8_t* data, uint32_t t) {
    VL_FORWARD(ScriptWrite(size, data, t));
}
bool VLANTLibWrapper::ANT_NVM_Clear(uint8_t) {
    VL_FORWARD(ScriptClear(0));
}
bool VLANTLibWrapper::ANT_NVM_Clear_RTO(uint8_t, uint32_t t) {
    VL_FORWARD(ScriptClear(t));
}
bool VLANTLibWrapper::ANT_NVM_SetDefaultSector(uint8_t sector) {
    VL_FORWARD(ScriptSetDefaultSector(sector, 0));
}
bool VLANTLibWrapper::ANT_NVM_SetDefaultSector_RTO(uint8_t sector, uint32_t t) {
    VL_FORWARD(ScriptSetDefaultSector(sector, t));
}
bool VLANTLibWrapper::ANT_NVM_EndSector() {
    VL_FORWARD(ScriptEndSector(0));
}
bool VLANTLibWrapper::ANT_NVM_EndSector_RTO(uint32_t t) {
    VL_FORWARD(ScriptEndSector(t));
}
bool VLANTLibWrapper::ANT_NVM_Lock() {
    VL_FORWARD(ScriptLock(0));
}
bool VLANTLibWrapper::ANT_NVM_Lock_RTO(uint32_t t) {
    VL_FORWARD(ScriptLock(t));
}
bool VLANTLibWrapper::ANT_NVM_Dump() {
    // Not waited for, but a dump request the port did not take has failed.
    FramerCall framer(*this);
    return framer && framer->ScriptDump(0);
}
bool VLANTLibWrapper::ANT_NVM_Dump_RTO(uint32_t) {
    return ANT_NVM_Dump();
}
bool VLANTLibWrapper::ANT_RxExtMesgsEnable(uint8_t enable) {
    VL_FORWARD(RxExtMesgsEnable(enable, 0));
}
bool VLANTLibWrapper::ANT_RxExtMesgsEnable_RTO(uint8_t enable, uint32_t t) {
    VL_FORWARD(RxExtMesgsEnable(enable, t));
}
bool VLANTLibWrapper::ANT_SetSerialNumChannelId(uint8_t channel, uint8_t type,
                                                uint8_t transmission) {
    VL_FORWARD(SetSerialNumChannelId(channel, type, transmission, 0));
}
bool VLANTLibWrapper::ANT_SetSerialNumChannelId_RTO(uint8_t channel, uint8_t type,
                                                    uint8_t transmission, uint32_t t) {
    VL_FORWARD(SetSerialNumChannelId(channel, type, transmission, t));
}
bool VLANTLibWrapper::ANT_EnableLED(uint8_t enable) {
    VL_FORWARD(EnableLED(enable, 0));
}
bool VLANTLibWrapper::ANT_EnableLED_RTO(uint8_t enable, uint32_t t) {
    VL_FORWARD(EnableLED(enable, t));
}
bool VLANTLibWrapper::FIT_SetFEState(uint8_t state) {
    VL_FORWARD(FITSetFEState(state, 0));
}
bool VLANTLibWrapper::FIT_SetFEState_RTO(uint8_t state, uint32_t t) {
    VL_FORWARD(FITSetFEState(state, t));
}
bool VLANTLibWrapper::FIT_AdjustPairingSettings(uint8_t search, uint8_t pair, uint8_t track) {
    VL_FORWARD(FITAdjustPairingSettings(search, pair, track, 0));
}
bool VLANTLibWrapper::FIT_AdjustPairingSettings_RTO(uint8_t search, uint8_t pair, uint8_t track,
                                                    uint32_t t) {
    VL_FORWARD(FITAdjustPairingSettings(search, pair, track, t));
}

bool VLANTLibWrapper::ANT_SendBroadcastData(uint8_t channel, const uint8_t* data) {
    VL_FORWARD(SendBroadcastData(channel, data));
}
bool VLANTLibWrapper::ANT_SendExtBroadcastData(uint8_t channel, const uint8_t* data) {
    VL_FORWARD(SendExtBroadcastData(channel, data));
}
bool VLANTLibWrapper::ANT_SendBurstTransferPacket(uint8_t channelSequence, const uint8_t* data) {
    VL_FORWARD(SendBurstDataPacket(channelSequence, data));
}
bool VLANTLibWrapper::ANT_SendExtBurstTransferPacket(uint8_t channelSequence, const uint8_t* data) {
    VL_FORWARD(SendExtBurstTransferPacket(channelSequence, data));
}

#undef VL_FORWARD

uint8_t VLANTLibWrapper::ANT_SendAcknowledgedData(uint8_t channel, const uint8_t* data) {
    return ANT_SendAcknowledgedData_RTO(channel, data, 0);
}

uint8_t VLANTLibWrapper::ANT_SendAcknowledgedData_RTO(uint8_t channel, const uint8_t* data,
                                                      uint32_t timeoutMs) {
    FramerCall framer(*this);
    if (!framer)
        return TRANSFER_FAILED;
    return framer->SendAcknowledgedData(channel, data, timeoutMs);
}

bool VLANTLibWrapper::ANT_SendExtAcknowledgedData(uint8_t channel, const uint8_t* data) {
    return ANT_SendExtAcknowledgedData_RTO(channel, data, 0);
}

bool VLANTLibWrapper::ANT_SendExtAcknowledgedData_RTO(uint8_t channel, const uint8_t* data,
                                                      uint32_t timeoutMs) {
    FramerCall framer(*this);
    return framer && framer->SendExtAcknowledgedData(channel, data, timeoutMs) == TRANSFER_DONE;
}

uint8_t VLANTLibWrapper::ANT_SendBurstTransfer(uint8_t channel, const uint8_t* data,
                                               uint16_t packetCount) {
    return ANT_SendBurstTransfer_RTO(channel, data, packetCount, 0);
}

uint8_t VLANTLibWrapper::ANT_SendBurstTransfer_RTO(uint8_t channel, const uint8_t* data,
                                                   uint16_t packetCount, uint32_t timeoutMs) {
    FramerCall framer(*this);
    if (!framer)
        return TRANSFER_FAILED;
    return framer->SendTransfer(channel, data, packetCount * 8u, timeoutMs);
}

bool VLANTLibWrapper::ANT_SendExtBurstTransfer(uint8_t channel, const uint8_t* data,
                                               uint16_t packetCount) {
    return ANT_SendExtBurstTransfer_RTO(channel, data, packetCount, 0);
}

bool VLANTLibWrapper::ANT_SendExtBurstTransfer_RTO(uint8_t channel, const uint8_t* data,
                                                   uint16_t packetCount, uint32_t timeoutMs) {
    // Extended packets carry 12 bytes each.
    FramerCall framer(*this);
    return framer && framer->SendExtBurstTransfer(channel, data, packetCount * 12u, timeoutMs) ==
                         TRANSFER_DONE;
}
