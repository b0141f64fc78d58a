#include "VLConnector/ant/antfs/VLAntFSHostChannel.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include "ant_lib/antfs/ANTFSHostChannel.h"
#include "fit/VLFitFileReader.h"
#include "fit/VLFitParser.h"
#include "platform/runtime/DispatchQueue.h"

namespace {
constexpr uint32_t kForwardedCodes = 0x1FFFF6F4;
constexpr int32_t kRequestSessionFail = 3, kAuthPass = 8, kDownloadPass = 11, kDownloadFail = 16,
                  kErasePass = 23, kEraseFail = 24;

void DownloadProgress(uint32_t bytes, void* user) {
    static_cast<VLAntFSHostChannel*>(user)->downloadProgress(bytes);
}
}  // namespace

VLAntFSHostChannel::VLAntFSHostChannel(VLAntChannelDelegate* delegate, uint8_t channelNumber)
    : VLAntFSChannel(delegate, channelNumber),
      pclANTFSHost_(std::make_unique<ANTFSHostChannel>()) {}

std::shared_ptr<VLAntFSHostChannel> VLAntFSHostChannel::initWithDelegate(
    VLAntChannelDelegate* delegate, uint8_t channelNumber) {
    return std::shared_ptr<VLAntFSHostChannel>(new VLAntFSHostChannel(delegate, channelNumber));
}

VLAntFSHostChannel::~VLAntFSHostChannel() {
    VLAntFSChannel::close();
}

std::string VLAntFSHostChannel::downloadPath() {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (ec)
        dir = "/tmp";
    return (dir / kDownloadFileName).string();
}

std::shared_ptr<VLAntFSDirectory> VLAntFSHostChannel::directoryInfo() const {
    std::lock_guard<std::mutex> lock(dataMutex_);
    return directoryInfo_;
}

std::optional<std::string> VLAntFSHostChannel::fitFilePath() const {
    std::lock_guard<std::mutex> lock(dataMutex_);
    return fitFilePath_;
}

bool VLAntFSHostChannel::startAntFS() {
    startInitPending_ = true;
    return startEngine(
        pclANTFSHost_.get(),
        [this] {
            const auto code = pclANTFSHost_->WaitForResponse(kResponseWaitMs);
            if (code == ANTFS_HOST_RESPONSE_NONE && pclANTFSHost_->IsClosed())
                return false;
            if (code == ANTFS_HOST_RESPONSE_INIT_PASS && startInitPending_.exchange(false))
                return true;  // the start's own: nothing ran before it
            handleResponse(static_cast<int32_t>(code));
            return true;
        },
        [this] {
            return !startInitPending_ && pclANTFSHost_->GetStatus() == ANTFS_HOST_STATE_IDLE;
        });
}

bool VLAntFSHostChannel::stopAntFS() {
    return stopEngine([this] {
        // Detached under the request lock: no request is taken between the look and the detach
        // (the engine refuses every one once detached). A link with a device (a search that
        // found one and whose authentication its owner has yet to ask) is a session under way.
        std::lock_guard<std::mutex> lock(requestMutex_);
        if (running_ != Request::None || pclANTFSHost_->GetStatus() > ANTFS_HOST_STATE_IDLE)
            return false;
        detachEngine();
        return true;
    });
}

void VLAntFSHostChannel::post(
    std::function<void(VLAntFSHostChannel&, VLAntFSHostChannelDelegate&)> call) {
    std::weak_ptr<VLAntChannel> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak, call = std::move(call)] {
        auto self = std::static_pointer_cast<VLAntFSHostChannel>(weak.lock());
        if (!self)
            return;
        DSIDeliveryGate::Delivery delivery(self->ownerGate_);
        if (auto* d = self->antFSDelegate())
            call(*self, *d);
    });
}

void VLAntFSHostChannel::delegateResponse(int32_t hostCode) {
    post([hostCode](VLAntFSHostChannel& link, VLAntFSHostChannelDelegate& d) {
        d.antFSReceivedResponse(link, antFSResponseFromHostResponse(hostCode));
    });
}

void VLAntFSHostChannel::delegateDirectoryInfo(std::shared_ptr<VLAntFSDirectory> directory) {
    post([directory = std::move(directory)](VLAntFSHostChannel& link,
                                            VLAntFSHostChannelDelegate& d) {
        d.antFSReceivedDirectoryInfo(link, directory);
    });
}

