// The ANT command set, requests and data transfers of DSIFramerANT.

#include <algorithm>
#include <cstring>

#include "ant_lib/serial/DSIFramerANT.h"

bool DSIFramerANT::SendSimple(uint8_t messageId, std::initializer_list<uint8_t> data,
                              uint32_t timeoutMs) {
    ANT_MESSAGE message{};
    message.ucMessageID = messageId;
    std::copy(data.begin(), data.end(), message.aucData);
    return SendCommand(&message, static_cast<uint16_t>(data.size()), timeoutMs);
}

bool DSIFramerANT::UnAssignChannel(uint8_t channel, uint32_t timeoutMs) {
    return SendSimple(MESG_UNASSIGN_CHANNEL_ID, {channel}, timeoutMs);
}

bool DSIFramerANT::AssignChannel(uint8_t channel, uint8_t channelType, uint8_t networkNumber,
                                 uint32_t timeoutMs) {
    return SendSimple(MESG_ASSIGN_CHANNEL_ID, {channel, channelType, networkNumber}, timeoutMs);
}

bool DSIFramerANT::AssignChannelExt(uint8_t channel, const uint8_t* channelTypeAndFlags,
                                    uint8_t size, uint8_t networkNumber, uint32_t timeoutMs) {
    if (channelTypeAndFlags == nullptr || size == 0 || size + 2 > MESG_MAX_SIZE_VALUE) {
        return false;
    }
    ANT_MESSAGE message{};
    message.ucMessageID = MESG_ASSIGN_CHANNEL_ID;
    message.aucData[0] = channel;
    message.aucData[1] = channelTypeAndFlags[0];
    message.aucData[2] = networkNumber;
    std::memcpy(&message.aucData[3], &channelTypeAndFlags[1], size - 1u);
    return SendCommand(&message, static_cast<uint16_t>(size + 2), timeoutMs);
}

bool DSIFramerANT::SetChannelPeriod(uint8_t channel, uint16_t period, uint32_t timeoutMs) {
    return SendSimple(MESG_CHANNEL_MESG_PERIOD_ID,
                      {channel, static_cast<uint8_t>(period), static_cast<uint8_t>(period >> 8)},
                      timeoutMs);
}

bool DSIFramerANT::SetChannelSearchTimeout(uint8_t channel, uint8_t searchTimeout,
                                           uint32_t timeoutMs) {
    return SendSimple(MESG_CHANNEL_SEARCH_TIMEOUT_ID, {channel, searchTimeout}, timeoutMs);
}

bool DSIFramerANT::SetChannelRFFrequency(uint8_t channel, uint8_t rfFrequency, uint32_t timeoutMs) {
    return SendSimple(MESG_CHANNEL_RADIO_FREQ_ID, {channel, rfFrequency}, timeoutMs);
}

bool DSIFramerANT::SetNetworkKey(uint8_t networkNumber, const uint8_t* key, uint32_t timeoutMs) {
    if (key == nullptr)
        return false;
    ANT_MESSAGE message{};
    message.ucMessageID = MESG_NETWORK_KEY_ID;
    message.aucData[0] = networkNumber;
    std::memcpy(&message.aucData[1], key, 8);
    return SendCommand(&message, 9, timeoutMs);
}

bool DSIFramerANT::SetAllChannelsTransmitPower(uint8_t power, uint32_t timeoutMs) {
    return SendSimple(MESG_RADIO_TX_POWER_ID, {0, power}, timeoutMs);
}

bool DSIFramerANT::SetCWTestMode(uint8_t power, uint8_t rfFrequency, uint32_t timeoutMs) {
    return SendSimple(MESG_RADIO_CW_MODE_ID, {0, power, rfFrequency}, timeoutMs);
}

bool DSIFramerANT::SetFastSearch(uint8_t channel, uint32_t timeoutMs) {
    return SendSimple(MESG_SEARCH_WAVEFORM_ID, {channel, 0x56, 0x00}, timeoutMs);
}

