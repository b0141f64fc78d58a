#pragma once
// Records and response codes shared by the ANT-FS host and client engines.

#include <cstdint>

struct ANTFS_DEVICE_PARAMETERS {
    uint32_t ulDeviceID = 0;
    uint16_t usManufacturerID = 0;
    uint16_t usDeviceType = 0;
    uint8_t ucAuthenticationType = 0;
    uint8_t ucStatusByte1 = 0;
    uint8_t ucStatusByte2 = 0;
};

struct ANTFS_CLIENT_PARAMS {
    uint32_t ulSerialNumber = 0;
    uint16_t usBeaconDeviceType = 1;
    uint16_t usBeaconDeviceManufID = 1;
    uint8_t ucBeaconFrequency = 50;
    uint8_t ucLinkPeriod = 4;
    bool bPairingEnabled = true;
    bool bUploadEnabled = false;
    bool bDataAvailable = false;
    uint8_t ucAuthType = 2;
    uint8_t ucBeaconTimeout = 60;  // seconds; 255 = none
    uint8_t ucPairingTimeout = 5;  // seconds; 255 = none
};

struct ANTFS_REQUEST_PARAMS {
    uint16_t usFileIndex = 0;
    uint32_t ulOffset = 0;
    uint32_t ulBlockSize = 0;
    uint32_t ulMaxSize = 0;
    uint16_t usCRCSeed = 0;
    uint8_t bInitialRequest = 0;
};

struct ANTFS_DOWNLOAD_PARAMS {
    uint16_t usFileIndex = 0;
    uint32_t ulMaxBlockSize = 0;  // 0 = none
};

struct ANTFS_UPLOAD_PARAMS {
    uint16_t usFileIndex = 0;
    uint32_t ulMaxSize = 0;
    uint32_t ulMaxBlockSize = 0;
};

struct ANTFS_DISCONNECT_PARAMS {
    uint8_t ucCommandType = 0;
    uint8_t ucTimeDuration = 0;
    uint8_t ucAppSpecificDuration = 0;
};

enum ANTFS_HOST_RESPONSE : uint32_t {
    ANTFS_HOST_RESPONSE_NONE = 0,
    ANTFS_HOST_RESPONSE_INIT_PASS = 1,
    ANTFS_HOST_RESPONSE_SERIAL_FAIL = 2,
    ANTFS_HOST_RESPONSE_REQUEST_SESSION_FAIL = 3,
    ANTFS_HOST_RESPONSE_CONNECT_PASS = 4,
    ANTFS_HOST_RESPONSE_DISCONNECT_PASS = 5,
    ANTFS_HOST_RESPONSE_CONNECTION_LOST = 6,
    ANTFS_HOST_RESPONSE_AUTHENTICATE_NA = 7,
    ANTFS_HOST_RESPONSE_AUTHENTICATE_PASS = 8,
    ANTFS_HOST_RESPONSE_AUTHENTICATE_REJECT = 9,
    ANTFS_HOST_RESPONSE_AUTHENTICATE_FAIL = 10,
    ANTFS_HOST_RESPONSE_DOWNLOAD_PASS = 11,
    ANTFS_HOST_RESPONSE_DOWNLOAD_REJECT = 12,
    ANTFS_HOST_RESPONSE_DOWNLOAD_INVALID_INDEX = 13,
    ANTFS_HOST_RESPONSE_DOWNLOAD_FILE_NOT_READABLE = 14,
    ANTFS_HOST_RESPONSE_DOWNLOAD_NOT_READY = 15,
    ANTFS_HOST_RESPONSE_DOWNLOAD_FAIL = 16,
    ANTFS_HOST_RESPONSE_UPLOAD_PASS = 17,
    ANTFS_HOST_RESPONSE_UPLOAD_REJECT = 18,
    ANTFS_HOST_RESPONSE_UPLOAD_INVALID_INDEX = 19,
    ANTFS_HOST_RESPONSE_UPLOAD_FILE_NOT_WRITEABLE = 20,
    ANTFS_HOST_RESPONSE_UPLOAD_INSUFFICIENT_SPACE = 21,
    ANTFS_HOST_RESPONSE_UPLOAD_FAIL = 22,
    ANTFS_HOST_RESPONSE_ERASE_PASS = 23,
    ANTFS_HOST_RESPONSE_ERASE_FAIL = 24,
    ANTFS_HOST_RESPONSE_MANUAL_TRANSFER_PASS = 25,
    ANTFS_HOST_RESPONSE_MANUAL_TRANSFER_NO_ANSWER = 26,
    ANTFS_HOST_RESPONSE_MANUAL_TRANSFER_FAIL = 27,
    ANTFS_HOST_RESPONSE_CANCEL_DONE = 28,
};