bool VLAntFSHostChannel::codeEnds(Request running, int32_t h) {
    // The ends of the session (initialised again, serial failure, disconnected, lost,
    // cancelled) end whatever ran; otherwise a request ends with its own outcomes.
    if (h == 1 || h == 2 || h == 5 || h == 6 || h == 28)
        return true;
    switch (running) {
        case Request::Search:
            return h == 3 || h == 4;
        case Request::Authentication:
        case Request::Pairing:
            return h >= 7 && h <= 10;
        case Request::Directory:
        case Request::File:
        case Request::SettingsFile:
        case Request::EraseCheck:
            return h >= 11 && h <= 16;
        case Request::Clock:
            return h >= 17 && h <= 22;
        case Request::Erase:
            return h == 23 || h == 24;
        case Request::Relink:  // ended by the ends of the session above
        case Request::None:
            break;
    }
    return false;
}

VLAntFSHostChannel::Request VLAntFSHostChannel::runningRequest() const {
    std::lock_guard<std::mutex> lock(requestMutex_);
    return running_;
}

VLAntFSHostChannel::Request VLAntFSHostChannel::endRequest() {
    std::lock_guard<std::mutex> lock(requestMutex_);
    return endRequestLocked();
}

VLAntFSHostChannel::Request VLAntFSHostChannel::endRequestLocked() {
    const Request ended = std::exchange(running_, Request::None);
    if (ended == Request::File)
        pclANTFSHost_->SetDownloadProgressCallback(nullptr, nullptr);
    passkeySent_.clear();
    return ended;
}

void VLAntFSHostChannel::settingsEndedUnread() {
    // Its owner held the directory back for the settings file; it goes on without them.
    if (auto directory = directoryInfo())
        delegateDirectoryInfo(std::move(directory));
}

std::vector<uint8_t> VLAntFSHostChannel::takeAuthenticatedPasskey() {
    std::lock_guard<std::mutex> lock(requestMutex_);
    if (running_ == Request::Pairing) {
        std::copy(pairingPasskey_.begin(), pairingPasskey_.begin() + pairingPasskeyLength_,
                  aucDevicePassword_.begin());
        ucDevicePasswordLength_ = pairingPasskeyLength_;
    }
    std::vector<uint8_t> passkey =
        running_ == Request::Authentication
            ? passkeySent_
            : std::vector<uint8_t>(aucDevicePassword_.begin(),
                                   aucDevicePassword_.begin() + ucDevicePasswordLength_);
    running_ = Request::None;
    passkeySent_.clear();
    return passkey;
}

void VLAntFSHostChannel::handleResponse(int32_t h) {
    if (h < 0 || h > 28)
        return;
    const Request running = runningRequest();
    if (h == kDownloadPass) {
        // What the download is was settled when the engine took it.
        if (running == Request::Directory)
            getDirectory();
        else if (running == Request::SettingsFile)
            getSettingsFile();
        else if (running == Request::EraseCheck)
            checkAndErase();
        else
            downloadData();
        return;
    }
    if (h == kAuthPass) {
        const std::vector<uint8_t> passkey = takeAuthenticatedPasskey();
        post([passkey](VLAntFSHostChannel& link, VLAntFSHostChannelDelegate& d) {
            d.antFSUpdatePasskey(link, passkey.data(), static_cast<uint8_t>(passkey.size()));
        });
        delegateResponse(h);
        return;
    }
    const bool ended = codeEnds(running, h);
    if (ended && running == Request::Relink) {
        // The link let go (or lost): the connect it was for searches now, and ends as its search.
        VLAntFSDeviceParams params;
        std::vector<uint8_t> passkey;
        {
            std::lock_guard<std::mutex> lock(requestMutex_);
            endRequestLocked();
            received_.clear();
            params = relinkParams_;
            passkey = std::move(relinkPasskey_);
        }
        if (!search(params, &passkey))
            delegateResponse(kRequestSessionFail);
        return;
    }
    if (ended) {
        std::lock_guard<std::mutex> lock(requestMutex_);
        if (running_ == Request::Erase && h == kErasePass)
            received_.erase(eraseIndex_);  // nothing of it is left to erase
        if (VLAntFSResponseEndsSession(antFSResponseFromHostResponse(h)))
            received_.clear();  // what was received belongs to the session that ended
        endRequestLocked();
    }
    // The check of an erase that the device would not give ends the erase, unasked: the
    // application hears of the erase, not of a download it never asked for.
    if (ended && running == Request::EraseCheck && h > kDownloadPass && h <= kDownloadFail) {
        delegateResponse(kEraseFail);
        return;
    }
    if (kForwardedCodes & (1u << h))
        delegateResponse(h);
    // A settings file that the client would not give, or that the session's end cut off,
    // cannot be read (as one that cannot be fetched).
    if (ended && running == Request::SettingsFile)
        settingsEndedUnread();
}

