#include "VLConnector/ant/antfs/VLAntFSHostChannel.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "VLConnector/ant/radio/link/VLANTLib.h"
#include "ant_lib/antfs/ANTFSHostChannel.h"
#include "ant_lib/system/DSIThread.h"
#include "fit/VLFitParser.h"
#include "platform/runtime/DispatchQueue.h"

namespace {
constexpr uint32_t kForwardedCodes = 0x1FFFF6F4;
constexpr int32_t kAuthPass = 8, kDownloadPass = 11, kDownloadFail = 16;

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
    close();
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
    auto lib = antLib();
    if (isLost() || !lib || !lib->ANTFS_Init(pclANTFSHost_.get(), channelNumber()))
        return false;
    bClosed_ = false;
    started_ = true;
    startThreads([this] {
        const int32_t code = static_cast<int32_t>(pclANTFSHost_->WaitForResponse(kResponseWaitMs));
        handleResponse(code);
    });
    DSIThread_Sleep(200);
    // The engine may still be initialising (its worker has not run yet); a search posted now
    // would be refused. Wait for it, at most 2 s of real time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (pclANTFSHost_->GetStatus() != ANTFS_HOST_STATE_IDLE &&
           std::chrono::steady_clock::now() < deadline)
        DSIThread_Sleep(10);
    return true;
}

void VLAntFSHostChannel::post(
    std::function<void(VLAntFSHostChannel&, VLAntFSHostChannelDelegate&)> call) {
    std::weak_ptr<VLAntChannel> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak, call = std::move(call)] {
        auto self = std::static_pointer_cast<VLAntFSHostChannel>(weak.lock());
        if (!self)
            return;
        if (auto* d = self->antFSDelegate())
            call(*self, *d);
    });
}

void VLAntFSHostChannel::delegateResponse(int32_t hostCode) {
    post([hostCode](VLAntFSHostChannel& link, VLAntFSHostChannelDelegate& d) {
        d.antFSReceivedResponse(link, antFSResponseFromHostResponse(hostCode));
    });
}

void VLAntFSHostChannel::handleResponse(int32_t h) {
    if (h < 0 || h > 28)
        return;
    if (h == kAuthPass) {
        std::vector<uint8_t> passkey(aucDevicePassword_.begin(),
                                     aucDevicePassword_.begin() + ucDevicePasswordLength_);
        post([passkey](VLAntFSHostChannel& link, VLAntFSHostChannelDelegate& d) {
            d.antFSUpdatePasskey(link, passkey.data(), static_cast<uint8_t>(passkey.size()));
        });
        delegateResponse(h);
    } else if (h == kDownloadPass) {
        if (bDirectoryDownload_)
            getDirectory();
        else if (bSettingsDownload_)
            getSettingsFile();
        else
            downloadData(true);
    } else if (kForwardedCodes & (1u << h)) {
        delegateResponse(h);
    }
}

void VLAntFSHostChannel::setDevicePasskey(const uint8_t* passkey, uint8_t length) {
    if (!passkey)
        length = 0;
    std::copy(passkey, passkey + length, aucDevicePassword_.begin());
    ucDevicePasswordLength_ = length;
}

