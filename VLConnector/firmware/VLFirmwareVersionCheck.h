#pragma once
// The firmware-version check of one sensor connection: asks the firmware update server which
// versions exist for the device, chooses the current release, compares it with the device's
// version and reports through the environment (the hardware connector's delegate) whether an
// update is available and whether it is required. A device older than its minimum version is
// disconnected with error 129.
//
// The check is the firmware service's firmware delegate: attachToConnection() links the two
// when a connection's device offers the firmware service. It also passes the service's transfer
// and reply events on to the connection's own firmware listener. The server query runs on the
// check's own queue; results reach the environment on the main queue. No server is asked until
// one is configured (kVLFirmwareUpdateServerURLKey or the environment).

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VLConnector/core/VLError.h"
#include "VLConnector/core/VLURLError.h"
#include "VLConnector/firmware/VLFirmwareDelegates.h"
#include "platform/runtime/DispatchQueue.h"

class VLSensorConnection;

// User-defaults key of the update server's base address (scheme, host and path prefix).
inline constexpr const char* kVLFirmwareUpdateServerURLKey = "VLConnector.firmwareUpdateServerURL";
// The query was given up before it was sent (its connection went away).
inline constexpr int64_t kVLURLErrorCancelled = -999;

enum VLFirmwareCheckStatus : int32_t {
    VLFirmwareCheckStatusNone = 0,
    VLFirmwareCheckStatusChecking = 2,
    VLFirmwareCheckStatusUpdateAvailable = 3,
    VLFirmwareCheckStatusNoUpdate = 4,
    VLFirmwareCheckStatusNotPossible = 5,
};

// What the check needs of the hardware connector; every member may be empty.
struct VLFirmwareCheckEnvironment {
    std::function<bool()> allowFirmwareCheck;  // empty: allowed
    // Every connection the connector holds (getSensorConnections with type 0).
    std::function<std::vector<std::shared_ptr<VLSensorConnection>>()> sensorConnections;
    // hardwareConnector:didCompleteCheckingAvailibleFirmwareForConnection:error: (main queue).
    std::function<void(const std::shared_ptr<VLSensorConnection>&, const std::optional<VLError>&)>
        didCompleteChecking;
    // hardwareConnector:hasFirmwareUpdateAvailableForConnection:required:withVorlaUtilityAppURL:
    // (main queue).
    std::function<void(const std::shared_ptr<VLSensorConnection>&, bool required,
                       const std::string& utilityURL)>
        hasFirmwareUpdateAvailable;
    std::function<std::string()> bundleIdentifier;
    // Empty: the user-defaults key above.
    std::function<std::optional<std::string>()> serverBaseURL;
};