void VLAntFSHostChannel::setDevicePasskey(const uint8_t* passkey, uint8_t length) {
    if (!passkey)
        length = 0;
    std::lock_guard<std::mutex> lock(requestMutex_);
    std::copy(passkey, passkey + length, aucDevicePassword_.begin());
    ucDevicePasswordLength_ = length;
}

bool VLAntFSHostChannel::connectToDevice(const VLAntFSDeviceParams& r) {
    return search(r, nullptr);
}

bool VLAntFSHostChannel::connectToDevice(const VLAntFSDeviceParams& r,
                                         const std::vector<uint8_t>& passkey) {
    return search(r, &passkey);
}

bool VLAntFSHostChannel::search(const VLAntFSDeviceParams& r, const std::vector<uint8_t>* passkey) {
    std::lock_guard<std::mutex> lock(requestMutex_);
    // The search's channel and list are the engine's while it searches or is linked: they are
    // set only for a search that the engine, idle, will take.
    if (!takesRequests() || pclANTFSHost_->GetStatus() != ANTFS_HOST_STATE_IDLE)
        return false;
    pclANTFSHost_->SetChannelID(static_cast<uint8_t>(r.ulDeviceID), r.ucTransType);
    pclANTFSHost_->SetChannelPeriod(r.usMsgPeriod);
    pclANTFSHost_->SetNetworkKey(0, r.aucNetworkKey.data());
    pclANTFSHost_->ClearSearchDeviceList();
    ANTFS_DEVICE_PARAMETERS wanted, mask;
    wanted.ulDeviceID = r.ulDeviceID;
    wanted.usManufacturerID = r.usManufacturerID;
    wanted.usDeviceType = r.usDeviceType;
    mask.ulDeviceID = r.ulDeviceID ? 0xFFFFFFFF : 0;
    mask.usManufacturerID = r.usManufacturerID ? 0xFFFF : 0;
    mask.usDeviceType = r.usDeviceType ? 0xFFFF : 0;
    if (pclANTFSHost_->AddSearchDevice(mask, wanted) == 0)
        return false;
    if (pclANTFSHost_->SearchForDeviceEx(r.ucSearchFrequency, r.ucLinkFrequency,
                                         r.eANTFSDeviceType == VL_ANTFS_DEVICE_PEDOMETER, 0,
                                         0) != 1)
        return false;
    deviceParams_ = r;
    running_ = Request::Search;
    // The device this search finds has given nothing yet, whatever an earlier one gave.
    received_.clear();
    if (passkey) {
        const size_t length = std::min(passkey->size(), aucDevicePassword_.size());
        std::copy(passkey->begin(), passkey->begin() + static_cast<std::ptrdiff_t>(length),
                  aucDevicePassword_.begin());
        ucDevicePasswordLength_ = static_cast<uint8_t>(length);
    }
    return true;
}

bool VLAntFSHostChannel::getClientParams(VLAntFSClientParams& params) {
    ANTFS_DEVICE_PARAMETERS found;
    if (!pclANTFSHost_->GetFoundDeviceParameters(&found, aucFriendlyName_.data(),
                                                 &ucFriendlyNameLength_))
        return false;
    params.ulDeviceID = found.ulDeviceID;
    params.usManufacturerID = found.usManufacturerID;
    params.usDeviceType = found.usDeviceType;
    params.ucAuthenticationType = found.ucAuthenticationType;
    params.ucStatusByte1 = found.ucStatusByte1;
    params.ucStatusByte2 = found.ucStatusByte2;
    params.ulClientSerialNumber = pclANTFSHost_->GetClientSerialNumber();
    return true;
}

bool VLAntFSHostChannel::initAuthentication() {
    std::lock_guard<std::mutex> lock(requestMutex_);
    if (!takesRequests())
        return false;
    std::vector<uint8_t> passkey(aucDevicePassword_.begin(),
                                 aucDevicePassword_.begin() + ucDevicePasswordLength_);
    // The engine copies what it sends when it takes the request.
    if (pclANTFSHost_->Authenticate(3, passkey.data(), ucDevicePasswordLength_, nullptr, nullptr,
                                    kAuthTimeoutMs) != 1)
        return false;
    running_ = Request::Authentication;
    passkeySent_ = std::move(passkey);
    return true;
}

