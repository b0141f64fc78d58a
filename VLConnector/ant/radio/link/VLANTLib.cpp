#include "VLConnector/ant/radio/link/VLANTLib.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "VLConnector/core/VLAPIDebugLog.h"
#include "ant_lib/serial/ANTMessage.h"
#include "ant_lib/vorla/VLANTLibWrapper.h"
#include "platform/runtime/DispatchQueue.h"

namespace {

constexpr uint8_t kMesgOpenChannelId = 0x4B;
constexpr uint8_t kMesgCloseChannelId = 0x4C;
constexpr uint8_t kMesgRequestId = 0x4D;
// Channel events that end an acknowledged transfer's wait: transfer sent (0x05), transfer
// failed (0x06), channel closed (0x07), channel not opened (0x16), transfer in progress (0x1F).
constexpr uint32_t kAckEndingEvents = 0x804000E0;

std::string debugLogDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path base = (tmp && *tmp) ? tmp : "/tmp";
    return (base / "ant_debug_log").string() + "/";
}

void logError(const char* text) {
    VLAPIDebugLog(true, 1, 1, 1, __FILE__, __func__, __LINE__, {}, std::string(text));
}

}  // namespace

VLANTLib::VLANTLib() : pclANTLib_(std::make_unique<VLANTLibWrapper>()) {
    std::error_code ec;
    const std::string dir = debugLogDirectory();
    std::filesystem::create_directories(dir, ec);
    SetDebugLogDirectory(dir);
    commandTimer_ = VLAntResponseTimer::initWithResponseDelegate(this);
    // Its sends wait on the radio (bursts, acknowledged data): blocking work.
    commandQueue_ = platform::DispatchQueue::createForBlockingWork("VL_ANTLIB_COMMAND");
}

VLANTLib::~VLANTLib() {
    commandTimer_->invalidate();
    {
        std::lock_guard<std::mutex> lock(timersMutex_);
        for (auto& t : channelAckTimers_)
            t->invalidate();
    }
    Close();
    responseDelegate_ = nullptr;
    channelDelegate_ = nullptr;
}

bool VLANTLib::initCommon(VLANTLibResponseDelegate* responseDelegate) {
    responseDelegate_ = responseDelegate;
    pclANTLib_->ANT_AssignResponseFunction(&VLANTLib::ANTProtocolEventProcess, aucResponseBuf_,
                                           this);
    return true;
}

std::shared_ptr<VLANTLib> VLANTLib::initWithResponseDelegate(
    VLANTLibResponseDelegate* responseDelegate, uint8_t usbDeviceNumber, uint32_t baudRate) {
    std::shared_ptr<VLANTLib> lib(new VLANTLib());
    lib->initCommon(responseDelegate);
    if (!lib->pclANTLib_->ANT_Init(usbDeviceNumber, baudRate)) {
        lib->closed_ = true;
        return nullptr;
    }
    return lib;
}

std::shared_ptr<VLANTLib> VLANTLib::initWithResponseDelegate(
    VLANTLibResponseDelegate* responseDelegate, DSISerial* serialObject) {
    if (!serialObject)
        return nullptr;
    std::shared_ptr<VLANTLib> lib(new VLANTLib());
    lib->initCommon(responseDelegate);
    if (!lib->pclANTLib_->ANT_Init(serialObject)) {
        lib->closed_ = true;
        return nullptr;
    }
    return lib;
}

bool VLANTLib::assignChannelEventFunctions(uint8_t count,
                                           VLANTLibChannelEventDelegate* channelDelegate) {
    if (!channelDelegate)
        return false;
    channelDelegate_ = channelDelegate;
    static_assert(kChannelEventSlots == VLANTLibWrapper::kChannelSlots);
    count = std::min<uint8_t>(count, kChannelEventSlots);
    {
        std::lock_guard<std::mutex> lock(timersMutex_);
        for (auto& t : channelAckTimers_)
            t->invalidate();
        channelAckTimers_.clear();
        for (uint8_t i = 0; i < count; ++i)
            channelAckTimers_.push_back(VLAntResponseTimer::initWithResponseDelegate(this));
    }
    for (uint8_t i = 0; i < count; ++i)
        pclANTLib_->ANT_AssignChannelEventFunction(i, &VLANTLib::ANTChannelEventProcess, aucRxBuf_);
    return true;
}

