#pragma once
// The ANT-FS host link: one host engine on ANT channel 0. Finds a client, authenticates, reads
// its directory and files (each download stored as "download.fit" in the temporary folder),
// writes its clock, and reports to its delegate on the main thread in posting order.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "VLConnector/ant/antfs/VLAntFSChannel.h"
#include "VLConnector/ant/antfs/VLAntFSDirectory.h"
#include "VLConnector/ant/antfs/VLAntFSTypes.h"

class ANTFSHostChannel;
class VLAntFSHostChannel;

class VLAntFSHostChannelDelegate {
  public:
    virtual ~VLAntFSHostChannelDelegate() = default;
    virtual void antFSDownloadFinished(VLAntFSHostChannel& link, bool success,
                                       const std::optional<std::string>& filePath) = 0;
    virtual void antFSDownloadProgress(VLAntFSHostChannel& link, uint32_t bytes) = 0;
    virtual void antFSReceivedResponse(VLAntFSHostChannel& link, VLAntFSResponse response) = 0;
    virtual void antFSReceivedDirectoryInfo(VLAntFSHostChannel& link,
                                            const std::shared_ptr<VLAntFSDirectory>& directory) = 0;
    virtual void antFSUpdatePasskey(VLAntFSHostChannel& link, const uint8_t* passkey,
                                    uint8_t length) = 0;
};

class VLAntFSHostChannel : public VLAntFSChannel {
  public:
    static constexpr const char* kDownloadFileName = "download.fit";
    static constexpr uint32_t kAuthTimeoutMs = 9999;
    static constexpr uint16_t kCommandFileIndex = 0xFFFE;

    static std::shared_ptr<VLAntFSHostChannel> initWithDelegate(VLAntChannelDelegate* delegate,
                                                                uint8_t channelNumber);
    ~VLAntFSHostChannel() override;

    bool startAntFS();
    void setDevicePasskey(const uint8_t* passkey, uint8_t length);
    bool connectToDevice(const VLAntFSDeviceParams& params);
    bool getClientParams(VLAntFSClientParams& params);
    void initAuthentication();
    void initPairing();
    bool initDirectory();
    bool requestFile(uint16_t index, uint32_t fileSize);
    bool requestSettingsFile(uint16_t index, uint32_t fileSize);
    bool eraseFile(uint16_t index);
    bool setDate();
    bool disconnect();
    void enableKeepAlive(bool enable);
    void close() override;

    static VLAntFSResponse antFSResponseFromHostResponse(int32_t hostCode) {
        return VLAntFSResponseFromHostResponse(hostCode);
    }
    VLAntFSHostChannelDelegate* antFSDelegate() const { return antFSDelegate_; }
    void setAntFSDelegate(VLAntFSHostChannelDelegate* delegate) { antFSDelegate_ = delegate; }

    std::shared_ptr<VLAntFSDirectory> directoryInfo() const;
    std::optional<std::string> fitFilePath() const;
    uint8_t commandSequence() const { return ucCommandSequence_; }
    // The path every download is written to.
    static std::string downloadPath();

    // Engine callback (its own thread).
    void downloadProgress(uint32_t bytes);

  protected:
    void postConnectionLost() override;

  private:
    VLAntFSHostChannel(VLAntChannelDelegate* delegate, uint8_t channelNumber);
    void handleResponse(int32_t hostCode);
    bool downloadData(bool notify);
    void getDirectory();
    void getSettingsFile();
    // Posts to the main queue, without waiting, in order.
    void post(std::function<void(VLAntFSHostChannel&, VLAntFSHostChannelDelegate&)> call);
    void delegateResponse(int32_t hostCode);

    mutable std::mutex dataMutex_;  // fitFilePath_, directoryInfo_
    std::optional<std::string> fitFilePath_;
    bool bDownloadSuccess_ = false;
    std::shared_ptr<VLAntFSDirectory> directoryInfo_;
    std::atomic<bool> bDirectoryDownload_{false}, bSettingsDownload_{false};
    std::atomic<VLAntFSHostChannelDelegate*> antFSDelegate_{nullptr};
    std::unique_ptr<ANTFSHostChannel> pclANTFSHost_;
    VLAntFSDeviceParams deviceParams_;
    std::array<uint8_t, 255> aucFriendlyName_{};
    uint8_t ucFriendlyNameLength_ = 255;
    std::array<uint8_t, 255> aucDevicePassword_{};
    uint8_t ucDevicePasswordLength_ = 8;
    std::array<uint8_t, 24> aucBuffer_{};
    uint8_t ucCommandSequence_ = 0;
    bool started_ = false;
};