bool VLAntFSHostChannel::isLinkedWithoutSession() const {
    std::lock_guard<std::mutex> lock(requestMutex_);
    return running_ == Request::None && pclANTFSHost_->GetStatus() == ANTFS_HOST_STATE_CONNECTED;
}

bool VLAntFSHostChannel::connectAgain(const VLAntFSDeviceParams& params,
                                      const std::vector<uint8_t>& passkey) {
    std::lock_guard<std::mutex> lock(requestMutex_);
    if (!takesRequests() || pclANTFSHost_->GetStatus() != ANTFS_HOST_STATE_CONNECTED)
        return false;
    if (pclANTFSHost_->Disconnect(0, 0, 0, 0) != 1)
        return false;
    running_ = Request::Relink;
    relinkParams_ = params;
    relinkPasskey_ = passkey;
    return true;
}

bool VLAntFSHostChannel::initPairing() {
    std::lock_guard<std::mutex> lock(requestMutex_);
    if (!takesRequests())
        return false;
    // The client's passkey lands apart from the kept one, which it replaces only once the
    // pairing has passed.
    pairingPasskeyLength_ = 255;
    if (pclANTFSHost_->Authenticate(2, aucFriendlyName_.data(), 0, pairingPasskey_.data(),
                                    &pairingPasskeyLength_, kAuthTimeoutMs) != 1)
        return false;
    ucFriendlyNameLength_ = 0;
    running_ = Request::Pairing;
    return true;
}

bool VLAntFSHostChannel::initDirectory() {
    std::lock_guard<std::mutex> lock(requestMutex_);
    if (!takesRequests() || pclANTFSHost_->Download(0, 0, 0xFFFF, 0) != 1)
        return false;
    running_ = Request::Directory;
    return true;
}

bool VLAntFSHostChannel::requestFile(uint16_t index, uint32_t fileSize) {
    std::lock_guard<std::mutex> lock(requestMutex_);
    if (!takesRequests())
        return false;
    // Set before the request, so that the first bytes are reported too; nothing of the link
    // runs meanwhile to report.
    pclANTFSHost_->SetDownloadProgressCallback(DownloadProgress, this);
    if (pclANTFSHost_->Download(index, 0, fileSize, 0) != 1) {
        pclANTFSHost_->SetDownloadProgressCallback(nullptr, nullptr);
        return false;
    }
    running_ = Request::File;
    fileIndex_ = index;
    return true;
}

bool VLAntFSHostChannel::requestSettingsFile(uint16_t index, uint32_t fileSize) {
    std::lock_guard<std::mutex> lock(requestMutex_);
    if (!takesRequests() || pclANTFSHost_->Download(index, 0, fileSize, 0) != 1)
        return false;
    running_ = Request::SettingsFile;
    return true;
}

bool VLAntFSHostChannel::eraseFile(uint16_t index) {
    std::lock_guard<std::mutex> lock(requestMutex_);
    if (!takesRequests() || pclANTFSHost_->EraseData(index) != 1)
        return false;
    running_ = Request::Erase;
    eraseIndex_ = index;
    return true;
}

bool VLAntFSHostChannel::eraseReceivedFile(uint16_t index) {
    std::lock_guard<std::mutex> lock(requestMutex_);
    if (!takesRequests() || !received_.count(index) ||
        pclANTFSHost_->Download(0, 0, 0xFFFF, 0) != 1)
        return false;
    running_ = Request::EraseCheck;
    eraseIndex_ = index;
    return true;
}