bool VLAntFSHostChannel::connectToDevice(const VLAntFSDeviceParams& r) {
    deviceParams_ = r;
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
    return pclANTFSHost_->SearchForDeviceEx(r.ucSearchFrequency, r.ucLinkFrequency,
                                            r.eANTFSDeviceType == VL_ANTFS_DEVICE_PEDOMETER, 0,
                                            0) == 1;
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

void VLAntFSHostChannel::initAuthentication() {
    pclANTFSHost_->Authenticate(3, aucDevicePassword_.data(), ucDevicePasswordLength_, nullptr,
                                nullptr, kAuthTimeoutMs);
}

void VLAntFSHostChannel::initPairing() {
    ucFriendlyNameLength_ = 0;
    ucDevicePasswordLength_ = 255;
    pclANTFSHost_->Authenticate(2, aucFriendlyName_.data(), 0, aucDevicePassword_.data(),
                                &ucDevicePasswordLength_, kAuthTimeoutMs);
}

bool VLAntFSHostChannel::initDirectory() {
    bDirectoryDownload_ = true;
    bSettingsDownload_ = false;
    return pclANTFSHost_->Download(0, 0, 0xFFFF, 0) == 1;
}

bool VLAntFSHostChannel::requestFile(uint16_t index, uint32_t fileSize) {
    bDirectoryDownload_ = false;
    bSettingsDownload_ = false;
    pclANTFSHost_->SetDownloadProgressCallback(DownloadProgress, this);
    return pclANTFSHost_->Download(index, 0, fileSize, 0) == 1;
}

bool VLAntFSHostChannel::requestSettingsFile(uint16_t index, uint32_t fileSize) {
    bDirectoryDownload_ = false;
    bSettingsDownload_ = true;
    return pclANTFSHost_->Download(index, 0, fileSize, 0) == 1;
}

bool VLAntFSHostChannel::eraseFile(uint16_t index) {
    return pclANTFSHost_->EraseData(index) == 1;
}

bool VLAntFSHostChannel::setDate() {
    aucBuffer_.fill(0);
    aucBuffer_[0] = 3;
    aucBuffer_[3] = ucCommandSequence_++;
    const uint32_t now = VLFitParser::getTimestampFromDate(platform::Clock::wallNow());
    for (int i = 0; i < 4; ++i)
        aucBuffer_[4 + i] = static_cast<uint8_t>(now >> (8 * i));
    return pclANTFSHost_->Upload(kCommandFileIndex, 0, 16, aucBuffer_.data(), 0, 0) == 1;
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

bool VLAntFSHostChannel::downloadData(bool notify) {
    uint32_t size = 0;
    std::vector<uint8_t> data;
    bool success = pclANTFSHost_->GetTransferData(&size, nullptr);
    if (success) {
        data.resize(size);
        success = pclANTFSHost_->GetTransferData(&size, data.data());
        data.resize(std::min<size_t>(size, data.size()));
    }
    std::optional<std::string> path;
    if (success) {
        path = downloadPath();
        std::ofstream out(*path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size()));
        if (!out) {
            success = false;
            path.reset();
        }
    }
    pclANTFSHost_->SetDownloadProgressCallback(nullptr, nullptr);
    {
        std::lock_guard<std::mutex> lock(dataMutex_);
        bDownloadSuccess_ = success;
        fitFilePath_ = path;
    }
    if (notify)
        post([success, path](VLAntFSHostChannel& link, VLAntFSHostChannelDelegate& d) {
            d.antFSDownloadFinished(link, success, path);
        });
    return success;
}

void VLAntFSHostChannel::getDirectory() {
    bDirectoryDownload_ = false;
    uint32_t size = 0;
    std::vector<uint8_t> data;
    bool ok = pclANTFSHost_->GetTransferData(&size, nullptr);
    if (ok) {
        data.resize(size);
        ok = pclANTFSHost_->GetTransferData(&size, data.data());
    }
    if (!ok || size < 16 || size > data.size()) {
        delegateResponse(kDownloadFail);
        return;
    }
    auto directory = std::make_shared<VLAntFSDirectory>(data.data(), size);
    {
        std::lock_guard<std::mutex> lock(dataMutex_);
        directoryInfo_ = directory;
    }
    delegateResponse(kDownloadPass);
    post([directory](VLAntFSHostChannel& link, VLAntFSHostChannelDelegate& d) {
        d.antFSReceivedDirectoryInfo(link, directory);
    });
}

void VLAntFSHostChannel::getSettingsFile() {
    bSettingsDownload_ = false;
    auto directory = directoryInfo();
    if (downloadData(false)) {
        auto settings = VLFitParser::parseSettingsFit(downloadPath());
        if (settings && directory)
            directory->setSettingsFileData(std::move(settings));
    }
    post([directory](VLAntFSHostChannel& link, VLAntFSHostChannelDelegate& d) {
        d.antFSReceivedDirectoryInfo(link, directory);
    });
}

void VLAntFSHostChannel::postConnectionLost() {
    post([](VLAntFSHostChannel& link, VLAntFSHostChannelDelegate& d) {
        d.antFSReceivedResponse(link, VL_ANTFS_RESPONSE_CONNECTION_LOST);
    });
}

void VLAntFSHostChannel::close() {
    std::lock_guard<std::mutex> lock(closeMutex_);
    if (started_) {
        if (auto lib = antLib())
            lib->ANTFS_Close();
        started_ = false;
    }
    bClosed_ = true;
    stopThreads();
    bClosed_ = true;
}
