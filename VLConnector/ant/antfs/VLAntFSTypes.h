#pragma once
// What both ANT-FS links deliver (VLAntFSResponse), the search record the managers fill and the
// found client's parameters.

#include <array>
#include <cstdint>

#include "VLConnector/core/VLError.h"

enum VLAntFSResponse : int32_t {
    VL_ANTFS_RESPONSE_NONE = 0,
    VL_ANTFS_RESPONSE_OPEN_PASS = 1,
    VL_ANTFS_RESPONSE_INIT_PASS = 2,
    VL_ANTFS_RESPONSE_SERIAL_FAIL = 3,
    VL_ANTFS_RESPONSE_REQUEST_SESSION_FAIL = 4,
    VL_ANTFS_RESPONSE_BEACON_OPEN = 5,
    VL_ANTFS_RESPONSE_BEACON_CLOSED = 6,
    VL_ANTFS_RESPONSE_CONNECT_PASS = 7,
    VL_ANTFS_RESPONSE_DISCONNECT_PASS = 8,
    VL_ANTFS_RESPONSE_CONNECTION_LOST = 10,
    VL_ANTFS_RESPONSE_AUTHENTICATE_NA = 11,
    VL_ANTFS_RESPONSE_AUTHENTICATE_PASS = 12,
    VL_ANTFS_RESPONSE_AUTHENTICATE_REJECT = 13,
    VL_ANTFS_RESPONSE_AUTHENTICATE_FAIL = 14,
    VL_ANTFS_RESPONSE_PAIRING_REQUEST = 15,
    VL_ANTFS_RESPONSE_PAIRING_TIMEOUT = 16,
    VL_ANTFS_RESPONSE_DOWNLOAD_REQUEST = 17,
    VL_ANTFS_RESPONSE_DOWNLOAD_PASS = 18,
    VL_ANTFS_RESPONSE_DOWNLOAD_REJECT = 19,
    VL_ANTFS_RESPONSE_DOWNLOAD_INVALID_INDEX = 20,
    VL_ANTFS_RESPONSE_DOWNLOAD_FILE_NOT_READABLE = 21,
    VL_ANTFS_RESPONSE_DOWNLOAD_NOT_READY = 22,
    VL_ANTFS_RESPONSE_DOWNLOAD_FAIL = 23,
    VL_ANTFS_RESPONSE_UPLOAD_REQUEST = 24,
    VL_ANTFS_RESPONSE_UPLOAD_PASS = 25,
    VL_ANTFS_RESPONSE_UPLOAD_REJECT = 26,
    VL_ANTFS_RESPONSE_UPLOAD_INVALID_INDEX = 27,
    VL_ANTFS_RESPONSE_UPLOAD_FILE_NOT_WRITEABLE = 28,
    VL_ANTFS_RESPONSE_UPLOAD_INSUFFICIENT_SPACE = 29,
    VL_ANTFS_RESPONSE_UPLOAD_FAIL = 30,
    VL_ANTFS_RESPONSE_ERASE_REQUEST = 31,
    VL_ANTFS_RESPONSE_ERASE_PASS = 32,
    VL_ANTFS_RESPONSE_ERASE_REJECT = 33,
    VL_ANTFS_RESPONSE_ERASE_FAIL = 34,
    VL_ANTFS_RESPONSE_MANUAL_TRANSFER_PASS = 35,
    VL_ANTFS_RESPONSE_MANUAL_TRANSFER_TRANSMIT_FAIL = 36,
    VL_ANTFS_RESPONSE_MANUAL_TRANSFER_RESPONSE_FAIL = 37,
    VL_ANTFS_RESPONSE_CANCEL_DONE = 38,
};

// The device kinds an application can ask for.
enum VLAntFSDeviceType : int32_t {
    VL_ANTFS_DEVICE_WEIGHT_SCALE = 0,
    VL_ANTFS_DEVICE_BLOOD_PRESSURE = 1,
    VL_ANTFS_DEVICE_PEDOMETER = 2,
    VL_ANTFS_DEVICE_FIT_GENERIC = 3,
    VL_ANTFS_DEVICE_FIT_WATCH = 4,
    VL_ANTFS_DEVICE_FR60 = 5,
    VL_ANTFS_DEVICE_FR310 = 6,
    VL_ANTFS_DEVICE_FR405 = 7,
    VL_ANTFS_DEVICE_FR610 = 8,
    VL_ANTFS_DEVICE_FE_WATCH = 9,
    VL_ANTFS_DEVICE_FR910XT = 10,
};

struct VLAntFSDeviceParams {
    uint32_t ulDeviceID = 0;
    uint16_t usManufacturerID = 0;
    uint16_t usDeviceType = 0;
    uint8_t ucTransType = 0;
    uint16_t usMsgPeriod = 0;
    uint8_t ucLinkFrequency = 0;
    uint8_t ucSearchFrequency = 0;
    std::array<uint8_t, 8> aucNetworkKey{};
    int32_t eANTFSDeviceType = 0;
};

struct VLAntFSClientParams {
    uint32_t ulDeviceID = 0;
    uint16_t usManufacturerID = 0;
    uint16_t usDeviceType = 0;
    uint8_t ucAuthenticationType = 0;
    uint8_t ucStatusByte1 = 0;
    uint8_t ucStatusByte2 = 0;
    uint32_t ulClientSerialNumber = 0;
};

// Host engine code (0-28) and client engine code (0-31) to VLAntFSResponse; other codes are 0.
VLAntFSResponse VLAntFSResponseFromHostResponse(int32_t hostCode);
VLAntFSResponse VLAntFSResponseFromClientResponse(int32_t clientCode);

// Whether a host link's response ends its session with the device, or begins a new one: the link
// initialised again, its serial port failed, a connect, a disconnect, the link lost or cancelled.
bool VLAntFSResponseEndsSession(VLAntFSResponse response);

// Why an ANT-FS device refused a request: the code of its error in "VLAntFSErrorDomain".
inline constexpr const char* VLAntFSErrorDomain = "VLAntFSErrorDomain";
enum VLAntFSError : int32_t {
    VL_ANTFS_ERROR_DEVICE_RELEASED = 1,    // given back to the connector
    VL_ANTFS_ERROR_NO_LINK = 2,            // no link attached
    VL_ANTFS_ERROR_LINK_NOT_STARTED = 3,   // the link cannot start (taken back, or no radio)
    VL_ANTFS_ERROR_SESSION_UNDER_WAY = 4,  // a connect while linked to a device: disconnect first
    VL_ANTFS_ERROR_LINK_BUSY = 5,          // not taken: no session for it, or another request runs
    VL_ANTFS_ERROR_NOTHING_RECEIVED = 6,   // no data file received to erase
};
// Sets *error (when asked for) to the error of `code`, with its text.
void VLSetAntFSError(VLError* error, VLAntFSError code);