void VLAntFSHostChannel::checkAndErase() {
    const auto data = transferData();
    std::shared_ptr<VLAntFSDirectory> listing;
    if (data && data->size() >= 16)
        listing =
            std::make_shared<VLAntFSDirectory>(data->data(), static_cast<uint32_t>(data->size()));
    bool whole = false;
    {
        // Decided and asked in one step: no other request is taken between the check and the
        // erase.
        std::lock_guard<std::mutex> lock(requestMutex_);
        const auto received = received_.find(eraseIndex_);
        for (uint32_t i = 0;
             listing && received != received_.end() && i < listing->numberOfEntries(); ++i) {
            const auto entry = listing->entryAtIndex(i);
            if (entry->usFileIndex == eraseIndex_) {
                // The size alone would pass a file whose content the device changed in place.
                whole = entry->ulFileSize == received->second.size &&
                        received->second.listedDate == entry->ulDate;
                break;
            }
        }
        if (whole && !askNothingMore_ && pclANTFSHost_->EraseData(eraseIndex_) == 1) {
            running_ = Request::Erase;
            return;
        }
        endRequestLocked();
    }
    if (!listing || whole) {
        delegateResponse(kEraseFail);  // the check could not be read, or the erase not asked
        return;
    }
    // The device holds what was not received: the erase is refused, and the listing goes on as
    // a directory read, so that its owner may read what the device holds now.
    {
        std::lock_guard<std::mutex> lock(dataMutex_);
        directoryInfo_ = listing;
    }
    post([](VLAntFSHostChannel& link, VLAntFSHostChannelDelegate& d) {
        d.antFSReceivedResponse(link, VL_ANTFS_RESPONSE_ERASE_REJECT);
    });
    delegateResponse(kDownloadPass);
    delegateDirectoryInfo(listing);
}

void VLAntFSHostChannel::askNothingMore() {
    std::lock_guard<std::mutex> lock(requestMutex_);
    askNothingMore_ = true;
    // A request asked and not yet written (the engine waits for the device's next beacon) goes
    // no further: its first write would reach a device the application gave back. The link is
    // closed later, on a worker.
    if (running_ != Request::None)
        pclANTFSHost_->Cancel();
}

bool VLAntFSHostChannel::setDate() {
    std::lock_guard<std::mutex> lock(requestMutex_);
    if (!takesRequests())
        return false;
    // No upload of the link reads the buffer now; the engine reads it once it takes this one.
    const auto previous = aucBuffer_;
    aucBuffer_.fill(0);
    aucBuffer_[0] = 3;
    aucBuffer_[3] = ucCommandSequence_;
    const uint32_t now = VLFitParser::getTimestampFromDate(platform::Clock::wallNow());
    for (int i = 0; i < 4; ++i)
        aucBuffer_[4 + i] = static_cast<uint8_t>(now >> (8 * i));
    if (pclANTFSHost_->Upload(kCommandFileIndex, 0, 16, aucBuffer_.data(), 0, 0) != 1) {
        aucBuffer_ = previous;
        return false;
    }
    ++ucCommandSequence_;
    running_ = Request::Clock;
    return true;
}

uint8_t VLAntFSHostChannel::commandSequence() const {
    std::lock_guard<std::mutex> lock(requestMutex_);
    return ucCommandSequence_;
}

bool VLAntFSHostChannel::disconnect() {
    return pclANTFSHost_->Disconnect(0, 0, 0, 0) == 1;
}

void VLAntFSHostChannel::enableKeepAlive(bool enable) {
    pclANTFSHost_->EnablePing(enable ? 1 : 0);
}

void VLAntFSHostChannel::downloadProgress(uint32_t bytes) {
    post([bytes](VLAntFSHostChannel& link, VLAntFSHostChannelDelegate& d) {
        d.antFSDownloadProgress(link, bytes);
    });
}

std::optional<std::vector<uint8_t>> VLAntFSHostChannel::transferData() {
    uint32_t size = 0;
    if (!pclANTFSHost_->GetTransferData(&size, nullptr))
        return std::nullopt;
    std::vector<uint8_t> data(size);
    if (!pclANTFSHost_->GetTransferData(&size, data.data()) || size > data.size())
        return std::nullopt;
    data.resize(size);
    return data;
}

namespace {
bool writeDownloadFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

// The one download file of the process, which every link's file downloads go to. A download
// ends (and the next may be taken) before its news is told, so each is numbered as it is
// stored, and the file's record says whose bytes it holds: a news finds its own there.
struct DownloadFile {
    std::mutex mutex;
    uint64_t stored = 0;  // the number of the last download stored
    uint64_t holds = 0;   // whose bytes the file holds (0: nobody's known)
};

DownloadFile& downloadFile() {
    static DownloadFile file;
    return file;
}

// Stores a download's bytes in the download file: its number, or 0 when they cannot be.
uint64_t storeDownload(const std::string& path, const std::vector<uint8_t>& bytes) {
    DownloadFile& file = downloadFile();
    std::lock_guard<std::mutex> lock(file.mutex);
    if (!writeDownloadFile(path, bytes)) {
        file.holds = 0;
        return 0;
    }
    file.holds = ++file.stored;
    return file.holds;
}

// Makes the download file hold the bytes of download `number`, as its news is told: they are
// written again when a later download was stored since. False when they cannot be.
bool holdInDownloadFile(uint64_t number, const std::string& path,
                        const std::vector<uint8_t>& bytes) {
    DownloadFile& file = downloadFile();
    std::lock_guard<std::mutex> lock(file.mutex);
    if (file.holds == number)
        return true;
    file.holds = writeDownloadFile(path, bytes) ? number : 0;
    return file.holds == number;
}
}  // namespace

