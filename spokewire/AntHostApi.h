#pragma once
// The C functions that spokewire expects of the ANT host library (libant), as function types.
// spokewire never links to the library: it looks every entry point up by name at run time and
// calls it through a pointer of these types.

#include <cstdint>

namespace spokewire::api {

using RESPONSE_FUNC = bool (*)(uint8_t channel, uint8_t messageId);
using CHANNEL_EVENT_FUNC = bool (*)(uint8_t channel, uint8_t event);

using ANT_Init = bool(uint8_t usbDeviceNumber, uint32_t baudRate, uint8_t portType,
                      uint8_t frameType);
using ANT_Close = void();
using ANT_ResetSystem = bool();
using ANT_Nap = void(uint32_t milliseconds);
using ANT_LibVersion = const char*();
// Additions of the project's own library: why SIM_WORLD gave no simulated stick, and why the
// machine's stick of the number last given to ANT_Init could not be opened.
using ANT_SimulatedWorldError = const char*();
using ANT_StickProblem = const char*();
using ANT_GetDeviceUSBInfo = bool(uint8_t usbDeviceNumber, uint8_t* productString,
                                  uint8_t* serialString);
using ANT_GetDeviceUSBPID = bool(uint16_t* pid);
using ANT_GetDeviceUSBVID = bool(uint16_t* vid);
using ANT_AssignResponseFunction = void(RESPONSE_FUNC function, uint8_t* responseBuffer);
using ANT_AssignChannelEventFunction = void(uint8_t channel, CHANNEL_EVENT_FUNC function,
                                            uint8_t* channelBuffer);
using ANT_AssignChannelExt = bool(uint8_t channel, uint8_t channelType, uint8_t network,
                                  uint8_t extendedFlags);
using ANT_SendBroadcastData = bool(uint8_t channel, uint8_t* data);
using ANT_SendBurstTransferRetry = bool(uint8_t channel, uint8_t* data, uint16_t packets,
                                        uint8_t retries);
using ANT_AddChannelID = bool(uint8_t channel, uint16_t deviceNumber, uint8_t deviceType,
                              uint8_t transmissionType, uint8_t listIndex);
using ANT_ConfigList = bool(uint8_t channel, uint8_t listSize, uint8_t exclude);
using ANT_SetChannelTxPower = bool(uint8_t channel, uint8_t power);
using ANT_SetSerialNumChannelId = bool(uint8_t channel, uint8_t deviceType,
                                       uint8_t transmissionType);
using ANT_EnableLED = bool(uint8_t enable);
using ANT_CrystalEnable = bool();
using ANT_ConfigFrequencyAgility = bool(uint8_t channel, uint8_t frequency1, uint8_t frequency2,
                                        uint8_t frequency3);
using ANT_SleepMessage = bool();
using ANT_InitCWTestMode = bool();
using ANT_SetCWTestMode = bool(uint8_t power, uint8_t rfFrequency);
using ANT_SendExtBroadcastData = bool(uint8_t channel, uint8_t* data);
using ANT_SendExtAcknowledgedData = bool(uint8_t channel, uint8_t* data);
using ANT_SendExtBurstTransferPacket = bool(uint8_t channelSequence, uint8_t* data);
using ANT_SendExtBurstTransfer = bool(uint8_t channel, uint8_t* data, uint16_t packets);
using ANT_UnAssignChannel = bool(uint8_t channel);
using ANT_UnAssignChannel_RTO = bool(uint8_t channel, uint32_t timeoutMs);
using ANT_AssignChannel = bool(uint8_t channel, uint8_t channelType, uint8_t network);
using ANT_AssignChannel_RTO = bool(uint8_t channel, uint8_t channelType, uint8_t network,
                                   uint32_t timeoutMs);
using ANT_SetChannelId = bool(uint8_t channel, uint16_t deviceNumber, uint8_t deviceType,
                              uint8_t transmissionType);
using ANT_SetChannelId_RTO = bool(uint8_t channel, uint16_t deviceNumber, uint8_t deviceType,
                                  uint8_t transmissionType, uint32_t timeoutMs);
using ANT_SetChannelPeriod = bool(uint8_t channel, uint16_t period);
using ANT_SetChannelPeriod_RTO = bool(uint8_t channel, uint16_t period, uint32_t timeoutMs);
using ANT_SetChannelRFFreq = bool(uint8_t channel, uint8_t rfFrequency);
using ANT_SetChannelRFFreq_RTO = bool(uint8_t channel, uint8_t rfFrequency, uint32_t timeoutMs);
using ANT_SetNetworkKey = bool(uint8_t network, uint8_t* key);
using ANT_SetNetworkKey_RTO = bool(uint8_t network, uint8_t* key, uint32_t timeoutMs);
using ANT_SetTransmitPower = bool(uint8_t power);
using ANT_SetTransmitPower_RTO = bool(uint8_t power, uint32_t timeoutMs);
using ANT_OpenChannel = bool(uint8_t channel);
using ANT_OpenChannel_RTO = bool(uint8_t channel, uint32_t timeoutMs);
using ANT_CloseChannel = bool(uint8_t channel);
using ANT_CloseChannel_RTO = bool(uint8_t channel, uint32_t timeoutMs);
using ANT_RequestMessage = bool(uint8_t channel, uint8_t messageId);
using ANT_RequestMessage_RTO = bool(uint8_t channel, uint8_t messageId, void* response,
                                    uint32_t timeoutMs);
using ANT_RxExtMesgsEnable = bool(uint8_t enable);
using ANT_RxExtMesgsEnable_RTO = bool(uint8_t enable, uint32_t timeoutMs);
using ANT_SendAcknowledgedData = bool(uint8_t channel, uint8_t* data);
using ANT_SendAcknowledgedData_RTO = bool(uint8_t channel, uint8_t* data, uint32_t timeoutMs);
using ANT_SendBurstTransfer = bool(uint8_t channel, uint8_t* data, uint16_t packets);
using ANT_SendBurstTransfer_RTO = bool(uint8_t channel, uint8_t* data, uint16_t packets,
                                       uint32_t timeoutMs);
using ANT_SetLowPriorityChannelSearchTimeout = bool(uint8_t channel, uint8_t searchTimeout);
using ANT_SetLowPriorityChannelSearchTimeout_RTO = bool(uint8_t channel, uint8_t searchTimeout,
                                                        uint32_t timeoutMs);
using ANT_SetChannelSearchTimeout = bool(uint8_t channel, uint8_t searchTimeout);
using ANT_SetChannelSearchTimeout_RTO = bool(uint8_t channel, uint8_t searchTimeout,
                                             uint32_t timeoutMs);
using ANT_SetProximitySearch = bool(uint8_t channel, uint8_t searchThreshold);
using ANT_SetProximitySearch_RTO = bool(uint8_t channel, uint8_t searchThreshold,
                                        uint32_t timeoutMs);
using ANT_OpenRxScanMode = bool();
using ANT_OpenRxScanMode_RTO = bool(uint32_t timeoutMs);

}  // namespace spokewire::api