enum ANTFS_CLIENT_RESPONSE : uint32_t {
    ANTFS_CLIENT_RESPONSE_NONE = 0,
    ANTFS_CLIENT_RESPONSE_INIT_PASS = 1,
    ANTFS_CLIENT_RESPONSE_SERIAL_FAIL = 2,
    ANTFS_CLIENT_RESPONSE_BEACON_OPEN = 3,
    ANTFS_CLIENT_RESPONSE_BEACON_CLOSED = 4,
    ANTFS_CLIENT_RESPONSE_CONNECT_PASS = 5,
    ANTFS_CLIENT_RESPONSE_DISCONNECT_PASS = 6,
    ANTFS_CLIENT_RESPONSE_CONNECTION_LOST = 7,
    ANTFS_CLIENT_RESPONSE_AUTHENTICATE_NA = 8,
    ANTFS_CLIENT_RESPONSE_AUTHENTICATE_PASS = 9,
    ANTFS_CLIENT_RESPONSE_AUTHENTICATE_REJECT = 10,
    ANTFS_CLIENT_RESPONSE_PAIRING_REQUEST = 11,
    ANTFS_CLIENT_RESPONSE_PAIRING_TIMEOUT = 12,
    ANTFS_CLIENT_RESPONSE_DOWNLOAD_REQUEST = 13,
    ANTFS_CLIENT_RESPONSE_DOWNLOAD_PASS = 14,
    ANTFS_CLIENT_RESPONSE_DOWNLOAD_REJECT = 15,
    ANTFS_CLIENT_RESPONSE_DOWNLOAD_INVALID_INDEX = 16,
    ANTFS_CLIENT_RESPONSE_DOWNLOAD_FILE_NOT_READABLE = 17,
    ANTFS_CLIENT_RESPONSE_DOWNLOAD_NOT_READY = 18,
    ANTFS_CLIENT_RESPONSE_DOWNLOAD_FAIL = 19,
    ANTFS_CLIENT_RESPONSE_UPLOAD_REQUEST = 20,
    ANTFS_CLIENT_RESPONSE_UPLOAD_PASS = 21,
    ANTFS_CLIENT_RESPONSE_UPLOAD_REJECT = 22,
    ANTFS_CLIENT_RESPONSE_UPLOAD_INVALID_INDEX = 23,
    ANTFS_CLIENT_RESPONSE_UPLOAD_FILE_NOT_WRITEABLE = 24,
    ANTFS_CLIENT_RESPONSE_UPLOAD_INSUFFICIENT_SPACE = 25,
    ANTFS_CLIENT_RESPONSE_UPLOAD_FAIL = 26,
    ANTFS_CLIENT_RESPONSE_ERASE_REQUEST = 27,
    ANTFS_CLIENT_RESPONSE_ERASE_PASS = 28,
    ANTFS_CLIENT_RESPONSE_ERASE_REJECT = 29,
    ANTFS_CLIENT_RESPONSE_ERASE_FAIL = 30,
    ANTFS_CLIENT_RESPONSE_CANCEL_DONE = 31,
};

// Transport frequencies (ANT RF channels) from which a host picks its links.
inline constexpr uint8_t aucTransportFrequencyList[16] = {3,  7,  15, 20, 25, 29, 34, 40,
                                                          45, 49, 54, 60, 65, 70, 75, 80};

// Channel period of a beacon's link period code; 0 for the codes 5 and 6, which are not used.
inline uint16_t ANTFS_PeriodOfCode(uint8_t code, uint16_t configured) {
    switch (code) {
        case 0:
            return 0xFFFF;
        case 1:
            return 0x8000;
        case 2:
            return 0x4000;
        case 3:
            return 0x2000;
        case 4:
            return 0x1000;
        case 7:
            return configured;
        default:
            return 0;
    }
}

// The ANT-FS network key.
inline constexpr uint8_t ANTFS_NETWORK_KEY[8] = {0x6C, 0x6C, 0x6C, 0x6C, 0x6C, 0x6C, 0x6C, 0x6C};