bool DSIFramerANT::OpenChannel(uint8_t channel, uint32_t timeoutMs) {
    return SendSimple(MESG_OPEN_CHANNEL_ID, {channel}, timeoutMs);
}

bool DSIFramerANT::SetChannelID(uint8_t channel, uint16_t deviceNumber, uint8_t deviceType,
                                uint8_t transmissionType, uint32_t timeoutMs) {
    return SendSimple(MESG_CHANNEL_ID_ID,
                      {channel, static_cast<uint8_t>(deviceNumber),
                       static_cast<uint8_t>(deviceNumber >> 8), deviceType, transmissionType},
                      timeoutMs);
}

bool DSIFramerANT::InitCWTestMode(uint32_t timeoutMs) {
    return SendSimple(MESG_RADIO_CW_INIT_ID, {0}, timeoutMs);
}

bool DSIFramerANT::ScriptWrite(uint8_t size, const uint8_t* data, uint32_t timeoutMs) {
    if (size > MESG_MAX_SIZE_VALUE || (size > 0 && data == nullptr))
        return false;
    ANT_MESSAGE message{};
    message.ucMessageID = MESG_SCRIPT_DATA_ID;
    if (size > 0)
        std::memcpy(message.aucData, data, size);
    return SendCommand(&message, size, timeoutMs);
}

bool DSIFramerANT::ScriptClear(uint32_t timeoutMs) {
    return SendSimple(MESG_SCRIPT_CMD_ID, {0, 0, 0}, timeoutMs);
}

bool DSIFramerANT::ScriptDump(uint32_t timeoutMs) {
    return SendSimple(MESG_SCRIPT_CMD_ID, {0, 1, 0}, timeoutMs);
}

bool DSIFramerANT::ScriptSetDefaultSector(uint8_t sector, uint32_t timeoutMs) {
    return SendSimple(MESG_SCRIPT_CMD_ID, {0, 2, sector}, timeoutMs);
}

bool DSIFramerANT::ScriptEndSector(uint32_t timeoutMs) {
    return SendSimple(MESG_SCRIPT_CMD_ID, {0, 3, 0}, timeoutMs);
}

bool DSIFramerANT::ScriptLock(uint32_t timeoutMs) {
    return SendSimple(MESG_SCRIPT_CMD_ID, {0, 5, 0}, timeoutMs);
}

bool DSIFramerANT::AddChannelID(uint8_t channel, uint16_t deviceNumber, uint8_t deviceType,
                                uint8_t transmissionType, uint8_t listIndex, uint32_t timeoutMs) {
    return SendSimple(
        MESG_ID_LIST_ADD_ID,
        {channel, static_cast<uint8_t>(deviceNumber), static_cast<uint8_t>(deviceNumber >> 8),
         deviceType, transmissionType, listIndex},
        timeoutMs);
}

bool DSIFramerANT::ConfigList(uint8_t channel, uint8_t listSize, uint8_t exclude,
                              uint32_t timeoutMs) {
    return SendSimple(MESG_ID_LIST_CONFIG_ID, {channel, listSize, exclude}, timeoutMs);
}

bool DSIFramerANT::OpenRxScanMode(uint32_t timeoutMs) {
    return SendSimple(MESG_OPEN_RX_SCAN_ID, {0}, timeoutMs);
}

bool DSIFramerANT::SetChannelTransmitPower(uint8_t channel, uint8_t power, uint32_t timeoutMs) {
    return SendSimple(MESG_RADIO_TX_POWER_CHANNEL_ID, {channel, power}, timeoutMs);
}

bool DSIFramerANT::SetLowPriorityChannelSearchTimeout(uint8_t channel, uint8_t searchTimeout,
                                                      uint32_t timeoutMs) {
    return SendSimple(MESG_SET_LP_SEARCH_TIMEOUT_ID, {channel, searchTimeout}, timeoutMs);
}

