#pragma once
// ANT serial message protocol: message layout, the ids and codes the library uses, and the
// framer's special sizes and error kinds.

#include <cstdint>

inline constexpr uint8_t MESG_TX_SYNC = 0xA4;
inline constexpr uint8_t MESG_MAX_SIZE_VALUE = 41;  // data bytes of one message
inline constexpr uint8_t MESG_HEADER_SIZE = 3;      // sync, length, id

struct ANT_MESSAGE {
    uint8_t ucMessageID;
    uint8_t aucData[MESG_MAX_SIZE_VALUE];
};

// A requested reply as handed back to the requester.
struct ANT_MESSAGE_ITEM {
    uint8_t ucSize;
    ANT_MESSAGE stANTMessage;
};

// Special sizes of the framer's read operations.
inline constexpr uint16_t DSI_FRAMER_TIMEDOUT = 0xFFFE;  // no message
inline constexpr uint16_t DSI_FRAMER_ERROR = 0xFFFF;     // an error report instead of a message

// Framer error kinds (first byte of an error report).
inline constexpr uint8_t FRAMER_ERROR_NONE = 0;
inline constexpr uint8_t FRAMER_ERROR_QUEUE_OVERFLOW = 1;
inline constexpr uint8_t FRAMER_ERROR_SERIAL = 2;
inline constexpr uint8_t FRAMER_ERROR_MESSAGE_TOO_LARGE = 3;
inline constexpr uint8_t FRAMER_ERROR_WAIT_FAILED = 0xFF;

// Serial error codes (second byte of a FRAMER_ERROR_SERIAL report).
inline constexpr uint8_t SERIAL_ERROR_RX_FAULT = 1;  // the stick is gone
inline constexpr uint8_t SERIAL_ERROR_WRITE_FAILED = 2;
inline constexpr uint8_t SERIAL_ERROR_READ_FAILED = 3;
inline constexpr uint8_t SERIAL_ERROR_CHECKSUM = 4;

// Transfer results.
inline constexpr uint8_t TRANSFER_FAILED = 0;
inline constexpr uint8_t TRANSFER_DONE = 1;
inline constexpr uint8_t TRANSFER_TIMED_OUT = 2;
inline constexpr uint8_t TRANSFER_CANCELLED = 3;
inline constexpr uint8_t TRANSFER_NO_BUFFER = 4;

// Message ids.
inline constexpr uint8_t MESG_VERSION_ID = 0x3E;
inline constexpr uint8_t MESG_RESPONSE_EVENT_ID = 0x40;
inline constexpr uint8_t MESG_UNASSIGN_CHANNEL_ID = 0x41;
inline constexpr uint8_t MESG_ASSIGN_CHANNEL_ID = 0x42;
inline constexpr uint8_t MESG_CHANNEL_MESG_PERIOD_ID = 0x43;
inline constexpr uint8_t MESG_CHANNEL_SEARCH_TIMEOUT_ID = 0x44;
inline constexpr uint8_t MESG_CHANNEL_RADIO_FREQ_ID = 0x45;
inline constexpr uint8_t MESG_NETWORK_KEY_ID = 0x46;
inline constexpr uint8_t MESG_RADIO_TX_POWER_ID = 0x47;
inline constexpr uint8_t MESG_RADIO_CW_MODE_ID = 0x48;
inline constexpr uint8_t MESG_SEARCH_WAVEFORM_ID = 0x49;
inline constexpr uint8_t MESG_SYSTEM_RESET_ID = 0x4A;
inline constexpr uint8_t MESG_OPEN_CHANNEL_ID = 0x4B;
inline constexpr uint8_t MESG_CLOSE_CHANNEL_ID = 0x4C;
inline constexpr uint8_t MESG_REQUEST_ID = 0x4D;
inline constexpr uint8_t MESG_BROADCAST_DATA_ID = 0x4E;
inline constexpr uint8_t MESG_ACKNOWLEDGED_DATA_ID = 0x4F;
inline constexpr uint8_t MESG_BURST_DATA_ID = 0x50;
inline constexpr uint8_t MESG_CHANNEL_ID_ID = 0x51;
inline constexpr uint8_t MESG_CHANNEL_STATUS_ID = 0x52;
inline constexpr uint8_t MESG_RADIO_CW_INIT_ID = 0x53;
inline constexpr uint8_t MESG_CAPABILITIES_ID = 0x54;
inline constexpr uint8_t MESG_SCRIPT_DATA_ID = 0x56;
inline constexpr uint8_t MESG_SCRIPT_CMD_ID = 0x57;
inline constexpr uint8_t MESG_ID_LIST_ADD_ID = 0x59;
inline constexpr uint8_t MESG_ID_LIST_CONFIG_ID = 0x5A;
inline constexpr uint8_t MESG_OPEN_RX_SCAN_ID = 0x5B;
inline constexpr uint8_t MESG_EXT_BROADCAST_DATA_ID = 0x5D;
inline constexpr uint8_t MESG_EXT_ACKNOWLEDGED_DATA_ID = 0x5E;
inline constexpr uint8_t MESG_EXT_BURST_DATA_ID = 0x5F;
inline constexpr uint8_t MESG_RADIO_TX_POWER_CHANNEL_ID = 0x60;
inline constexpr uint8_t MESG_GET_SERIAL_NUM_ID = 0x61;
inline constexpr uint8_t MESG_SET_LP_SEARCH_TIMEOUT_ID = 0x63;
inline constexpr uint8_t MESG_SERIAL_NUM_SET_CHANNEL_ID_ID = 0x65;
inline constexpr uint8_t MESG_RX_EXT_MESGS_ENABLE_ID = 0x66;
inline constexpr uint8_t MESG_ENABLE_LED_FLASH_ID = 0x68;
inline constexpr uint8_t MESG_XTAL_ENABLE_ID = 0x6D;
inline constexpr uint8_t MESG_ANTLIB_CONFIG_ID = 0x6E;
inline constexpr uint8_t MESG_START_UP = 0x6F;
inline constexpr uint8_t MESG_AUTO_FREQ_CONFIG_ID = 0x70;
inline constexpr uint8_t MESG_PROX_SEARCH_CONFIG_ID = 0x71;
inline constexpr uint8_t MESG_FIT1_SET_AGC_ID = 0x8F;
inline constexpr uint8_t MESG_FIT1_SET_EQUIP_STATE_ID = 0x91;
inline constexpr uint8_t MESG_SET_SEARCH_CH_PRIORITY_ID = 0x75;
inline constexpr uint8_t MESG_RSSI_SEARCH_THRESHOLD_ID = 0xC4;
inline constexpr uint8_t MESG_SLEEP_ID = 0xC5;
inline constexpr uint8_t MESG_SET_USB_INFO_ID = 0xC7;

