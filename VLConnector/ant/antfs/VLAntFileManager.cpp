#include "VLConnector/ant/antfs/VLAntFileManager.h"

#include "platform/runtime/DispatchQueue.h"

VLAntFileManager::VLAntFileManager() = default;

VLAntFileManager::~VLAntFileManager() {
    if (auto link = hostChannel())
        link->setAntFSDelegate(nullptr);
}

bool VLAntFileManager::setDeviceParams(VLAntFSDeviceParams& params) {
    params = VLAntFSDeviceParams{};
    return false;
}

VLAntFileManagerDelegate* VLAntFileManager::afmDelegate() const {
    return dynamic_cast<VLAntFileManagerDelegate*>(delegate());
}

std::shared_ptr<VLAntFSHostChannel> VLAntFileManager::hostChannel() const {
    return std::dynamic_pointer_cast<VLAntFSHostChannel>(antFSChannel());
}

void VLAntFileManager::setAntFSChannel(std::shared_ptr<VLAntFSChannel> channel) {
    if (auto old = hostChannel())
        old->setAntFSDelegate(nullptr);
    VLAntFSDevice::setAntFSChannel(std::move(channel));
    if (auto link = hostChannel())
        link->setAntFSDelegate(this);
}

bool VLAntFileManager::connectToDevice(const uint8_t* passkey, uint8_t length, VLError* error) {
    auto link = requestLink(error);
    if (!link)
        return false;
    // A link an earlier connect started (the device refused it, or was lost) searches again.
    bool startedHere = false;
    if (!link->isStarted()) {
        startedHere = link->startAntFS();
        if (!startedHere && !link->isStarted()) {
            VLSetAntFSError(error, VL_ANTFS_ERROR_LINK_NOT_STARTED);
            return false;
        }
    }
    std::vector<uint8_t> key;
    if (passkey)
        key.assign(passkey, passkey + length);
    // A device whose authentication ended without a session went back to beaconing: the link it
    // left is let go and it is searched for afresh, as by a fresh connect.
    if (link->isLinkedWithoutSession() && link->connectAgain(deviceParams_, key)) {
        connectTaken(*link);
        return true;
    }
    if (link->connectToDevice(deviceParams_, key)) {
        connectTaken(*link);
        return true;
    }
    // Only the start this connect made is undone (an engine left attached would refuse every
    // start, and so every connect asked again); a session under way is left alone.
    if (startedHere)
        link->stopAntFS();
    // A link a reset took back meanwhile refuses every search: no disconnect brings it back.
    VLSetAntFSError(error, link->isClosed() ? VL_ANTFS_ERROR_LINK_NOT_STARTED
                                            : VL_ANTFS_ERROR_SESSION_UNDER_WAY);
    return false;
}

bool VLAntFileManager::setDevicePasskey(const uint8_t* passkey, uint8_t length) {
    auto link = requestLink();
    if (!link)
        return false;
    link->setDevicePasskey(passkey, length);
    return true;
}

bool VLAntFileManager::requestDirectoryInfo() {
    auto link = requestLink();
    return link && link->initDirectory();
}

bool VLAntFileManager::requestFile(uint16_t index, uint32_t fileSize) {
    auto link = requestLink();
    return link && link->requestFile(index, fileSize);
}

bool VLAntFileManager::setDeviceTime() {
    auto link = requestLink();
    return link && link->setDate();
}

bool VLAntFileManager::disconnectDevice() {
    auto link = requestLink();
    return link && link->disconnect();
}

std::vector<std::shared_ptr<VLFitMessageObject>> VLAntFileManager::getFitRecordsFromFile(
    const std::optional<std::string>& path, const std::atomic<bool>* cancel) {
    if (!path)
        return {};
    // Asked on the caller's thread, which may be any (a parse waited for by the delegate's news
    // must not wait for that news in turn).
    auto* d = afmDelegate();
    const bool progress = d && d->implementsParseFITProgress();
    return VLFitParser::parseFit(*path, cancel, progress ? this : nullptr, deviceClockOffset());
}

std::optional<uint32_t> VLAntFileManager::deviceClockOffset() const {
    if (auto link = hostChannel())
        if (auto directory = link->directoryInfo())
            if (const auto& settings = directory->settingsFileData())
                if (const auto& mesg = settings->deviceSettingsMesg())
                    if (mesg->pstDeviceSettings().utc_offset != 0xFFFFFFFF)  // given
                        return mesg->pstDeviceSettings().utc_offset;
    return std::nullopt;
}

void VLAntFileManager::fitParserProgress(float progress) {
    // Decided on the main thread, for the delegate there is then.
    std::weak_ptr<VLAntFSDevice> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak, progress] {
        auto self = std::static_pointer_cast<VLAntFileManager>(weak.lock());
        if (!self)
            return;
        self->tellManagerDelegate([&](VLAntFileManagerDelegate& d) {
            if (d.implementsParseFITProgress())
                d.antFileManagerParseFITProgress(*self, progress);
        });
    });
}

void VLAntFileManager::handleResponse(VLAntFSResponse response) {
    if (response == VL_ANTFS_RESPONSE_CONNECT_PASS) {
        // A device given back authenticates no more.
        auto link = requestLink();
        if (link && link->getClientParams(stClientParams_)) {
            if (stClientParams_.ucStatusByte1 & 0x08)
                link->initPairing();
            else
                link->initAuthentication();
        }
    }
    forwardResponse(response);
}

void VLAntFileManager::forwardResponse(VLAntFSResponse response) {
    tellManagerDelegate(
        [&](VLAntFileManagerDelegate& d) { d.antFileManagerReceivedResponse(*this, response); });
}

void VLAntFileManager::forwardDirectory(const std::shared_ptr<VLAntFSDirectory>& directory) {
    tellManagerDelegate([&](VLAntFileManagerDelegate& d) {
        d.antFileManagerReceivedDirectoryInfo(*this, directory);
    });
}

void VLAntFileManager::antFSReceivedResponse(VLAntFSHostChannel&, VLAntFSResponse response) {
    handleResponse(response);
}

void VLAntFileManager::antFSReceivedDirectoryInfo(
    VLAntFSHostChannel&, const std::shared_ptr<VLAntFSDirectory>& directory) {
    forwardDirectory(directory);
}

void VLAntFileManager::antFSDownloadProgress(VLAntFSHostChannel&, uint32_t bytes) {
    tellManagerDelegate(
        [&](VLAntFileManagerDelegate& d) { d.antFileManagerDownloadProgress(*this, bytes); });
}

void VLAntFileManager::antFSDownloadFinished(VLAntFSHostChannel&, bool success,
                                             const std::optional<std::string>& filePath) {
    if (success)
        fitFilePath_ = filePath;
    tellManagerDelegate([&](VLAntFileManagerDelegate& d) {
        d.antFileManagerDownloadFinished(*this, success, filePath);
    });
}

void VLAntFileManager::antFSUpdatePasskey(VLAntFSHostChannel&, const uint8_t* passkey,
                                          uint8_t length) {
    tellManagerDelegate([&](VLAntFileManagerDelegate& d) {
        d.antFileManagerUpdatePasskey(*this, passkey, length);
    });
}