bool DSIFramerANT::SetSerialNumChannelId(uint8_t channel, uint8_t deviceType,
                                         uint8_t transmissionType, uint32_t timeoutMs) {
    return SendSimple(MESG_SERIAL_NUM_SET_CHANNEL_ID_ID, {channel, deviceType, transmissionType},
                      timeoutMs);
}

bool DSIFramerANT::RxExtMesgsEnable(uint8_t enable, uint32_t timeoutMs) {
    return SendSimple(MESG_RX_EXT_MESGS_ENABLE_ID, {0, enable}, timeoutMs);
}

bool DSIFramerANT::EnableLED(uint8_t enable, uint32_t timeoutMs) {
    return SendSimple(MESG_ENABLE_LED_FLASH_ID, {0, enable}, timeoutMs);
}

bool DSIFramerANT::CrystalEnable(uint32_t timeoutMs) {
    return SendSimple(MESG_XTAL_ENABLE_ID, {0}, timeoutMs);
}

bool DSIFramerANT::SetLibConfig(uint8_t config, uint32_t timeoutMs) {
    return SendSimple(MESG_ANTLIB_CONFIG_ID, {0, config}, timeoutMs);
}

bool DSIFramerANT::ConfigFrequencyAgility(uint8_t channel, uint8_t frequency1, uint8_t frequency2,
                                          uint8_t frequency3, uint32_t timeoutMs) {
    return SendSimple(MESG_AUTO_FREQ_CONFIG_ID, {channel, frequency1, frequency2, frequency3},
                      timeoutMs);
}

bool DSIFramerANT::SetProximitySearch(uint8_t channel, uint8_t searchThreshold,
                                      uint32_t timeoutMs) {
    return SendSimple(MESG_PROX_SEARCH_CONFIG_ID, {channel, searchThreshold}, timeoutMs);
}

bool DSIFramerANT::FITAdjustPairingSettings(uint8_t searchLevel, uint8_t pairLevel,
                                            uint8_t trackLevel, uint32_t timeoutMs) {
    return SendSimple(MESG_FIT1_SET_AGC_ID, {0, searchLevel, pairLevel, trackLevel}, timeoutMs);
}

bool DSIFramerANT::FITSetFEState(uint8_t state, uint32_t timeoutMs) {
    return SendSimple(MESG_FIT1_SET_EQUIP_STATE_ID, {0, state}, timeoutMs);
}

bool DSIFramerANT::SetRSSISearchThreshold(uint8_t channel, uint8_t threshold, uint32_t timeoutMs) {
    return SendSimple(MESG_RSSI_SEARCH_THRESHOLD_ID, {channel, threshold}, timeoutMs);
}

bool DSIFramerANT::SleepMessage(uint32_t timeoutMs) {
    return SendSimple(MESG_SLEEP_ID, {0}, timeoutMs);
}

bool DSIFramerANT::SetUSBDescriptorString(uint8_t stringNumber, const uint8_t* string,
                                          uint8_t length, uint32_t timeoutMs) {
    if (string == nullptr && length > 0)
        return false;
    ANT_MESSAGE message{};
    message.ucMessageID = MESG_SET_USB_INFO_ID;
    message.aucData[0] = stringNumber;
    uint8_t count = std::min<uint8_t>(length, 39);
    if (count > 0)
        std::memcpy(&message.aucData[1], string, count);
    if (stringNumber != 0 && (count == 0 || message.aucData[count] != 0)) {
        // Terminate the string: behind it when there is room, else over its last byte.
        if (count + 1 < 40) {
            message.aucData[1 + count] = 0;
            ++count;
        } else {
            message.aucData[count] = 0;
        }
    }
    message.aucData[1 + count] = count;
    return SendCommand(&message, static_cast<uint16_t>(count + 2), timeoutMs);
}

