/*
 * libant: the ANT host library that ANT+ console programs load at run time. It drives one ANT
 * USB stick (a tty on Linux) through the ANT radio library. When the environment variable
 * SIM_WORLD names a world file (or "builtin"), stick number 0 is a simulated stick with the
 * world's virtual ANT+ sensors, and the real sticks follow from number 1.
 *
 * Callbacks run on the library's message thread, one at a time, in the order the stick sent
 * the messages; they must not call ANT_Init or ANT_Close. Time-outs are in milliseconds.
 *
 * The other functions may be called from any thread, also while another one closes the
 * library: ANT_Close waits for the calls under way, and calls after it fail as before ANT_Init.
 */
#ifndef LIBANT_H
#define LIBANT_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LIBANT_MESG_MAX_SIZE 41

/* (channel, message id): a command response (0x40, buffer: channel, answered id, code) or any
 * other message that belongs to no channel callback (buffer: its data bytes). */
typedef bool (*LIBANT_RESPONSE_FUNC)(uint8_t channel, uint8_t messageId);
/* (channel, event): a channel event code, or 0x9A..0xA5 for received data. The buffer holds
 * the channel byte, the 8 payload bytes and, with extended messages, the flag byte, device
 * number (low byte first), device type and transmission type. */
typedef bool (*LIBANT_CHANNEL_EVENT_FUNC)(uint8_t channel, uint8_t event);

typedef struct {
    uint8_t messageId;
    uint8_t data[LIBANT_MESG_MAX_SIZE];
} LIBANT_MESSAGE;

typedef struct {
    uint8_t size;
    LIBANT_MESSAGE message;
} LIBANT_MESSAGE_ITEM;

/* Opens stick `deviceNumber`; port type and frame type must be 0. */
bool ANT_Init(uint8_t deviceNumber, uint32_t baud, uint8_t portType, uint8_t frameType);
/* Why the last ANT_Init of stick 0 found no simulated stick although SIM_WORLD is set: the world
 * file and its problem, for example `cannot read world file "w.json": No such file or directory`.
 * Empty when SIM_WORLD is not set or its world was made. Valid until the next ANT_Init. */
const char* ANT_SimulatedWorldError(void);
/* Why the last ANT_Init of one of the machine's sticks could not open it: the device and the
 * reason, for example `/dev/ttyUSB0: Permission denied (the group dialout may use it)`. Empty when
 * the machine has no stick of that number, or the stick was opened. Valid until the next
 * ANT_Init. */
const char* ANT_StickProblem(void);
void ANT_Close(void);
bool ANT_ResetSystem(void);
void ANT_Nap(uint32_t milliseconds);
const char* ANT_LibVersion(void);
/* Buffers of 256 bytes. */
bool ANT_GetDeviceUSBInfo(uint8_t deviceNumber, uint8_t* productString, uint8_t* serialString);
bool ANT_GetDeviceUSBPID(uint16_t* pid);
bool ANT_GetDeviceUSBVID(uint16_t* vid);

/* Buffers of at least 41 bytes, owned by the caller while assigned. */
void ANT_AssignResponseFunction(LIBANT_RESPONSE_FUNC function, uint8_t* responseBuffer);
void ANT_AssignChannelEventFunction(uint8_t channel, LIBANT_CHANNEL_EVENT_FUNC function,
                                    uint8_t* channelBuffer);

/* Commands: the plain forms write the message; the _RTO forms also wait for the stick's answer
 * and are true only for response code 0. */
bool ANT_UnAssignChannel(uint8_t channel);
bool ANT_UnAssignChannel_RTO(uint8_t channel, uint32_t timeoutMs);
bool ANT_AssignChannel(uint8_t channel, uint8_t channelType, uint8_t network);
bool ANT_AssignChannel_RTO(uint8_t channel, uint8_t channelType, uint8_t network,
                           uint32_t timeoutMs);