// Second data byte of a 0x40 message that carries a channel event rather than a response.
inline constexpr uint8_t MESG_EVENT_ID = 0x01;

// Response and event codes (third data byte of a 0x40 message).
inline constexpr uint8_t RESPONSE_NO_ERROR = 0x00;
inline constexpr uint8_t EVENT_RX_SEARCH_TIMEOUT = 0x01;
inline constexpr uint8_t EVENT_RX_FAIL = 0x02;
inline constexpr uint8_t EVENT_TX = 0x03;
inline constexpr uint8_t EVENT_TRANSFER_RX_FAILED = 0x04;
inline constexpr uint8_t EVENT_TRANSFER_TX_COMPLETED = 0x05;
inline constexpr uint8_t EVENT_TRANSFER_TX_FAILED = 0x06;
inline constexpr uint8_t EVENT_CHANNEL_CLOSED = 0x07;
inline constexpr uint8_t EVENT_RX_FAIL_GO_TO_SEARCH = 0x08;
inline constexpr uint8_t EVENT_CHANNEL_COLLISION = 0x09;
inline constexpr uint8_t EVENT_TRANSFER_TX_START = 0x0A;
inline constexpr uint8_t CHANNEL_IN_WRONG_STATE = 0x15;
inline constexpr uint8_t CHANNEL_NOT_OPENED = 0x16;
inline constexpr uint8_t CHANNEL_ID_NOT_SET = 0x18;
inline constexpr uint8_t CLOSE_ALL_CHANNELS = 0x19;
inline constexpr uint8_t TRANSFER_IN_PROGRESS = 0x1F;
inline constexpr uint8_t TRANSFER_SEQUENCE_NUMBER_ERROR = 0x20;
inline constexpr uint8_t TRANSFER_IN_ERROR = 0x21;
inline constexpr uint8_t INVALID_MESSAGE = 0x28;
inline constexpr uint8_t INVALID_NETWORK_NUMBER = 0x29;
inline constexpr uint8_t INVALID_LIST_ID = 0x30;
inline constexpr uint8_t INVALID_SCAN_TX_CHANNEL = 0x31;
inline constexpr uint8_t INVALID_PARAMETER_PROVIDED = 0x33;

// Burst sequence bits of the channel byte.
inline constexpr uint8_t SEQUENCE_NUMBER_ROLLOVER = 0x60;
inline constexpr uint8_t SEQUENCE_NUMBER_INC = 0x20;
inline constexpr uint8_t SEQUENCE_LAST_MESSAGE = 0x80;
inline constexpr uint8_t CHANNEL_NUMBER_MASK = 0x1F;
