#pragma once
// The protocols that carry firmware, debug and connection-handshake events from the firmware
// service and its control points to their owners. Every operation is optional (empty default)
// except the handshake result.

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VLConnector/firmware/VLVBFirmwareVersionDescriptor.h"

class VLSensorConnection;

// The reply of the read-firmware-version request; any field may be absent.
struct VLVorlaDeviceFirmwareVersionInfo {
    std::optional<std::string> versionString;
    std::optional<uint32_t> vendorId;
    std::optional<uint32_t> versionBank;
    std::optional<uint32_t> lifeCycleCode;
};

class VLVBFirmwareDelegate {
  public:
    using Bytes = std::vector<uint8_t>;
    virtual ~VLVBFirmwareDelegate() = default;

    virtual void firmwareUpdatePacketSent(int32_t bytesSent) {}
    virtual void firmwareUpdateTransferFinished(bool success) {}
    virtual void firmwareUpdateTransferStarted(int32_t totalSize) {}
    virtual void checkAvailableFirmwareVersionWithUpdateInfo(const VLVBFirmwareUpdateInfo& info) {}
    virtual void didReceiveFirmwareVersionInfo(
        const std::vector<VLVBFirmwareVersionDescriptor>& versions) {}
    virtual void didCompleteFirmwareImageDownloadForVersionDescriptor(
        const VLVBFirmwareVersionDescriptor& descriptor, const std::string& localPath) {}
    // Version bytes absent on failure.
    virtual void firmwareBootloaderVersionResponse(const std::optional<Bytes>& version,
                                                   bool success) {}
    virtual void firmwareUpdateDidReceiveDisableJtagResponse(bool success) {}
    virtual void firmwareUpdateDidReceiveEnableJtagResponse(bool success, uint32_t valueBefore,
                                                            uint32_t valueAfter) {}
    // Data absent on failure.
    virtual void firmwareSelfTestCommandResponseWasReceivedWithSuccess(
        bool success, const std::optional<Bytes>& responseData) {}
    virtual void firmwareSelfTestInfoWasReceived(const Bytes& info) {}
    virtual void firmwareUpdateDidReceiveStartNordicDFUResponse(bool success) {}
    // Absent on failure.
    virtual void firmwareUpdateDidReceiveReadFirmwareVersionResponseWithVersionInfo(
        const std::optional<VLVorlaDeviceFirmwareVersionInfo>& info) {}
};

// The status of a debug reply that never came: the request was not answered in time, or its
// link, its service's set-up or its connection ended first (a device's own statuses are small).
inline constexpr uint8_t VLDebugResponseStatusNoAnswer = 0xFF;

class VLDebugDelegate {
  public:
    using Bytes = std::vector<uint8_t>;
    using ConnectionPtr = std::shared_ptr<VLSensorConnection>;
    virtual ~VLDebugDelegate() = default;

    virtual void connectionDidReceiveDebugData(const ConnectionPtr& connection, const Bytes& data) {
    }
    virtual void connectionDidReceiveEnableDebugResponse(const ConnectionPtr& connection,
                                                         uint8_t status) {}
    virtual void connectionDidReceiveDisableDebugResponse(const ConnectionPtr& connection,
                                                          uint8_t status) {}
    virtual void connectionDidReceiveSetDebugModeResponse(const ConnectionPtr& connection,
                                                          uint8_t status) {}
    virtual void connectionDidReceiveDebugCommandResponse(const ConnectionPtr& connection,
                                                          uint8_t status, uint8_t command,
                                                          const Bytes& data) {}
};

// The handshake result's extra values ("appName", "result"); absent for most results.
using VLConnectionControlPointUserInfo = std::map<std::string, std::any>;

class VLConnectionControlPointChDelegate {
  public:
    virtual ~VLConnectionControlPointChDelegate() = default;
    virtual void connectionControlPointDidRespondWithResult(
        int32_t result, const std::optional<VLConnectionControlPointUserInfo>& userInfo) = 0;
    virtual void connectionControlPointNotAvailable() {}
    virtual void connectionControlPointDidBecomeAvailable() {}
};