void VLANTLib::Close() {
    if (closed_.exchange(true))
        return;
    pclANTLib_->ANT_Close();
    pclANTLib_->ANT_UnassignAllResponseFunctions();
}

bool VLANTLib::ANTFS_Init(DSIANTMessageProcessor* processor, uint8_t channelNumber) {
    return pclANTLib_->ANTFS_Init(processor, channelNumber);
}

bool VLANTLib::ANTFS_Close() {
    return pclANTLib_->ANTFS_Close();
}

std::shared_ptr<VLAntResponseTimer> VLANTLib::channelAckTimer(uint8_t channel) const {
    std::lock_guard<std::mutex> lock(timersMutex_);
    return channel < channelAckTimers_.size() ? channelAckTimers_[channel] : nullptr;
}

// ---- callbacks ----

uint8_t VLANTLib::ANTProtocolEventProcess(uint8_t channel, uint8_t messageCode, void* user) {
    if (user)
        static_cast<VLANTLib*>(user)->ANTProtocolEventProcess(channel, messageCode);
    return 0;
}

uint8_t VLANTLib::ANTChannelEventProcess(uint8_t channel, uint8_t messageCode, void* user) {
    if (user)
        static_cast<VLANTLib*>(user)->ANTChannelEventProcess(channel, messageCode);
    return 0;
}

void VLANTLib::ANTProtocolEventProcess(uint8_t channel, uint8_t messageCode) {
    deliverResponse(channel, messageCode, aucResponseBuf_);
}

void VLANTLib::ANTChannelEventProcess(uint8_t channel, uint8_t messageCode) {
    deliverChannelEvent(channel, messageCode, aucRxBuf_);
}

void VLANTLib::deliverResponse(uint8_t channel, uint8_t messageCode, const uint8_t* buffer) {
    commandTimer_->clearWaitIfAnswered(messageCode, buffer[0], buffer[1]);
    auto* delegate = responseDelegate_.load();
    if (!delegate) {
        // A precondition of the face; losing the response beats taking the process down.
        logError("Response delegate not configured.");
        return;
    }
    delegate->didReceiveResponse(channel, messageCode, buffer);
}

void VLANTLib::deliverChannelEvent(uint8_t channel, uint8_t messageCode, const uint8_t* buffer) {
    if (messageCode < 32 && ((kAckEndingEvents >> messageCode) & 1)) {
        if (auto timer = channelAckTimer(channel))
            timer->clearWait();
    }
    if (auto* delegate = channelDelegate_.load())
        delegate->didReceiveChannelEvent(channel, messageCode, buffer);
}

void VLANTLib::antResponseTimerDidTimeout(VLAntResponseTimer& timer, uint8_t channel) {
    // The made-up failure has a buffer of its own: the library's buffers are its message
    // thread's, which may be filling them with a real answer right now.
    uint8_t madeUp[kLibBufferSize] = {};
    madeUp[0] = channel;
    if (&timer == commandTimer_.get()) {
        if (timer.ucResponseID() != kVLAntResponseEventId)
            timer.setUcResponseID(kVLAntResponseEventId);
        madeUp[1] = timer.expiredMessageID();
        madeUp[2] = VL_ANT_RESPONSE_NO_ANSWER;
        deliverResponse(0, kVLAntResponseEventId, madeUp);
        // The delegate may have sent the next command already; its wait stays.
        timer.clearExpiredWait();
        return;
    }
    madeUp[1] = 0x01;
    madeUp[2] = VL_ANT_EVENT_NO_ACK_RESULT;
    deliverChannelEvent(channel, VL_ANT_EVENT_NO_ACK_RESULT, madeUp);
}

// ---- commands ----

#define VL_RTO(call) pclANTLib_->call
static constexpr uint32_t kW = VLANTLib::kResponseTimeoutMs;