void VLAntFSHostChannel::downloadData() {
    auto data = transferData();
    bool success = data.has_value();
    const uint32_t size = success ? static_cast<uint32_t>(data->size()) : 0;
    std::optional<std::string> path;
    // Kept until its news is told: a later download stored before then takes the one download
    // file, and this one's news writes its own bytes back as it is told.
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    uint64_t number = 0;
    if (success) {
        path = downloadPath();
        bytes = std::make_shared<const std::vector<uint8_t>>(std::move(*data));
        number = storeDownload(*path, *bytes);
        if (number == 0) {
            success = false;
            path.reset();
            bytes.reset();
        }
    }
    pclANTFSHost_->SetDownloadProgressCallback(nullptr, nullptr);
    {
        std::lock_guard<std::mutex> lock(dataMutex_);
        bDownloadSuccess_ = success;
        fitFilePath_ = path;
    }
    // The date the device listed for the file received, in the last directory this link read.
    std::optional<uint32_t> listedDate;
    uint16_t index;
    {
        std::lock_guard<std::mutex> lock(requestMutex_);
        index = fileIndex_;
    }
    if (auto directory = directoryInfo()) {
        for (uint32_t i = 0; i < directory->numberOfEntries(); ++i) {
            const auto entry = directory->entryAtIndex(i);
            // A listing of another size is older than what was received: its date is not that
            // of the file received, and no other is known.
            if (entry && entry->usFileIndex == index) {
                if (success && entry->ulFileSize == size)
                    listedDate = entry->ulDate;
                break;
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(requestMutex_);
        if (running_ == Request::File) {
            if (success)
                received_[fileIndex_] = {size, listedDate};
            else
                received_.erase(fileIndex_);
        }
        endRequestLocked();
    }
    post([success, path, number, bytes](VLAntFSHostChannel& link,
                                        VLAntFSHostChannelDelegate& d) {
        // The next download may have been taken and stored since this one ended.
        if (success && !holdInDownloadFile(number, *path, *bytes)) {
            d.antFSDownloadFinished(link, false, std::nullopt);
            return;
        }
        d.antFSDownloadFinished(link, success, path);
    });
}

void VLAntFSHostChannel::getDirectory() {
    const auto data = transferData();
    if (!data || data->size() < 16) {
        endRequest();
        delegateResponse(kDownloadFail);
        return;
    }
    auto directory =
        std::make_shared<VLAntFSDirectory>(data->data(), static_cast<uint32_t>(data->size()));
    {
        std::lock_guard<std::mutex> lock(dataMutex_);
        directoryInfo_ = directory;
    }
    // The directory is the link's now: the next request may be taken before the news is told
    // (an owner that hears it asks at once).
    endRequest();
    delegateResponse(kDownloadPass);
    delegateDirectoryInfo(directory);
}

void VLAntFSHostChannel::getSettingsFile() {
    // Parsed where it lies: the settings file belongs to the directory, and the file of the
    // application's last download (the one download file) stays what that download brought.
    auto directory = directoryInfo();
    if (const auto data = transferData()) {
        VLFitFileReader reader(*data);
        auto settings = VLFitParser::parseSettingsFit(reader);
        if (settings && directory)
            directory->setSettingsFileData(std::move(settings));
    }
    endRequest();
    if (directory)
        delegateDirectoryInfo(directory);
}

void VLAntFSHostChannel::postConnectionLost() {
    // The link is closed (its response thread has stopped): what ran ends here, before the
    // owner hears that the connection was lost, and with it what its session received.
    Request ended;
    {
        std::lock_guard<std::mutex> lock(requestMutex_);
        ended = endRequestLocked();
        received_.clear();
    }
    if (ended == Request::SettingsFile)
        settingsEndedUnread();
    post([](VLAntFSHostChannel& link, VLAntFSHostChannelDelegate& d) {
        d.antFSReceivedResponse(link, VL_ANTFS_RESPONSE_CONNECTION_LOST);
    });
}