bool DSIFramerANT::CloseChannel(uint8_t channel, uint32_t timeoutMs) {
    ANT_MESSAGE message{};
    message.ucMessageID = MESG_CLOSE_CHANNEL_ID;
    message.aucData[0] = channel;
    if (timeoutMs == 0)
        return WriteMessage(&message, 1);

    ANTMessageResponse closed;
    const uint8_t pattern[3] = {channel, MESG_EVENT_ID, EVENT_CHANNEL_CLOSED};
    closed.Attach(MESG_RESPONSE_EVENT_ID, pattern, 3, this);
    if (!SendCommand(&message, 1, timeoutMs))
        return false;
    return closed.WaitForResponse(timeoutMs);
}

bool DSIFramerANT::ResetSystem(uint32_t timeoutMs) {
    ANT_MESSAGE message{};
    message.ucMessageID = MESG_SYSTEM_RESET_ID;
    if (timeoutMs == 0)
        return WriteMessage(&message, 1);

    ANTMessageResponse startUp;
    startUp.Attach(MESG_START_UP, nullptr, 0, this);
    if (!WriteMessage(&message, 1))
        return false;
    return startUp.WaitForResponse(timeoutMs);
}

bool DSIFramerANT::SendRequest(uint8_t requestedId, uint8_t channel, ANT_MESSAGE_ITEM* item,
                               uint32_t timeoutMs) {
    ANT_MESSAGE message{};
    message.ucMessageID = MESG_REQUEST_ID;
    message.aucData[0] = channel;
    message.aucData[1] = requestedId;

    const bool waiting = timeoutMs != 0 && item != nullptr;
    ANTMessageResponse reply;
    // A channel's own messages are told apart by their channel byte, so that concurrent
    // requests for different channels each get their own reply.
    const bool perChannel =
        requestedId == MESG_CHANNEL_ID_ID || requestedId == MESG_CHANNEL_STATUS_ID;
    const uint8_t pattern[1] = {static_cast<uint8_t>(channel & CHANNEL_NUMBER_MASK)};
    if (waiting)
        reply.Attach(requestedId, pattern, perChannel ? 1 : 0, this);
    if (!WriteMessage(&message, 2))
        return false;
    if (!waiting)
        return true;
    if (!reply.WaitForResponse(timeoutMs))
        return false;
    reply.Remove();
    item->ucSize = std::min<uint8_t>(reply.receivedSize(), MESG_MAX_SIZE_VALUE);
    item->stANTMessage = reply.message();
    return true;
}

bool DSIFramerANT::RequestMessage(uint8_t channel, uint8_t requestedId) {
    return SendRequest(requestedId, channel, nullptr, 0);
}

bool DSIFramerANT::GetCapabilities(uint8_t* capabilities, uint32_t timeoutMs) {
    ANT_MESSAGE_ITEM item{};
    if (!SendRequest(MESG_CAPABILITIES_ID, 0, &item, timeoutMs))
        return false;
    if (capabilities != nullptr && timeoutMs != 0) {
        std::memcpy(capabilities, item.stANTMessage.aucData, 4);
    }
    return true;
}

bool DSIFramerANT::GetChannelID(uint8_t channel, uint16_t* deviceNumber, uint8_t* deviceType,
                                uint8_t* transmissionType, uint32_t timeoutMs) {
    ANT_MESSAGE_ITEM item{};
    if (!SendRequest(MESG_CHANNEL_ID_ID, channel, &item, timeoutMs))
        return false;
    if (deviceNumber != nullptr && deviceType != nullptr && transmissionType != nullptr &&
        timeoutMs != 0) {
        const uint8_t* data = item.stANTMessage.aucData;
        *deviceNumber = static_cast<uint16_t>(data[1] + 256 * data[2]);
        *deviceType = data[3];
        *transmissionType = data[4];
    }
    return true;
}