class VLFirmwareVersionCheck : public VLVBFirmwareDelegate,
                               public std::enable_shared_from_this<VLFirmwareVersionCheck> {
  public:
    explicit VLFirmwareVersionCheck(std::weak_ptr<VLSensorConnection> connection);
    ~VLFirmwareVersionCheck() override;

    static void setEnvironment(VLFirmwareCheckEnvironment environment);
    // The check of a connection, made on first use; kept while the connection lives.
    static std::shared_ptr<VLFirmwareVersionCheck> forConnection(
        const std::shared_ptr<VLSensorConnection>& connection);
    // Makes the connection's check the firmware delegate of its device's firmware service
    // (unless the service already has one). None when the device has no firmware service.
    static std::shared_ptr<VLFirmwareVersionCheck> attachToConnection(
        const std::shared_ptr<VLSensorConnection>& connection);
    static std::optional<std::string> getDeviceDirectoryNameFromDeviceName(
        const std::optional<std::string>& deviceName);

    // VLVBFirmwareDelegate: the check, and the events passed on to the listener.
    void checkAvailableFirmwareVersionWithUpdateInfo(const VLVBFirmwareUpdateInfo& info) override;
    void firmwareUpdatePacketSent(int32_t bytesSent) override;
    void firmwareUpdateTransferFinished(bool success) override;
    void firmwareUpdateTransferStarted(int32_t totalSize) override;
    void firmwareBootloaderVersionResponse(const std::optional<Bytes>& version,
                                           bool success) override;
    void firmwareUpdateDidReceiveDisableJtagResponse(bool success) override;
    void firmwareUpdateDidReceiveEnableJtagResponse(bool success, uint32_t before,
                                                    uint32_t after) override;
    void firmwareSelfTestCommandResponseWasReceivedWithSuccess(
        bool success, const std::optional<Bytes>& data) override;
    void firmwareSelfTestInfoWasReceived(const Bytes& info) override;
    void firmwareUpdateDidReceiveStartNordicDFUResponse(bool success) override;
    void firmwareUpdateDidReceiveReadFirmwareVersionResponseWithVersionInfo(
        const std::optional<VLVorlaDeviceFirmwareVersionInfo>& info) override;

    // The steps, public for the tests.
    // Queues the server query unless one is under way; with the list of an earlier successful
    // query it decides again from that list without asking. A failed query leaves nothing that
    // stops the next check from asking again.
    void getFirmwareAvailableVersionFromServerForDevice(const VLVBFirmwareUpdateInfo& info);
    void parseVersionJSONData(const std::string& data);
    void determineFirmwareAvailableVersion();
    void determineFirmwareCurrentVersion(const std::optional<std::string>& version);
    void didGetFirmwareAvailableVersionFromServer(const VLVBFirmwareVersionDescriptor& descriptor,
                                                  const std::optional<std::string>& deviceName,
                                                  const std::optional<std::string>& currentVersion);

    // The connection's firmware listener (its vbFirmwareDelegate), not owned.
    void setListener(std::weak_ptr<VLVBFirmwareDelegate> listener);

    int32_t firmwareCheckStatus() const;
    std::optional<VLError> firmwareCheckError() const;
    // The address asked when the check failed without an error of its own ("ServerPath").
    std::optional<std::string> firmwareCheckErrorServerPath() const;
    std::vector<VLVBFirmwareVersionDescriptor> availableFirmwareVersions() const;
    std::optional<std::string> availableFirmwareVersionString() const;
    std::optional<VLVBFirmwareVersionDescriptor> availableFirmwareVersionDescriptor() const;
    std::optional<std::string> currentFirmwareVersionString() const;
    std::optional<VLVBFirmwareVersionDescriptor> currentFirmwareVersionDescriptor() const;
    bool internalDisableFirmwareUpdateChecking() const;
    void setInternalDisableFirmwareUpdateChecking(bool disable);
    bool retrievingVersionFile() const;

  private:
    // What the result step decides for a device version: update or no update, required, and
    // the utility address.
    struct Verdict {
        int32_t status;
        bool required;
        std::string url;
    };
    void runQuery(VLVBFirmwareUpdateInfo info, std::string url);
    Verdict decideAvailableVersion(const VLVBFirmwareVersionDescriptor& descriptor,
                                   const std::optional<std::string>& currentVersion);
    // Acts on an update: a device below its minimum is disconnected with error 129, and the
    // environment is told.
    void announce(const Verdict& verdict);
    // A usable answer of an earlier query is known (mutex_ held).
    bool hasKnownVersionsLocked() const;
    void shareOutcomeWithTheDevicesOtherConnections();
    void copyResultsFrom(const VLFirmwareVersionCheck& other);
    std::shared_ptr<VLVBFirmwareDelegate> listener() const;
    void toListener(std::function<void(VLVBFirmwareDelegate&)> call);

    std::weak_ptr<VLSensorConnection> connection_;
    std::shared_ptr<platform::DispatchQueue> queue_;
    mutable std::mutex mutex_;
    std::weak_ptr<VLVBFirmwareDelegate> listener_;
    std::optional<VLError> firmwareCheckError_;
    std::optional<std::string> firmwareCheckErrorServerPath_;
    std::vector<VLVBFirmwareVersionDescriptor> availableFirmwareVersions_;
    std::optional<std::string> availableFirmwareVersionString_;
    std::optional<VLVBFirmwareVersionDescriptor> availableFirmwareVersionDescriptor_;
    std::optional<std::string> currentFirmwareVersionString_;
    std::optional<VLVBFirmwareVersionDescriptor> currentFirmwareVersionDescriptor_;
    bool internalDisableFirmwareUpdateChecking_ = false;
    bool retrievingVersionFile_ = false;
    // The update info of the check asked last, and how many were asked: a query under way
    // decides its outcome with the latest.
    std::optional<VLVBFirmwareUpdateInfo> latestInfo_;
    uint64_t infoGeneration_ = 0;
    int32_t firmwareCheckStatus_ = VLFirmwareCheckStatusNone;
};