bool VLANTLib::UnAssignChannel(uint8_t c) {
    return VL_RTO(ANT_UnAssignChannel_RTO(c, kW));
}
bool VLANTLib::AssignChannel(uint8_t c, uint8_t t, uint8_t n) {
    return VL_RTO(ANT_AssignChannel_RTO(c, t, n, kW));
}
bool VLANTLib::AssignChannel(uint8_t c, uint8_t t, uint8_t n, uint8_t f) {
    return VL_RTO(ANT_AssignChannelExt_RTO(c, t, n, f, kW));
}
bool VLANTLib::SetChannelId(uint8_t c, uint16_t d, uint8_t t, uint8_t x) {
    return VL_RTO(ANT_SetChannelId_RTO(c, d, t, x, kW));
}
bool VLANTLib::SetChannelPeriod(uint8_t c, uint16_t p) {
    return VL_RTO(ANT_SetChannelPeriod_RTO(c, p, kW));
}
bool VLANTLib::SetChannelSearchTimeout(uint8_t c, uint8_t t) {
    return VL_RTO(ANT_SetChannelSearchTimeout_RTO(c, t, kW));
}
bool VLANTLib::SetLowPriorityChannelSearchTimeout(uint8_t c, uint8_t t) {
    return VL_RTO(ANT_SetLowPriorityChannelSearchTimeout_RTO(c, t, kW));
}
bool VLANTLib::SetChannelRFFreq(uint8_t c, uint8_t f) {
    return VL_RTO(ANT_SetChannelRFFreq_RTO(c, f, kW));
}
bool VLANTLib::SetNetworkKey(const uint8_t* key, uint8_t n) {
    return VL_RTO(ANT_SetNetworkKey_RTO(n, key, kW));
}
bool VLANTLib::SetTransmitPower(uint8_t p) {
    return VL_RTO(ANT_SetTransmitPower_RTO(p, kW));
}
bool VLANTLib::SetChannelTxPower(uint8_t c, uint8_t p) {
    return VL_RTO(ANT_SetChannelTxPower_RTO(c, p, kW));
}
bool VLANTLib::RSSI_SetSearchThreshold(uint8_t c, uint8_t t) {
    return VL_RTO(ANT_RSSI_SetSearchThreshold_RTO(c, t, kW));
}
bool VLANTLib::InitCWTestMode() {
    return VL_RTO(ANT_InitCWTestMode_RTO(kW));
}
bool VLANTLib::SetCWTestMode(uint8_t p, uint8_t f) {
    return VL_RTO(ANT_SetCWTestMode_RTO(p, f, kW));
}
bool VLANTLib::OpenChannel(uint8_t c) {
    return VL_RTO(ANT_OpenChannel_RTO(c, kW));
}
bool VLANTLib::CloseChannel(uint8_t c) {
    return VL_RTO(ANT_CloseChannel_RTO(c, kW));
}
bool VLANTLib::SendAcknowledgedData(uint8_t c, const uint8_t* d) {
    return VL_RTO(ANT_SendAcknowledgedData_RTO(c, d, kW)) == TRANSFER_DONE;
}
bool VLANTLib::SendExtAcknowledgedData(uint8_t c, const uint8_t* d) {
    return VL_RTO(ANT_SendExtAcknowledgedData_RTO(c, d, kW));
}
bool VLANTLib::AddChannelID(uint8_t c, uint16_t d, uint8_t t, uint8_t x, uint8_t i) {
    return VL_RTO(ANT_AddChannelID_RTO(c, d, t, x, i, kW));
}
bool VLANTLib::ConfigList(uint8_t c, uint8_t s, uint8_t e) {
    return VL_RTO(ANT_ConfigList_RTO(c, s, e, kW));
}
bool VLANTLib::OpenRxScanMode() {
    return VL_RTO(ANT_OpenRxScanMode_RTO(kW));
}
bool VLANTLib::ConfigFrequencyAgility(uint8_t c, uint8_t a, uint8_t b, uint8_t d) {
    return VL_RTO(ANT_ConfigFrequencyAgility_RTO(c, a, b, d, kW));
}
bool VLANTLib::SetProximitySearch(uint8_t c, uint8_t t) {
    return VL_RTO(ANT_SetProximitySearch_RTO(c, t, kW));
}
bool VLANTLib::SleepMessage() {
    return VL_RTO(ANT_SleepMessage_RTO(kW));
}
bool VLANTLib::CrystalEnable() {
    return VL_RTO(ANT_CrystalEnable_RTO(kW));
}
bool VLANTLib::NVM_Write(uint8_t s, const uint8_t* d) {
    return VL_RTO(ANT_NVM_Write_RTO(s, d, kW));
}
bool VLANTLib::NVM_Clear(uint8_t s) {
    return VL_RTO(ANT_NVM_Clear_RTO(s, kW));
}
bool VLANTLib::NVM_Dump() {
    return VL_RTO(ANT_NVM_Dump_RTO(kW));
}
bool VLANTLib::NVM_SetDefaultSector(uint8_t s) {
    return VL_RTO(ANT_NVM_SetDefaultSector_RTO(s, kW));
}
bool VLANTLib::NVM_EndSector() {
    return VL_RTO(ANT_NVM_EndSector_RTO(kW));
}
bool VLANTLib::NVM_Lock() {
    return VL_RTO(ANT_NVM_Lock_RTO(kW));
}
bool VLANTLib::RxExtMesgsEnable(uint8_t e) {
    return VL_RTO(ANT_RxExtMesgsEnable_RTO(e, kW));
}
bool VLANTLib::SetSerialNumChannelId(uint8_t c, uint8_t t, uint8_t x) {
    return VL_RTO(ANT_SetSerialNumChannelId_RTO(c, t, x, kW));
}
bool VLANTLib::EnableLED(uint8_t e) {
    return VL_RTO(ANT_EnableLED_RTO(e, kW));
}
bool VLANTLib::SendExtBurstTransfer(uint8_t c, const uint8_t* d, uint16_t n) {
    return VL_RTO(ANT_SendExtBurstTransfer_RTO(c, d, n, kW));
}