bool DSIFramerANT::GetChannelStatus(uint8_t channel, uint8_t* status, uint32_t timeoutMs) {
    ANT_MESSAGE_ITEM item{};
    if (!SendRequest(MESG_CHANNEL_STATUS_ID, channel, &item, timeoutMs))
        return false;
    if (status != nullptr && timeoutMs != 0)
        *status = item.stANTMessage.aucData[1];
    return true;
}

namespace {

bool writeData(DSIFramerANT& framer, uint8_t messageId, uint8_t channelByte, const uint8_t* data,
               uint8_t count) {
    if (data == nullptr)
        return false;
    ANT_MESSAGE message{};
    message.ucMessageID = messageId;
    message.aucData[0] = channelByte;
    std::memcpy(&message.aucData[1], data, count);
    return framer.WriteMessage(&message, static_cast<uint16_t>(count + 1));
}

// Sequence bits 5 and 6 count 0, 1, 2, 3, 1, 2, 3, ...: 0 only for the first packet.
uint8_t nextSequence(uint8_t channelByte) {
    if ((channelByte & SEQUENCE_NUMBER_ROLLOVER) == SEQUENCE_NUMBER_ROLLOVER) {
        return static_cast<uint8_t>((channelByte & CHANNEL_NUMBER_MASK) | SEQUENCE_NUMBER_INC);
    }
    return static_cast<uint8_t>(channelByte + SEQUENCE_NUMBER_INC);
}

}  // namespace

bool DSIFramerANT::SendBroadcastData(uint8_t channel, const uint8_t* data) {
    return writeData(*this, MESG_BROADCAST_DATA_ID, channel, data, 8);
}

bool DSIFramerANT::SendBurstDataPacket(uint8_t channelSequence, const uint8_t* data) {
    return writeData(*this, MESG_BURST_DATA_ID, channelSequence, data, 8);
}

bool DSIFramerANT::SendExtBroadcastData(uint8_t channel, const uint8_t* data) {
    return writeData(*this, MESG_EXT_BROADCAST_DATA_ID, channel, data, 12);
}

bool DSIFramerANT::SendExtBurstTransferPacket(uint8_t channelSequence, const uint8_t* data) {
    return writeData(*this, MESG_EXT_BURST_DATA_ID, channelSequence, data, 12);
}

int8_t DSIFramerANT::CancelFlag() const {
    return pscCancel != nullptr ? DSICancel_Get(pscCancel) : 0;
}

void DSIFramerANT::RaiseCancel() {
    std::unique_lock<std::mutex> gate(gateMutex_);
    if (pscCancel != nullptr)
        DSICancel_Set(pscCancel, 1);
    if (packetsOnTheirWay_ > 0 && packetWriter_ == std::this_thread::get_id())
        return;  // asked as the packet goes out, from the writing thread
    gateFree_.wait(gate, [this] { return packetsOnTheirWay_ == 0; });
}

DSIFramerANT::PacketWrite DSIFramerANT::WriteTransferPacket(const void* message, uint16_t size,
                                                            bool unlessCancelled) {
    if (!unlessCancelled)
        return WriteMessage(message, size) ? PacketWrite::Written : PacketWrite::Failed;
    {
        std::lock_guard<std::mutex> gate(gateMutex_);
        if (CancelFlag() == 1)
            return PacketWrite::Cancelled;
        ++packetsOnTheirWay_;
        packetWriter_ = std::this_thread::get_id();
    }
    const bool written = WriteMessage(message, size);
    {
        std::lock_guard<std::mutex> gate(gateMutex_);
        --packetsOnTheirWay_;
    }
    gateFree_.notify_all();
    return written ? PacketWrite::Written : PacketWrite::Failed;
}

void DSIFramerANT::AttachTransferWaiters(TransferWaiters& waiters, uint8_t channel,
                                         uint8_t dataMessageId) {
    const uint8_t done[3] = {channel, MESG_EVENT_ID, EVENT_TRANSFER_TX_COMPLETED};
    const uint8_t failed[3] = {channel, MESG_EVENT_ID, EVENT_TRANSFER_TX_FAILED};
    const uint8_t rejected[2] = {channel, dataMessageId};
    waiters.done.Attach(MESG_RESPONSE_EVENT_ID, done, 3, this);
    waiters.failed.Attach(MESG_RESPONSE_EVENT_ID, failed, 3, this, waiters.done.condition());
    waiters.rejected.Attach(MESG_RESPONSE_EVENT_ID, rejected, 2, this, waiters.done.condition());
}

