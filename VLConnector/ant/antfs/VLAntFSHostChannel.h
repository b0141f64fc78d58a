#pragma once
// The ANT-FS host link: one host engine on ANT channel 0. Finds a client, authenticates, reads
// its directory and files (each file download stored as "download.fit" in the temporary folder;
// the directory and the FIT settings file it reads for its owner are kept in memory),
// writes its clock, and reports to its delegate on the main thread in posting order.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

    // Every request below is taken only while no earlier one of them runs (from the moment the
    // engine took it until its end has been handled here): what the running request is stays
    // with it until it ends, and a request that is refused changes nothing in the link. A
    // boolean result says whether the request was taken.
    bool startAntFS();
    // Undoes a start while no request of the link runs (a search refused after the start): the
    // engine is detached and the threads stop, and the link, still lent, may be started again.
    // Whether it was stopped; NO, changing nothing, while a request runs or when not started.
    bool stopAntFS();
    // The passkey kept for the client: sent by initAuthentication, replaced by the one a pairing
    // brings once the pairing passes.
    void setDevicePasskey(const uint8_t* passkey, uint8_t length);
    bool connectToDevice(const VLAntFSDeviceParams& params);
    // The search, with the passkey to keep for the client from now on; kept only when the search
    // is taken (a refused one changes nothing).
    bool connectToDevice(const VLAntFSDeviceParams& params, const std::vector<uint8_t>& passkey);
    bool getClientParams(VLAntFSClientParams& params);
    bool initAuthentication();
    bool initPairing();
    // Whether the device is still linked with nothing under way after its authentication ended
    // without a session (its passkey rejected, or not answered): it went back to beaconing.
    bool isLinkedWithoutSession() const;
    // A connect to such a device: the link it left is let go and the device searched for afresh,
    // as a fresh connect does (its end is the search's; the let-go is nobody's news). False when
    // the device is not (or no longer) linked without a session.
    bool connectAgain(const VLAntFSDeviceParams& params, const std::vector<uint8_t>& passkey);
    bool initDirectory();
    bool requestFile(uint16_t index, uint32_t fileSize);
    bool requestSettingsFile(uint16_t index, uint32_t fileSize);
    bool eraseFile(uint16_t index);
    // Erases file `index` only when all of it was received: this link downloaded it whole in
    // the session that runs, and the device still lists it at the size received. The directory
    // is read first, as the check; the erase then runs as eraseFile's. The end is told as an
    // erase response: the erase's own; VL_ANTFS_RESPONSE_ERASE_FAIL when the check could not be
    // read or the erase was not taken; VL_ANTFS_RESPONSE_ERASE_REJECT when the device holds more
    // (or other) than was received, followed by that listing as a directory read
    // (VL_ANTFS_RESPONSE_DOWNLOAD_PASS, then the directory). Taken only while no request runs,
    // for a file received whole.
    bool eraseReceivedFile(uint16_t index);
    bool setDate();
    bool disconnect();
    void enableKeepAlive(bool enable);
    // Every request is refused from now on, and the steps the link takes by itself are not
    // taken: an erase check that passes erases nothing (its erase ends as
    // VL_ANTFS_RESPONSE_ERASE_FAIL), a let-go device is not searched for again.
    void askNothingMore() override;

    static VLAntFSResponse antFSResponseFromHostResponse(int32_t hostCode) {
        return VLAntFSResponseFromHostResponse(hostCode);
    }
    VLAntFSHostChannelDelegate* antFSDelegate() const { return antFSDelegate_; }
    // Once it returns, the owner it replaced is told nothing more (news under way on another
    // thread is waited for).
    void setAntFSDelegate(VLAntFSHostChannelDelegate* delegate) {
        DSIDeliveryGate::Change change(ownerGate_);
        antFSDelegate_ = delegate;
    }

    std::shared_ptr<VLAntFSDirectory> directoryInfo() const;
    std::optional<std::string> fitFilePath() const;
    uint8_t commandSequence() const;
    // The path every file download is written to (one file for the process). As a download's
    // news is told the file holds that download's bytes, whatever was downloaded since.
    static std::string downloadPath();

    // Engine callback (its own thread).
    void downloadProgress(uint32_t bytes);

  protected:
    void postConnectionLost() override;

  private:
    // The request the engine took last, until its end has been handled on the response thread.
    enum class Request {
        None,
        Search,
        Authentication,
        Pairing,
        Directory,
        File,
        SettingsFile,
        Clock,
        Erase,
        EraseCheck,  // the directory read before an erase of a received file
        Relink       // the link a device left let go, to search for it afresh
    };

    VLAntFSHostChannel(VLAntChannelDelegate* delegate, uint8_t channelNumber);
    void handleResponse(int32_t hostCode);
    Request runningRequest() const;
    // With the request lock held: nothing runs, and the device was not given back.
    bool takesRequests() const { return !askNothingMore_ && running_ == Request::None; }
    // Whether host code h ends a running request of the kind.
    static bool codeEnds(Request running, int32_t hostCode);
    // The running request has ended: the next one may be taken (and a file download's progress
    // callback goes). Called once the end's data is fetched, before the end is told. Returns
    // the request that ended.
    Request endRequest();
    Request endRequestLocked();  // the same, with the request lock held
    // The search of both connectToDevice, keeping `passkey` (when given) once it is taken.
    bool search(const VLAntFSDeviceParams& params, const std::vector<uint8_t>* passkey);
    // The check of eraseReceivedFile was read: erases the file, or refuses to.
    void checkAndErase();

    // A settings file request ended without its file: the directory goes on without settings.
    void settingsEndedUnread();
    // The passkey the client knows after an authentication passed: the one sent, or the one a
    // pairing brought (kept from now on).
    std::vector<uint8_t> takeAuthenticatedPasskey();
    // The data of the download that passed, or none when the engine cannot give it.
    std::optional<std::vector<uint8_t>> transferData();
    // A file download passed: stores it as the download file and tells the owner.
    void downloadData();
    void getDirectory();
    void getSettingsFile();
    // Posts to the main queue, without waiting, in order.
    void post(std::function<void(VLAntFSHostChannel&, VLAntFSHostChannelDelegate&)> call);
    void delegateResponse(int32_t hostCode);
    void delegateDirectoryInfo(std::shared_ptr<VLAntFSDirectory> directory);

    mutable std::mutex dataMutex_;  // fitFilePath_, directoryInfo_
    std::optional<std::string> fitFilePath_;
    bool bDownloadSuccess_ = false;
    std::shared_ptr<VLAntFSDirectory> directoryInfo_;
    std::atomic<VLAntFSHostChannelDelegate*> antFSDelegate_{nullptr};
    std::unique_ptr<ANTFSHostChannel> pclANTFSHost_;
    // A start's engine says it is initialised once it is idle: that news belongs to the start,
    // and ends no request taken after it (the search a connect asks as soon as the start
    // returns). Raised by a start, let down as its news is taken.
    std::atomic<bool> startInitPending_{false};
    VLAntFSDeviceParams deviceParams_;
    std::array<uint8_t, 255> aucFriendlyName_{};
    uint8_t ucFriendlyNameLength_ = 255;

    // Held while a request is decided and handed to the engine, and while its end is taken:
    // the fields below. Taken before the engine's own lock, never under it.
    mutable std::mutex requestMutex_;
    Request running_ = Request::None;
    bool askNothingMore_ = false;  // the device was given back
    std::array<uint8_t, 255> aucDevicePassword_{};
    uint8_t ucDevicePasswordLength_ = 8;
    std::vector<uint8_t> passkeySent_;  // by the running passkey authentication
    // Where the engine writes the passkey a running pairing brings (its own until the end).
    std::array<uint8_t, 255> pairingPasskey_{};
    uint8_t pairingPasskeyLength_ = 0;
    std::array<uint8_t, 24> aucBuffer_{};  // read by the engine while the clock upload runs
    uint8_t ucCommandSequence_ = 0;
    uint16_t fileIndex_ = 0;   // of the running file download
    uint16_t eraseIndex_ = 0;  // of the running erase or erase check
    // The files this link received whole in its session with the device, by index, with the
    // size received and the date the device listed for the file when it was received (none when
    // no directory read named it); a file is let go of once a download of it fails or its erase
    // passes, and all of them once the session ends or a new search begins. An erase takes only
    // a file that the device still lists with both: one it changed in place since (a full
    // memory writing its newest measurement over its oldest) keeps its size, not its date.
    struct Received {
        uint32_t size = 0;
        std::optional<uint32_t> listedDate;
    };
    std::map<uint16_t, Received> received_;
    // The search a Relink runs once the link is let go.
    VLAntFSDeviceParams relinkParams_{};
    std::vector<uint8_t> relinkPasskey_;
};