bool VLANTLib::WriteMessage(const uint8_t* raw) {
    return raw && pclANTLib_->ANT_WriteMessage(raw);
}
bool VLANTLib::WriteMessage(uint8_t id, const uint8_t* data, uint16_t size) {
    return pclANTLib_->ANT_WriteMessage(id, data, size);
}
bool VLANTLib::SendBroadcastData(uint8_t c, const uint8_t* d) {
    return pclANTLib_->ANT_SendBroadcastData(c, d);
}
bool VLANTLib::SendExtBroadcastData(uint8_t c, const uint8_t* d) {
    return pclANTLib_->ANT_SendExtBroadcastData(c, d);
}
bool VLANTLib::SendBurstTransferPacket(uint8_t c, const uint8_t* d) {
    return pclANTLib_->ANT_SendBurstTransferPacket(c, d);
}
bool VLANTLib::SendExtBurstTransferPacket(uint8_t c, const uint8_t* d) {
    return pclANTLib_->ANT_SendExtBurstTransferPacket(c, d);
}
#undef VL_RTO

bool VLANTLib::ResetSystem() {
    const bool result = pclANTLib_->ANT_ResetSystem();
    pclANTLib_->ANT_Nap(600);
    return result;
}

// Each wait is armed before its command goes out: a fast radio may answer before the send
// returns, and that answer must find the wait it clears.
bool VLANTLib::OpenChannelAsync(uint8_t channel) {
    commandTimer_->waitForResponse(channel, kVLAntResponseEventId, kMesgOpenChannelId);
    return pclANTLib_->ANT_OpenChannel(channel);
}

bool VLANTLib::CloseChannelAsync(uint8_t channel) {
    commandTimer_->waitForResponse(channel, kVLAntResponseEventId, kMesgCloseChannelId);
    return pclANTLib_->ANT_CloseChannel(channel);
}

bool VLANTLib::RequestMessage(uint8_t channel, uint8_t messageId) {
    commandTimer_->waitForResponse(channel, messageId, kMesgRequestId);
    return pclANTLib_->ANT_RequestMessage(channel, messageId);
}

bool VLANTLib::SendAcknowledgedDataAsync(uint8_t channel, const uint8_t* messageData,
                                         double ackTimeout) {
    auto timer = channelAckTimer(channel);
    if (!timer) {
        // A precondition of the face (the radio's channels are known first); refuse the send.
        logError("ANT Class not initialized properly!");
        return false;
    }
    if (ackTimeout > 0) {
        timer->setTimerInterval(ackTimeout);
        timer->waitForResponse(channel, 0, 0);
    }
    return pclANTLib_->ANT_SendAcknowledgedData(channel, messageData) == TRANSFER_DONE;
}

