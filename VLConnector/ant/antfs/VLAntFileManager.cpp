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
    return dynamic_cast<VLAntFileManagerDelegate*>(delegate_);
}

std::shared_ptr<VLAntFSHostChannel> VLAntFileManager::hostChannel() const {
    return std::dynamic_pointer_cast<VLAntFSHostChannel>(antFSChannel_);
}

void VLAntFileManager::setAntFSChannel(std::shared_ptr<VLAntFSChannel> channel) {
    if (auto old = hostChannel())
        old->setAntFSDelegate(nullptr);
    VLAntFSDevice::setAntFSChannel(std::move(channel));
    if (auto link = hostChannel())
        link->setAntFSDelegate(this);
}

bool VLAntFileManager::connectToDevice(const uint8_t* passkey, uint8_t length) {
    auto link = hostChannel();
    if (!link || !link->startAntFS())
        return false;
    link->setDevicePasskey(passkey, length);
    if (link->connectToDevice(deviceParams_))
        return true;
    // A refused search leaves nothing started: an engine left attached would refuse every
    // start, and so every connect asked again.
    link->stopAntFS();
    return false;
}

bool VLAntFileManager::setDevicePasskey(const uint8_t* passkey, uint8_t length) {
    auto link = hostChannel();
    if (!link)
        return false;
    link->setDevicePasskey(passkey, length);
    return true;
}

bool VLAntFileManager::requestDirectoryInfo() {
    auto link = hostChannel();
    return link && link->initDirectory();
}

bool VLAntFileManager::requestFile(uint16_t index, uint32_t fileSize) {
    auto link = hostChannel();
    return link && link->requestFile(index, fileSize);
}

bool VLAntFileManager::setDeviceTime() {
    auto link = hostChannel();
    return link && link->setDate();
}

bool VLAntFileManager::disconnectDevice() {
    auto link = hostChannel();
    return link && link->disconnect();
}

std::vector<std::shared_ptr<VLFitMessageObject>> VLAntFileManager::getFitRecordsFromFile(
    const std::optional<std::string>& path, const std::atomic<bool>* cancel) {
    if (!path)
        return {};
    auto* d = afmDelegate();
    return VLFitParser::parseFit(*path, cancel,
                                 d && d->implementsParseFITProgress() ? this : nullptr);
}

void VLAntFileManager::fitParserProgress(float progress) {
    auto* d = afmDelegate();
    if (!d || !d->implementsParseFITProgress())
        return;
    std::weak_ptr<VLAntFSDevice> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak, progress] {
        auto self = std::static_pointer_cast<VLAntFileManager>(weak.lock());
        if (!self)
            return;
        if (auto* delegate = self->afmDelegate())
            delegate->antFileManagerParseFITProgress(*self, progress);
    });
}

void VLAntFileManager::handleResponse(VLAntFSResponse response) {
    if (response == VL_ANTFS_RESPONSE_CONNECT_PASS) {
        auto link = hostChannel();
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
    if (auto* d = afmDelegate())
        d->antFileManagerReceivedResponse(*this, response);
}

void VLAntFileManager::forwardDirectory(const std::shared_ptr<VLAntFSDirectory>& directory) {
    if (auto* d = afmDelegate())
        d->antFileManagerReceivedDirectoryInfo(*this, directory);
}

void VLAntFileManager::antFSReceivedResponse(VLAntFSHostChannel&, VLAntFSResponse response) {
    handleResponse(response);
}

void VLAntFileManager::antFSReceivedDirectoryInfo(
    VLAntFSHostChannel&, const std::shared_ptr<VLAntFSDirectory>& directory) {
    forwardDirectory(directory);
}

void VLAntFileManager::antFSDownloadProgress(VLAntFSHostChannel&, uint32_t bytes) {
    if (auto* d = afmDelegate())
        d->antFileManagerDownloadProgress(*this, bytes);
}

void VLAntFileManager::antFSDownloadFinished(VLAntFSHostChannel&, bool success,
                                             const std::optional<std::string>& filePath) {
    if (success)
        fitFilePath_ = filePath;
    if (auto* d = afmDelegate())
        d->antFileManagerDownloadFinished(*this, success, filePath);
}

void VLAntFileManager::antFSUpdatePasskey(VLAntFSHostChannel&, const uint8_t* passkey,
                                          uint8_t length) {
    if (auto* d = afmDelegate())
        d->antFileManagerUpdatePasskey(*this, passkey, length);
}
