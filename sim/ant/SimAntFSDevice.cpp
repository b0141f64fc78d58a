#include "sim/ant/SimAntFSDevice.h"

#include <algorithm>
#include <utility>

#include "ant_lib/system/DSIClock.h"
#include "sim/ant/SimFitFile.h"

namespace simant {

namespace {
// How long the serving thread waits for the engine's news per turn (on the library's clock).
constexpr uint32_t kServeWaitMs = 500;
// The answer codes of a download and an erase request.
constexpr uint8_t kAnswerOk = 0, kAnswerNoSuchFile = 1, kAnswerNotErasable = 1;

// The bytes of a file as the device lists and gives it.
std::vector<uint8_t> served(const SimAntFSDevice::File& f) {
    return f.fit ? fit::wholeFile(f.data) : f.data;
}
}  // namespace

SimAntFSDevice::SimAntFSDevice(const std::shared_ptr<SimAntAir>& air, Profile profile,
                               std::vector<File> files)
    : air_(air),
      chip_(air->addChip(8, profile.serialNumber)),
      port_(chip_),
      profile_(std::move(profile)),
      files_(std::move(files)) {}

SimAntFSDevice::~SimAntFSDevice() {
    stop_ = true;
    if (server_.joinable())
        server_.join();
    engine_.Close();
    lib_.ANT_Close();
}

bool SimAntFSDevice::start() {
    if (!lib_.ANT_Init(&port_) || !lib_.ANTFS_Init(&engine_, 0))
        return false;
    if (engine_.WaitForResponse(5000) != ANTFS_CLIENT_RESPONSE_INIT_PASS)
        return false;
    ANTFS_CLIENT_PARAMS params;
    params.ulSerialNumber = profile_.serialNumber;
    params.usBeaconDeviceType = profile_.deviceType;
    params.usBeaconDeviceManufID = profile_.manufacturer;
    params.ucBeaconFrequency = profile_.beaconFrequency;
    params.ucLinkPeriod = profile_.linkPeriod;
    params.bPairingEnabled = false;
    params.bDataAvailable = true;
    params.ucAuthType = 3;  // passkey
    params.ucBeaconTimeout = 255;
    if (!engine_.ConfigureClientParameters(params))
        return false;
    engine_.SetNetworkKey(0, profile_.networkKey.data());
    engine_.SetPassKey(profile_.passkey.data(), static_cast<uint8_t>(profile_.passkey.size()));
    if (engine_.OpenBeacon() != 1)
        return false;
    server_ = std::thread([this] { serve(); });
    return true;
}

void SimAntFSDevice::append(uint16_t index, const std::vector<uint8_t>& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& f : files_) {
        if (f.index != index)
            continue;
        f.data.insert(f.data.end(), record.begin(), record.end());
        if (f.capacity > 0 && f.data.size() > f.capacity) {
            const auto from = f.data.begin() + static_cast<std::ptrdiff_t>(f.head);
            f.data.erase(from, from + static_cast<std::ptrdiff_t>(f.data.size() - f.capacity));
            ++f.date;
            ++rewrites_[index];
        }
    }
}

void SimAntFSDevice::rewrite(
    uint16_t index, const std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)>& change,
    uint32_t date) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& f : files_)
        if (f.index == index) {
            f.data = change(f.data);
            f.date = std::max(date, f.date + 1);
            ++rewrites_[index];
            return;
        }
}

void SimAntFSDevice::setInReach(bool inReach) {
    air_->setInReach(*chip_, inReach);
}

std::vector<uint8_t> SimAntFSDevice::fileData(uint16_t index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& f : files_)
        if (f.index == index)
            return f.data;
    return {};
}

std::vector<SimAntFSDevice::Erase> SimAntFSDevice::takeErases() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(erases_, {});
}

std::vector<uint8_t> SimAntFSDevice::directory() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Header (version 1, 16-byte entries), then one entry per file.
    std::vector<uint8_t> d(16, 0);
    d[0] = 1;
    d[1] = 16;
    for (const auto& f : files_) {
        const auto size = static_cast<uint32_t>(served(f).size());
        const uint8_t entry[16] = {static_cast<uint8_t>(f.index),
                                   static_cast<uint8_t>(f.index >> 8),
                                   f.dataType,
                                   f.subType,
                                   1,
                                   0,
                                   0,
                                   f.flags,
                                   static_cast<uint8_t>(size),
                                   static_cast<uint8_t>(size >> 8),
                                   static_cast<uint8_t>(size >> 16),
                                   static_cast<uint8_t>(size >> 24),
                                   static_cast<uint8_t>(f.date),
                                   static_cast<uint8_t>(f.date >> 8),
                                   static_cast<uint8_t>(f.date >> 16),
                                   static_cast<uint8_t>(f.date >> 24)};
        d.insert(d.end(), std::begin(entry), std::end(entry));
    }
    return d;
}

void SimAntFSDevice::serve() {
    while (!stop_) {
        switch (engine_.WaitForResponse(kServeWaitMs)) {
            case ANTFS_CLIENT_RESPONSE_DOWNLOAD_REQUEST:
                answerDownload();
                break;
            case ANTFS_CLIENT_RESPONSE_ERASE_REQUEST:
                answerErase();
                break;
            default:
                break;
        }
    }
}

void SimAntFSDevice::answerDownload() {
    ANTFS_REQUEST_PARAMS request;
    if (!engine_.GetRequestParameters(&request))
        return;
    std::vector<uint8_t> data;
    bool found = request.usFileIndex == 0;
    if (found) {
        data = directory();
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& f : files_)
            shown_[f.index] = {static_cast<uint32_t>(f.data.size()), rewrites_[f.index]};
    } else {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& f : files_) {
            if (f.index != request.usFileIndex)
                continue;
            found = true;
            data = served(f);
            // The answer carries the file's whole size, whatever part of it is asked.
            shown_[f.index] = {static_cast<uint32_t>(f.data.size()), rewrites_[f.index]};
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lastAnswerMs_ = DSIClock_Current().systemTimeMs();
    }
    // The engine reads the answer while it sends it, up to the next request.
    served_ = std::move(data);
    const ANTFS_DOWNLOAD_PARAMS params{request.usFileIndex, 0};
    engine_.SendDownloadResponse(found ? kAnswerOk : kAnswerNoSuchFile, &params,
                                 static_cast<uint32_t>(served_.size()), served_.data());
}

void SimAntFSDevice::answerErase() {
    ANTFS_REQUEST_PARAMS request;
    if (!engine_.GetRequestParameters(&request))
        return;
    bool erased = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& f : files_) {
            if (f.index != request.usFileIndex || !(f.flags & 0x20))
                continue;
            Erase erase;
            erase.index = f.index;
            erase.held = std::exchange(f.data, {});
            erase.sinceLastAnswerMs = DSIClock_Current().systemTimeMs() - lastAnswerMs_;
            if (auto shown = shown_.find(f.index); shown != shown_.end()) {
                erase.lastShownSize = shown->second.size;
                erase.rewrittenSinceShown = shown->second.rewrites != rewrites_[f.index];
            }
            shown_.erase(f.index);
            erases_.push_back(std::move(erase));
            erased = true;
        }
    }
    engine_.SendEraseResponse(erased ? kAnswerOk : kAnswerNotErasable);
}

}  // namespace simant