bool VLANTLib::SendBurstTransfer(uint8_t channel, const uint8_t* burstData, uint16_t packetCount,
                                 uint8_t retryCount, TransferDone done, TransferStarting starting) {
    std::vector<uint8_t> data;
    if (burstData)
        data.assign(burstData, burstData + size_t{packetCount} * 8);
    std::weak_ptr<VLANTLib> weak = weak_from_this();
    commandQueue_->async([weak, channel, data = std::move(data), packetCount, retryCount,
                          done = std::move(done), starting = std::move(starting)] {
        auto self = weak.lock();
        const TransferFate fate =
            self ? self->runBurst(channel, data, packetCount, retryCount, starting)
                 : TransferFate::NotDelivered;
        if (done)
            done(fate);
    });
    return true;
}

namespace {

// A transfer the stick took whole may have crossed the air though its end was never told: the
// wait ran out, or the stick went (the waits cancelled). A refusal, a failure on the air or a
// write the port did not take is one the other end never had.
VLANTLib::TransferFate fateOf(uint8_t transferResult) {
    switch (transferResult) {
        case TRANSFER_DONE:
            return VLANTLib::TransferFate::Delivered;
        case TRANSFER_TIMED_OUT:
        case TRANSFER_CANCELLED:
            return VLANTLib::TransferFate::Unknown;
        default:
            return VLANTLib::TransferFate::NotDelivered;
    }
}

}  // namespace

VLANTLib::TransferFate VLANTLib::runBurst(uint8_t channel, const std::vector<uint8_t>& data,
                                          uint16_t packetCount, uint8_t retryCount,
                                          const TransferStarting& starting) {
    if (retryCount == 0 || data.size() < size_t{packetCount} * 8 || closed_)
        return TransferFate::NotDelivered;
    // An attempt that may have reached the other end keeps the whole transfer's fate unknown,
    // whatever the later attempts say short of a confirmation.
    TransferFate fate = TransferFate::NotDelivered;
    for (uint8_t attempt = 0; attempt < retryCount && !closed_; ++attempt) {
        // Withdrawn by its sender: unsent before the first attempt, sent no more after one (its
        // request ended meanwhile: answered, or its connection gone).
        if (starting && !starting())
            return fate;
        const TransferFate attemptFate =
            fateOf(pclANTLib_->ANT_SendBurstTransfer_RTO(channel, data.data(), packetCount, kW));
        if (attemptFate == TransferFate::Delivered)
            return attemptFate;
        if (attemptFate == TransferFate::Unknown)
            fate = attemptFate;
    }
    return fate;
}

bool VLANTLib::SendAcknowledgedDataQueued(uint8_t channel, const uint8_t* messageData,
                                          TransferDone done, TransferStarting starting) {
    std::vector<uint8_t> data(messageData, messageData + 8);
    std::weak_ptr<VLANTLib> weak = weak_from_this();
    commandQueue_->async([weak, channel, data = std::move(data), done = std::move(done),
                          starting = std::move(starting)] {
        auto self = weak.lock();
        const TransferFate fate =
            self && !self->closed_ && (!starting || starting())
                ? fateOf(self->pclANTLib_->ANT_SendAcknowledgedData_RTO(channel, data.data(), kW))
                : TransferFate::NotDelivered;
        if (done)
            done(fate);
    });
    return true;
}

void VLANTLib::waitForCommandQueue() {
    commandQueue_->sync([] {});
}

bool VLANTLib::GetDeviceUSBInfo(uint8_t n, uint8_t* p, uint8_t* s) {
    return pclANTLib_->ANT_GetDeviceUSBInfo(n, p, s);
}
bool VLANTLib::GetDeviceUSBPID(uint16_t* pid) {
    return pclANTLib_->ANT_GetDeviceUSBPID(pid);
}
bool VLANTLib::GetDeviceUSBVID(uint16_t* vid) {
    return pclANTLib_->ANT_GetDeviceUSBVID(vid);
}
uint32_t VLANTLib::GetDeviceSerialNumber() {
    return pclANTLib_->ANT_GetDeviceSerialNumber();
}
std::string VLANTLib::LibVersion() const {
    return VLANTLibWrapper::ANT_LibVersion();
}
void VLANTLib::Nap(uint32_t ms) {
    pclANTLib_->ANT_Nap(ms);
}
bool VLANTLib::SetDebugLogDirectory(const std::string& path) {
    return pclANTLib_->ANT_SetDebugLogDirectory(path.c_str());
}
