#pragma once
// Base of the client-side ANT-FS devices: beacon configuration, the application's events, and
// the FIT settings file the library writes from the user's data.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VLConnector/ant/antfs/VLAntFSClientChannel.h"
#include "VLConnector/ant/antfs/VLAntFSDevice.h"

class VLAntFSClientBase;

class VLAntFSClientDelegate : public VLAntFSDeviceDelegate {
  public:
    virtual void antFSClientConnectedDevice(VLAntFSClientBase&, bool) {}
    virtual void antFSClientEncounteredError(VLAntFSClientBase&, int32_t) {}
    virtual void antFSClientReceivedResponse(VLAntFSClientBase&, VLAntFSResponse) {}
};

struct VLAntFSUserSettings {
    std::string name;
    float weight = 0;  // kilograms
    float height = 0;  // metres
    uint8_t age = 0;
    int32_t gender = 0;
    int8_t hrmEnabled = 0;
    uint16_t hrmAntId = 0;
};

class VLAntFSClientBase : public VLAntFSDevice, public VLAntFSClientChannelDelegate {
  public:
    static constexpr const char* kSettingsFileName = "Settings.fit";

    VLAntFSClientBase();
    ~VLAntFSClientBase() override;
    int32_t linkMode() const override { return 1; }

    bool startAntFSClient();
    bool openBeacon();
    bool closeBeacon();
    bool addFITFile(const std::string& path);
    bool specifySettings(const VLAntFSUserSettings& settings);
    virtual bool configureClient(ANTFS_CLIENT_PARAMS& params);
    virtual uint16_t getBeaconPeriod() const { return 8192; }
    std::shared_ptr<VLAntFSClientChannel> clientChannel() const;
    VLAntFSClientDelegate* clientDelegate() const;
    const ANTFS_CLIENT_PARAMS& clientParams() const { return stParams_; }

    void setAntFSChannel(std::shared_ptr<VLAntFSChannel> channel) override;
    void antFSReceivedResponse(VLAntFSClientChannel& link, VLAntFSResponse response) override;

    // The 86 bytes of "Settings.fit".
    static std::vector<uint8_t> settingsFileBytes(const VLAntFSUserSettings& settings);
    static std::string settingsFilePath();

  protected:
    void fillClientParams() { configureClient(stParams_); }
    // The link for a request of this device (none once given back, or without one).
    std::shared_ptr<VLAntFSClientChannel> requestLink() const {
        return linkForRequest<VLAntFSClientChannel>(nullptr);
    }
    void delegateReceivedResponse(int32_t response);
    void delegateConnectedDevice(bool connected);
    void delegateEncounteredError(int32_t error);

    ANTFS_CLIENT_PARAMS stParams_;
    uint32_t ulClientSerial_ = 0;
    uint16_t usBeaconPeriod_ = 0;
};

// The fitness-equipment watch kind: a client that offers its files to a paired watch.
class VLAntFSClientFEWatch : public VLAntFSClientBase {
  public:
    VLAntFSClientFEWatch();
    bool configureClient(ANTFS_CLIENT_PARAMS& params) override;
    uint16_t getBeaconPeriod() const override { return 8192; }
    uint16_t deviceNumber() const { return static_cast<uint16_t>(ulClientSerial_); }
    void antFSReceivedResponse(VLAntFSClientChannel& link, VLAntFSResponse response) override;
};