void DSIFramerANT::RemoveTransferWaiters(TransferWaiters& waiters) {
    waiters.done.Remove();
    waiters.failed.Remove();
    waiters.rejected.Remove();
}

bool DSIFramerANT::TransferWaiterReceived(const ANTMessageResponse& waiter) {
    DSIThread_MutexLock(&stMutexResponseList);
    const bool received = waiter.received();
    DSIThread_MutexUnlock(&stMutexResponseList);
    return received;
}

uint8_t DSIFramerANT::FinalWait(TransferWaiters& waiters, uint32_t startMs, uint32_t timeoutMs) {
    DSIThread_MutexLock(&stMutexResponseList);
    bool done = false;
    for (;;) {
        if (waiters.done.received()) {
            done = true;
            break;
        }
        if (waiters.failed.received() || waiters.rejected.received() || CancelFlag() != 0 ||
            bResponsesCancelled)
            break;
        const uint32_t spent = DSIThread_GetSystemTime() - startMs;
        if (spent >= timeoutMs)
            break;
        const uint32_t wait = std::min<uint32_t>(1000, timeoutMs - spent);
        if (DSIThread_CondTimedWait(waiters.done.condition(), &stMutexResponseList, wait) ==
            DSI_THREAD_EFAIL) {
            break;
        }
    }
    uint8_t result = TRANSFER_DONE;
    if (!done) {
        if (waiters.failed.received() || waiters.rejected.received()) {
            result = TRANSFER_FAILED;
        } else if (CancelFlag() == 1 || bResponsesCancelled) {
            result = TRANSFER_CANCELLED;
        } else {
            result = TRANSFER_TIMED_OUT;
        }
    }
    DSIThread_MutexUnlock(&stMutexResponseList);
    return result;
}

uint8_t DSIFramerANT::SetupAckDataTransfer(uint8_t messageId, uint8_t channel, const uint8_t* data,
                                           uint8_t size, uint32_t timeoutMs,
                                           bool unlessCancelled) {
    if (data == nullptr)
        return TRANSFER_FAILED;
    const uint32_t start = DSIThread_GetSystemTime();
    ANT_MESSAGE message{};
    message.ucMessageID = messageId;
    message.aucData[0] = channel;
    std::memcpy(&message.aucData[1], data, size - 1u);

    TransferWaiters waiters;
    if (timeoutMs != 0)
        AttachTransferWaiters(waiters, channel, messageId);
    const PacketWrite written = WriteTransferPacket(&message, size, unlessCancelled);
    // Without a wait all that is known is whether the port took the message.
    if (written != PacketWrite::Written) {
        if (timeoutMs != 0)
            RemoveTransferWaiters(waiters);
        return written == PacketWrite::Cancelled ? TRANSFER_CANCELLED : TRANSFER_FAILED;
    }
    if (timeoutMs == 0)
        return TRANSFER_DONE;
    const uint8_t result = FinalWait(waiters, start, timeoutMs);
    RemoveTransferWaiters(waiters);
    return result;
}

uint8_t DSIFramerANT::SendAcknowledgedData(uint8_t channel, const uint8_t* data,
                                           uint32_t timeoutMs, bool unlessCancelled) {
    return SetupAckDataTransfer(MESG_ACKNOWLEDGED_DATA_ID, channel, data, 9, timeoutMs,
                                unlessCancelled);
}

uint8_t DSIFramerANT::SendExtAcknowledgedData(uint8_t channel, const uint8_t* data,
                                              uint32_t timeoutMs) {
    return SetupAckDataTransfer(MESG_EXT_ACKNOWLEDGED_DATA_ID, channel, data, 13, timeoutMs);
}

