#pragma once
// The ANT-FS client link: one client engine on ANT channel 0 that beacons and answers a host's
// download requests from the FIT files in the folder "antfs_client_data" of the temporary
// folder, with a directory it generates (file index 0).

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VLConnector/ant/antfs/VLAntFSChannel.h"
#include "VLConnector/ant/antfs/VLAntFSDirectory.h"
#include "VLConnector/ant/antfs/VLAntFSTypes.h"
#include "ant_lib/antfs/ANTFSTypes.h"
#include "fit/FitRecords.h"

class ANTFSClientChannel;
class VLAntFSClientChannel;

class VLAntFSClientChannelDelegate {
  public:
    virtual ~VLAntFSClientChannelDelegate() = default;
    virtual void antFSReceivedResponse(VLAntFSClientChannel& link, VLAntFSResponse response) = 0;
};

class VLAntFSClientChannel : public VLAntFSChannel {
  public:
    static constexpr const char* kFolderName = "antfs_client_data";

    static std::shared_ptr<VLAntFSClientChannel> initWithDelegate(VLAntChannelDelegate* delegate,
                                                                  uint8_t channelNumber);
    ~VLAntFSClientChannel() override;

    bool startAntFS();
    bool openBeacon(uint16_t channelPeriod, const ANTFS_CLIENT_PARAMS& params);
    bool closeBeacon();
    void setBeaconTimeout(uint8_t seconds);
    void setTxPower(uint8_t linkPower, uint8_t beaconPower);
    bool addFITFile(const std::string& path);
    bool configureFitDirectory();
    // Index 0: the directory of the files in the folder now. Index i: the file the last
    // directory gave index i (what a directory would give it now, before the first one), so a
    // file added meanwhile moves no index a host was given.
    std::optional<std::vector<uint8_t>> fitFileDataForIndex(uint16_t index);
    bool fitEntry(VLAntFSDirectory::Entry& entry, const std::string& path);
    std::optional<FitFileIdMesg> fitFileIdForFile(const std::string& path);
    void close() override;
    // Its device was given back: from now on the beacon is closed (once the engine takes the
    // close, asked again while it is busy) and no file is offered; the link itself is closed
    // later, on a worker.
    void askNothingMore() override;

    static VLAntFSResponse antFSResponseFromClientResponse(int32_t code) {
        return VLAntFSResponseFromClientResponse(code);
    }
    VLAntFSClientChannelDelegate* antFSDelegate() const { return antFSDelegate_; }
    // Once it returns, the owner it replaced is told nothing more (news under way on another
    // thread is waited for).
    void setAntFSDelegate(VLAntFSClientChannelDelegate* d) {
        DSIDeliveryGate::Change change(ownerGate_);
        antFSDelegate_ = d;
    }
    const std::string& fitDirectory() const { return fitDirectory_; }

  protected:
    void postConnectionLost() override;

  private:
    VLAntFSClientChannel(VLAntChannelDelegate* delegate, uint8_t channelNumber);
    void startDownload();
    void delegateResponse(int32_t code);
    // Posts to the owner on the main thread, in order.
    void post(VLAntFSResponse response);
    // The folder's files in a stable order (by name).
    std::vector<std::string> listing() const;
    // The files by index (listed file n is index n + 1): those of the last directory.
    std::vector<std::string> indexedFiles() const;

    std::atomic<VLAntFSClientChannelDelegate*> antFSDelegate_{nullptr};
    std::unique_ptr<ANTFSClientChannel> pclANTFSClient_;
    std::vector<uint8_t> downloadData_;
    std::atomic<bool> offering_{true};
    std::string fitDirectory_;
    // The listing the last directory was built from; the response thread builds it, tests ask
    // from theirs.
    mutable std::mutex directoryMutex_;
    std::optional<std::vector<std::string>> directoryListing_;
};
