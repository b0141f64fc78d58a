#pragma once
// Channel 0 of the radio in continuous scan mode with extended messages, so that every ANT
// device in range is seen with its channel ID; and the record of one device seen.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VLConnector/ant/radio/link/VLAntMessageBuffer.h"
#include "VLConnector/core/VLSensorTypes.h"
#include "platform/runtime/Timer.h"

class VLANTLib;
class VLAntChannelDelegate;
class VLAntScanChannel;

class VLAntDeviceInfo {
  public:
    VLAntDeviceInfo(VLSensorType sensorType, uint8_t deviceType, uint16_t deviceId,
                    uint8_t transmissionType);

    // Same sensor type and device number (both non-zero on this side); device and transmission
    // types are not compared.
    bool isEqual(const VLAntDeviceInfo& other) const;
    // A repeat of the same device: equal, or (a device of no known sensor type, which never
    // equals a record) with the same whole channel ID.
    bool isSameDevice(const VLAntDeviceInfo& other) const;
    size_t hash() const;
    // The records of a sensor type; all for 0.
    static std::vector<std::shared_ptr<VLAntDeviceInfo>> filterDevices(
        const std::vector<std::shared_ptr<VLAntDeviceInfo>>& devices, VLSensorType type);

    VLSensorType sensorType() const { return sensorType_; }
    uint16_t usDeviceId() const { return usDeviceId_; }
    uint8_t ucTransmissionType() const { return ucTransmissionType_; }
    uint8_t ucDeviceType() const { return ucDeviceType_; }
    const std::string& deviceIdString() const { return deviceIdString_; }

  private:
    VLSensorType sensorType_;
    uint16_t usDeviceId_;
    uint8_t ucTransmissionType_;
    uint8_t ucDeviceType_;
    std::string deviceIdString_;
};

class VLAntScanChannelDelegate {
  public:
    virtual ~VLAntScanChannelDelegate() = default;
    // Every flagged extended message, repeats included; on the receive thread.
    virtual void antScanChannelDidDiscoverDevice(VLAntScanChannel& channel,
                                                 const VLAntDeviceInfo& device) = 0;
};

class VLAntScanChannel : public std::enable_shared_from_this<VLAntScanChannel> {
  public:
    // The channel delegate is not owned; the scan's owner is held weakly: one that is gone is
    // told nothing.
    explicit VLAntScanChannel(VLAntChannelDelegate* delegate);
    ~VLAntScanChannel();

    bool beginSearchForDevices(uint16_t seconds);
    std::vector<std::shared_ptr<VLAntDeviceInfo>> cancelSearch();
    void closeChannel();
    void endCloseMode();
    void startSearchTimer(uint16_t seconds);
    void stopSearchTimer();
    void handleSearchTimeout();
    bool processResponse(const VLAntMessageBuffer* buffer);
    bool processEvent(uint8_t eventCode, const VLAntMessageBuffer* buffer);
    bool processMessage(const VLAntMessageBuffer& buffer);

    VLAntChannelDelegate* delegate() const { return delegate_; }
    void setDelegate(VLAntChannelDelegate* d) { delegate_ = d; }
    std::shared_ptr<VLAntScanChannelDelegate> scanChannelDelegate() const;
    void setScanChannelDelegate(std::weak_ptr<VLAntScanChannelDelegate> d);
    std::shared_ptr<VLANTLib> antLib() const { return antLib_; }
    void setAntLib(std::shared_ptr<VLANTLib> lib) { antLib_ = std::move(lib); }
    uint8_t channelNumber() const { return 0; }
    uint8_t networkNumber() const { return 1; }
    bool bClosingChannel() const { return bClosingChannel_; }
    std::vector<std::shared_ptr<VLAntDeviceInfo>> discoveredDevices() const;

  private:
    VLAntChannelDelegate* delegate_;
    mutable std::mutex scanChannelDelegateMutex_;  // set on one thread, told on the receive one
    std::weak_ptr<VLAntScanChannelDelegate> scanChannelDelegate_;
    std::shared_ptr<VLANTLib> antLib_;
    std::shared_ptr<platform::Timer> searchTimer_;
    bool bHandleTimeout_ = false;
    mutable std::mutex devicesMutex_;
    std::vector<std::shared_ptr<VLAntDeviceInfo>> discoveredDevices_;
    bool bClosingChannel_ = false;
};