uint8_t DSIFramerANT::SetupBurstDataTransfer(uint8_t messageId, uint8_t channel,
                                             const uint8_t* data, uint32_t size, uint8_t packetSize,
                                             uint32_t timeoutMs, bool unlessCancelled) {
    const uint32_t start = DSIThread_GetSystemTime();
    std::unique_ptr<ANT_MESSAGE> packet = CreateAntMsg_wOptExtBuf(packetSize);
    if (!packet)
        return TRANSFER_NO_BUFFER;
    if (size > 0 && data == nullptr)
        return TRANSFER_FAILED;

    TransferWaiters waiters;
    AttachTransferWaiters(waiters, channel, messageId);

    const uint32_t payload = packetSize - 1u;
    uint8_t sequence = channel & CHANNEL_NUMBER_MASK;
    uint32_t offset = 0;
    uint8_t result = TRANSFER_DONE;
    while (offset < size && result == TRANSFER_DONE) {
        packet->ucMessageID = messageId;
        const uint32_t remaining = size - offset;
        uint8_t channelByte = sequence;
        if (remaining > payload) {
            std::memcpy(&packet->aucData[1], data + offset, payload);
            offset += payload;
        } else {
            channelByte |= SEQUENCE_LAST_MESSAGE;
            std::memset(&packet->aucData[1], 0, payload);
            std::memcpy(&packet->aucData[1], data + offset, remaining);
            offset = size;
        }
        packet->aucData[0] = channelByte;
        const PacketWrite write = WriteTransferPacket(packet.get(), packetSize, unlessCancelled);
        if (write == PacketWrite::Cancelled) {
            result = TRANSFER_CANCELLED;
            break;
        }
        const bool written = write == PacketWrite::Written;
        sequence = nextSequence(sequence);

        if (TransferWaiterReceived(waiters.failed)) {
            result = TRANSFER_FAILED;
        } else {
            result = written ? TRANSFER_DONE : TRANSFER_FAILED;
            if (CancelFlag() == 1)
                result = TRANSFER_CANCELLED;
            if (TransferWaiterReceived(waiters.rejected))
                result = TRANSFER_FAILED;
        }
        if (timeoutMs != 0 && result == TRANSFER_DONE &&
            DSIThread_GetSystemTime() - start >= timeoutMs) {
            result = TRANSFER_TIMED_OUT;
        }
    }
    if (timeoutMs != 0 && result == TRANSFER_DONE && size > 0) {
        result = FinalWait(waiters, start, timeoutMs);
    }
    RemoveTransferWaiters(waiters);
    return result;
}

uint8_t DSIFramerANT::SendTransfer(uint8_t channel, const uint8_t* data, uint32_t size,
                                   uint32_t timeoutMs, bool unlessCancelled) {
    return SetupBurstDataTransfer(MESG_BURST_DATA_ID, channel, data, size, 9, timeoutMs,
                                  unlessCancelled);
}

uint8_t DSIFramerANT::SendExtBurstTransfer(uint8_t channel, const uint8_t* data, uint32_t size,
                                           uint32_t timeoutMs) {
    return SetupBurstDataTransfer(MESG_EXT_BURST_DATA_ID, channel, data, size, 13, timeoutMs);
}