bool ANT_AssignChannelExt(uint8_t channel, uint8_t channelType, uint8_t network,
                          uint8_t extendedFlags);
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
bool ANT_SetChannelTxPower(uint8_t channel, uint8_t power);
bool ANT_OpenChannel(uint8_t channel);
bool ANT_OpenChannel_RTO(uint8_t channel, uint32_t timeoutMs);
bool ANT_CloseChannel(uint8_t channel);
/* Also waits for the channel-closed event. */
bool ANT_CloseChannel_RTO(uint8_t channel, uint32_t timeoutMs);
bool ANT_RequestMessage(uint8_t channel, uint8_t messageId);
/* Waits for the requested message and copies it into `response`. */
bool ANT_RequestMessage_RTO(uint8_t channel, uint8_t messageId, LIBANT_MESSAGE_ITEM* response,
                            uint32_t timeoutMs);
bool ANT_RxExtMesgsEnable(uint8_t enable);
bool ANT_RxExtMesgsEnable_RTO(uint8_t enable, uint32_t timeoutMs);
bool ANT_SetLowPriorityChannelSearchTimeout(uint8_t channel, uint8_t searchTimeout);
bool ANT_SetLowPriorityChannelSearchTimeout_RTO(uint8_t channel, uint8_t searchTimeout,
                                                uint32_t timeoutMs);
bool ANT_SetChannelSearchTimeout(uint8_t channel, uint8_t searchTimeout);
bool ANT_SetChannelSearchTimeout_RTO(uint8_t channel, uint8_t searchTimeout, uint32_t timeoutMs);
bool ANT_SetProximitySearch(uint8_t channel, uint8_t searchThreshold);
bool ANT_SetProximitySearch_RTO(uint8_t channel, uint8_t searchThreshold, uint32_t timeoutMs);
bool ANT_OpenRxScanMode(void);
bool ANT_OpenRxScanMode_RTO(uint32_t timeoutMs);
bool ANT_AddChannelID(uint8_t channel, uint16_t deviceNumber, uint8_t deviceType,
                      uint8_t transmissionType, uint8_t listIndex);
bool ANT_ConfigList(uint8_t channel, uint8_t listSize, uint8_t exclude);
bool ANT_SetSerialNumChannelId(uint8_t channel, uint8_t deviceType, uint8_t transmissionType);
bool ANT_EnableLED(uint8_t enable);
bool ANT_CrystalEnable(void);
bool ANT_ConfigFrequencyAgility(uint8_t channel, uint8_t frequency1, uint8_t frequency2,
                                uint8_t frequency3);
bool ANT_SleepMessage(void);
bool ANT_InitCWTestMode(void);
bool ANT_SetCWTestMode(uint8_t power, uint8_t rfFrequency);

/* Data. 8 bytes per message (extended: 12). */
bool ANT_SendBroadcastData(uint8_t channel, uint8_t* data);
bool ANT_SendExtBroadcastData(uint8_t channel, uint8_t* data);
/* Without a wait: whether the stick took the message. _RTO: true only when the transfer was
 * done (not when it failed or timed out). */
bool ANT_SendAcknowledgedData(uint8_t channel, uint8_t* data);
bool ANT_SendAcknowledgedData_RTO(uint8_t channel, uint8_t* data, uint32_t timeoutMs);
bool ANT_SendExtAcknowledgedData(uint8_t channel, uint8_t* data);
bool ANT_SendExtBurstTransferPacket(uint8_t channelSequence, uint8_t* data);
/* packetCount x 8 bytes (extended: x 12); true only when the transfer was done. */
bool ANT_SendBurstTransfer(uint8_t channel, uint8_t* data, uint16_t packetCount);
bool ANT_SendBurstTransfer_RTO(uint8_t channel, uint8_t* data, uint16_t packetCount,
                               uint32_t timeoutMs);
bool ANT_SendExtBurstTransfer(uint8_t channel, uint8_t* data, uint16_t packetCount);
/* Up to `retries` attempts (at least one), each waiting up to 500 ms; stops at the first that
 * was done. */
bool ANT_SendBurstTransferRetry(uint8_t channel, uint8_t* data, uint16_t packetCount,
                                uint8_t retries);

#ifdef __cplusplus
}
#endif

#endif
