#pragma once
// Base of the host-side ANT-FS device kinds: connects with a passkey, authenticates by itself
// once the link connects (pairing when the client offers it), and forwards every link event to
// the application's delegate on the main thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VLConnector/ant/antfs/VLAntFSDevice.h"
#include "VLConnector/ant/antfs/VLAntFSHostChannel.h"
#include "fit/VLFitParser.h"

class VLAntFileManager;

class VLAntFileManagerDelegate : public VLAntFSDeviceDelegate {
  public:
    virtual void antFileManagerReceivedResponse(VLAntFileManager&, VLAntFSResponse) {}
    virtual void antFileManagerReceivedDirectoryInfo(VLAntFileManager&,
                                                     const std::shared_ptr<VLAntFSDirectory>&) {}
    virtual void antFileManagerDownloadProgress(VLAntFileManager&, uint32_t) {}
    virtual void antFileManagerDownloadFinished(VLAntFileManager& manager, bool success,
                                                const std::optional<std::string>& filePath) = 0;
    virtual void antFileManagerUpdatePasskey(VLAntFileManager& manager, const uint8_t* passkey,
                                             uint8_t length) = 0;
    // Parse progress is produced only for a delegate that wants it.
    virtual bool implementsParseFITProgress() const { return false; }
    virtual void antFileManagerParseFITProgress(VLAntFileManager&, float) {}
};

class VLAntFileManager : public VLAntFSDevice,
                         public VLAntFSHostChannelDelegate,
                         public VLFitParserDelegate {
  public:
    VLAntFileManager();
    ~VLAntFileManager() override;

    // Starts the link (unless an earlier connect started it: a device that refused a connect, or
    // that the link lost or was disconnected from, is searched for again on it) and searches
    // with this kind's record; the passkey is kept for the device once the search is taken. NO,
    // with its reason in `error`, when the device was given back, its link cannot start, or the
    // link is searching or linked already (a device that refused the passkey stays linked until
    // it is disconnected).
    bool connectToDevice(const uint8_t* passkey, uint8_t length, VLError* error = nullptr);
    bool setDevicePasskey(const uint8_t* passkey, uint8_t length);
    bool requestDirectoryInfo();
    bool requestFile(uint16_t index, uint32_t fileSize);
    bool setDeviceTime();
    bool disconnectDevice();
    std::vector<std::shared_ptr<VLFitMessageObject>> getFitRecordsFromFile(
        const std::optional<std::string>& path, const std::atomic<bool>* cancel);
    uint32_t clientSerialNumber() const { return stClientParams_.ulClientSerialNumber; }
    VLAntFileManagerDelegate* afmDelegate() const;
    std::shared_ptr<VLAntFSHostChannel> hostChannel() const;
    const VLAntFSDeviceParams& deviceParams() const { return deviceParams_; }
    const VLAntFSClientParams& clientParams() const { return stClientParams_; }
    const std::optional<std::string>& fitFilePath() const { return fitFilePath_; }

    // Fills the search record of this kind; the base leaves it zero and answers false.
    virtual bool setDeviceParams(VLAntFSDeviceParams& params);
    void setAntFSChannel(std::shared_ptr<VLAntFSChannel> channel) override;

    // VLAntFSHostChannelDelegate.
    void antFSDownloadFinished(VLAntFSHostChannel& link, bool success,
                               const std::optional<std::string>& filePath) override;
    void antFSDownloadProgress(VLAntFSHostChannel& link, uint32_t bytes) override;
    void antFSReceivedResponse(VLAntFSHostChannel& link, VLAntFSResponse response) override;
    void antFSReceivedDirectoryInfo(VLAntFSHostChannel& link,
                                    const std::shared_ptr<VLAntFSDirectory>& directory) override;
    void antFSUpdatePasskey(VLAntFSHostChannel& link, const uint8_t* passkey,
                            uint8_t length) override;

    // VLFitParserDelegate (the parsing thread).
    void fitParserProgress(float progress) override;

  protected:
    // Fills the search record through the most derived setDeviceParams; called by each
    // concrete class's constructor (virtual calls do not reach it from the base constructor).
    void fillDeviceParams() { setDeviceParams(deviceParams_); }
    // A connect was taken by the link (its search runs).
    virtual void connectTaken(VLAntFSHostChannel&) {}
    // The link for a request of this device (none once given back, or without one).
    std::shared_ptr<VLAntFSHostChannel> requestLink(VLError* error = nullptr) const {
        return linkForRequest<VLAntFSHostChannel>(error);
    }
    // Tells the application's delegate, when it is a file manager's.
    template <class Tell>
    void tellManagerDelegate(Tell&& tell) {
        tellDelegate<VLAntFileManagerDelegate>(std::forward<Tell>(tell));
    }
    // What the device's clock lags UTC by, as its settings file (read with the directory)
    // gives it; none before that file is read or when it gives none. Times of the device's
    // files on its own clock are moved to UTC by it.
    std::optional<uint32_t> deviceClockOffset() const;
    // The base behaviour on a response: authenticate on connect, then tell the application.
    void handleResponse(VLAntFSResponse response);
    void forwardResponse(VLAntFSResponse response);
    void forwardDirectory(const std::shared_ptr<VLAntFSDirectory>& directory);

    std::optional<std::string> fitFilePath_;
    VLAntFSDeviceParams deviceParams_;
    VLAntFSClientParams stClientParams_;
};
