#include "VLConnector/ant/antfs/VLAntFSTypes.h"

namespace {
constexpr int32_t kFromHost[29] = {0,  2,  3,  4,  7,  8,  10, 11, 12, 13, 14, 18, 19, 20, 21,
                                   22, 23, 25, 26, 27, 28, 29, 30, 32, 34, 35, 36, 37, 38};
constexpr int32_t kFromClient[32] = {0,  2,  3,  5,  6,  7,  8,  10, 11, 12, 13,
                                     15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                                     26, 27, 28, 29, 30, 31, 32, 33, 34, 38};
}  // namespace

VLAntFSResponse VLAntFSResponseFromHostResponse(int32_t hostCode) {
    if (hostCode < 0 || hostCode > 28)
        return VL_ANTFS_RESPONSE_NONE;
    return static_cast<VLAntFSResponse>(kFromHost[hostCode]);
}

VLAntFSResponse VLAntFSResponseFromClientResponse(int32_t clientCode) {
    if (clientCode < 0 || clientCode > 31)
        return VL_ANTFS_RESPONSE_NONE;
    return static_cast<VLAntFSResponse>(kFromClient[clientCode]);
}

bool VLAntFSResponseEndsSession(VLAntFSResponse response) {
    switch (response) {
        case VL_ANTFS_RESPONSE_INIT_PASS:
        case VL_ANTFS_RESPONSE_SERIAL_FAIL:
        case VL_ANTFS_RESPONSE_CONNECT_PASS:
        case VL_ANTFS_RESPONSE_DISCONNECT_PASS:
        case VL_ANTFS_RESPONSE_CONNECTION_LOST:
        case VL_ANTFS_RESPONSE_CANCEL_DONE:
            return true;
        default:
            return false;
    }
}

void VLSetAntFSError(VLError* error, VLAntFSError code) {
    const char* text = "";
    switch (code) {
        case VL_ANTFS_ERROR_DEVICE_RELEASED:
            text = "The ANT-FS device has been given back.";
            break;
        case VL_ANTFS_ERROR_NO_LINK:
            text = "The ANT-FS device has no link.";
            break;
        case VL_ANTFS_ERROR_LINK_NOT_STARTED:
            text = "The ANT-FS link cannot start: a reset took it back, or the radio is not there.";
            break;
        case VL_ANTFS_ERROR_SESSION_UNDER_WAY:
            text = "The ANT-FS link is searching or linked to a device: disconnect it first.";
            break;
        case VL_ANTFS_ERROR_LINK_BUSY:
            text =
                "The ANT-FS link took no request: no session is ready for it, or another "
                "request runs.";
            break;
        case VL_ANTFS_ERROR_NOTHING_RECEIVED:
            text = "No data file has been received from the device: there is nothing to erase.";
            break;
    }
    VLSetError(error, VLAntFSErrorDomain, code, text);
}
