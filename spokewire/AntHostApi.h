#pragma once
// The C functions that spokewire expects of the ANT host library (libant). Declared here only
// so that the binding can take their types and fake libraries can be checked against them;
// spokewire never links to them: it looks every one up by name at run time.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef bool (*RESPONSE_FUNC)(uint8_t channel, uint8_t messageId);
typedef bool (*CHANNEL_EVENT_FUNC)(uint8_t channel, uint8_t event);

bool ANT_Init(uint8_t usbDeviceNumber, uint32_t baudRate, uint8_t portType, uint8_t frameType);
void ANT_Close(void);
bool ANT_ResetSystem(void);
void ANT_Nap(uint32_t milliseconds);
const char* ANT_LibVersion(void);
bool ANT_GetDeviceUSBInfo(uint8_t usbDeviceNumber, uint8_t* productString, uint8_t* serialString);
bool ANT_GetDeviceUSBPID(uint16_t* pid);
bool ANT_GetDeviceUSBVID(uint16_t* vid);
void ANT_AssignResponseFunction(RESPONSE_FUNC function, uint8_t* responseBuffer);
void ANT_AssignChannelEventFunction(uint8_t channel, CHANNEL_EVENT_FUNC function,
                                    uint8_t* channelBuffer);
bool ANT_AssignChannelExt(uint8_t channel, uint8_t channelType, uint8_t network,
                          uint8_t extendedFlags);
bool ANT_SendBroadcastData(uint8_t channel, uint8_t* data);
bool ANT_SendBurstTransferRetry(uint8_t channel, uint8_t* data, uint32_t packets, uint8_t retries);
bool ANT_AddChannelID(uint8_t channel, uint16_t deviceNumber, uint8_t deviceType,
                      uint8_t transmissionType, uint8_t listIndex);
bool ANT_ConfigList(uint8_t channel, uint8_t listSize, uint8_t exclude);
bool ANT_SetChannelTxPower(uint8_t channel, uint8_t power);
bool ANT_SetSerialNumChannelId(uint8_t channel, uint8_t deviceType, uint8_t transmissionType);
bool ANT_EnableLED(uint8_t enable);
bool ANT_CrystalEnable(void);
bool ANT_ConfigFrequencyAgility(uint8_t channel, uint8_t frequency1, uint8_t frequency2,
                                uint8_t frequency3);
bool ANT_SleepMessage(void);
bool ANT_InitCWTestMode(void);
bool ANT_SetCWTestMode(uint8_t power, uint8_t rfFrequency);
bool ANT_SendExtBroadcastData(uint8_t channel, uint8_t* data);
bool ANT_SendExtAcknowledgedData(uint8_t channel, uint8_t* data);
bool ANT_SendExtBurstTransferPacket(uint8_t channelSequence, uint8_t* data);
bool ANT_SendExtBurstTransfer(uint8_t channel, uint8_t* data, uint16_t packets);

bool ANT_UnAssignChannel(uint8_t channel);
bool ANT_UnAssignChannel_RTO(uint8_t channel, uint32_t timeoutMs);
bool ANT_AssignChannel(uint8_t channel, uint8_t channelType, uint8_t network);
bool ANT_AssignChannel_RTO(uint8_t channel, uint8_t channelType, uint8_t network,
                           uint32_t timeoutMs);
bool ANT_SetChannelId(uint8_t channel, uint16_t deviceNumber, uint8_t deviceType,
                      uint8_t transmissionType);
bool ANT_SetChannelId_RTO(uint8_t channel, uint16_t deviceNumber, uint8_t deviceType,
                          uint8_t transmissionType, uint32_t timeoutMs);
bool ANT_SetChannelPeriod(uint8_t channel, uint16_t period);
bool ANT_SetChannelPeriod_RTO(uint8_t channel, uint16_t period, uint32_t timeoutMs);
bool ANT_SetChannelRFFreq(uint8_t channel, uint8_t rfFrequency);
bool ANT_SetChannelRFFreq_RTO(uint8_t channel, uint8_t rfFrequency, uint32_t timeoutMs);
bool ANT_SetNetworkKey(uint8_t network, uint8_t* key);
bool ANT_SetNetworkKey_RTO(uint8_t network, uint8_t* key, uint32_t timeoutMs);
bool ANT_SetTransmitPower(uint8_t power);
bool ANT_SetTransmitPower_RTO(uint8_t power, uint32_t timeoutMs);
bool ANT_OpenChannel(uint8_t channel);
bool ANT_OpenChannel_RTO(uint8_t channel, uint32_t timeoutMs);
bool ANT_CloseChannel(uint8_t channel);
bool ANT_CloseChannel_RTO(uint8_t channel, uint32_t timeoutMs);
bool ANT_RequestMessage(uint8_t channel, uint8_t messageId);
bool ANT_RequestMessage_RTO(uint8_t channel, uint8_t messageId, uint32_t timeoutMs);
bool ANT_RxExtMesgsEnable(uint8_t enable);
bool ANT_RxExtMesgsEnable_RTO(uint8_t enable, uint32_t timeoutMs);
bool ANT_SendAcknowledgedData(uint8_t channel, uint8_t* data);
bool ANT_SendAcknowledgedData_RTO(uint8_t channel, uint8_t* data, uint32_t timeoutMs);
bool ANT_SendBurstTransfer(uint8_t channel, uint8_t* data, uint16_t packets);
bool ANT_SendBurstTransfer_RTO(uint8_t channel, uint8_t* data, uint16_t packets,
                               uint32_t timeoutMs);
bool ANT_SetLowPriorityChannelSearchTimeout(uint8_t channel, uint8_t searchTimeout);
bool ANT_SetLowPriorityChannelSearchTimeout_RTO(uint8_t channel, uint8_t searchTimeout,
                                                uint32_t timeoutMs);
bool ANT_SetChannelSearchTimeout(uint8_t channel, uint8_t searchTimeout);
bool ANT_SetChannelSearchTimeout_RTO(uint8_t channel, uint8_t searchTimeout, uint32_t timeoutMs);
bool ANT_SetProximitySearch(uint8_t channel, uint8_t searchThreshold);
bool ANT_SetProximitySearch_RTO(uint8_t channel, uint8_t searchThreshold, uint32_t timeoutMs);
bool ANT_OpenRxScanMode(void);
bool ANT_OpenRxScanMode_RTO(uint32_t timeoutMs);

#ifdef __cplusplus
}
#endif