uint8_t DSIFramerANT::SendANTFSBlocks(uint8_t channel, const ANTFS_DATA* blocks, int blockCount,
                                      bool lastFlagOnFinalPacket, uint32_t timeoutMs,
                                      std::atomic<uint32_t>* progress, bool unlessCancelled) {
    const uint32_t start = DSIThread_GetSystemTime();
    // The bytes sent so far; the application may read them from another thread.
    std::atomic<uint32_t> privateCounter{0};
    std::atomic<uint32_t>* counter = progress != nullptr ? progress : &privateCounter;

    int lastBlock = -1;
    for (int i = 0; i < blockCount; ++i) {
        if (blocks[i].pucData != nullptr && blocks[i].ulSize > 0)
            lastBlock = i;
    }

    TransferWaiters waiters;
    if (timeoutMs != 0)
        AttachTransferWaiters(waiters, channel, MESG_BURST_DATA_ID);

    ANT_MESSAGE packet{};
    packet.ucMessageID = MESG_BURST_DATA_ID;
    uint8_t sequence = channel & CHANNEL_NUMBER_MASK;
    uint8_t result = TRANSFER_DONE;
    for (int i = 0; i <= lastBlock && result == TRANSFER_DONE; ++i) {
        const ANTFS_DATA& block = blocks[i];
        if (block.pucData == nullptr || block.ulSize == 0)
            continue;
        uint32_t offset = 0;
        while (offset < block.ulSize && result == TRANSFER_DONE) {
            const uint32_t remaining = block.ulSize - offset;
            const uint32_t count = std::min<uint32_t>(8, remaining);
            uint8_t channelByte = sequence;
            if (remaining <= 8 && i == lastBlock && lastFlagOnFinalPacket) {
                channelByte |= SEQUENCE_LAST_MESSAGE;
            }
            std::memset(&packet.aucData[1], 0, 8);
            std::memcpy(&packet.aucData[1], block.pucData + offset, count);
            packet.aucData[0] = channelByte;
            const PacketWrite write = WriteTransferPacket(&packet, 9, unlessCancelled);
            if (write == PacketWrite::Cancelled) {
                result = TRANSFER_CANCELLED;
                break;
            }
            const bool written = write == PacketWrite::Written;
            offset += count;
            counter->fetch_add(count);
            sequence = nextSequence(sequence);

            result = written ? TRANSFER_DONE : TRANSFER_FAILED;
            if (result == TRANSFER_DONE && CancelFlag() == 1)
                result = TRANSFER_CANCELLED;
            if (timeoutMs != 0 && result == TRANSFER_DONE) {
                if (TransferWaiterReceived(waiters.failed) ||
                    TransferWaiterReceived(waiters.rejected)) {
                    result = TRANSFER_FAILED;
                } else if (DSIThread_GetSystemTime() - start >= timeoutMs) {
                    result = TRANSFER_TIMED_OUT;
                }
            }
        }
    }
    if (timeoutMs != 0 && result == TRANSFER_DONE && lastBlock >= 0) {
        result = FinalWait(waiters, start, timeoutMs);
    }
    RemoveTransferWaiters(waiters);
    return result;
}

uint8_t DSIFramerANT::SendANTFSTransfer(uint8_t channel, const uint8_t* header,
                                        const uint8_t* footer, const uint8_t* data, uint32_t size,
                                        uint32_t timeoutMs, std::atomic<uint32_t>* progress,
                                        bool unlessCancelled) {
    // The 8-byte header and footer each fill exactly one packet, so header, data and footer
    // travel as three blocks; the data's last packet is zero-padded.
    const ANTFS_DATA blocks[3] = {
        {header != nullptr ? 8u : 0u, header}, {size, data}, {footer != nullptr ? 8u : 0u, footer}};
    return SendANTFSBlocks(channel, blocks, 3, true, timeoutMs, progress, unlessCancelled);
}

uint8_t DSIFramerANT::SendANTFSClientTransfer(uint8_t channel, const ANTFS_DATA* header,
                                              const ANTFS_DATA* footer, const ANTFS_DATA* data,
                                              uint32_t timeoutMs, std::atomic<uint32_t>* progress) {
    const ANTFS_DATA none{};
    const ANTFS_DATA blocks[3] = {header != nullptr ? *header : none,
                                  data != nullptr ? *data : none,
                                  footer != nullptr ? *footer : none};
    return SendANTFSBlocks(channel, blocks, 3, true, timeoutMs, progress);
}
