#include "sim/ant/SimAntFSDevice.h"

#include <algorithm>
#include <utility>

#include "ant_lib/system/DSIClock.h"
#include "sim/ant/SimFitFile.h"

namespace simant {

namespace {
// How long the serving thread waits for the engine's news per turn (on the library's clock).
// A device that answers its command file itself turns more often: the host gives an answer up
// after a few beacons that do not say the device is busy with it, and the engine's beacon
// knows nothing of it.
constexpr uint32_t kServeWaitMs = 500, kCommandServeWaitMs = 100;
// The answer codes of a download and an erase request.
constexpr uint8_t kAnswerOk = 0, kAnswerNoSuchFile = 1, kAnswerNotErasable = 1;
// The command file, and its "set time" command (command, two reserved bytes, sequence, the
// time in seconds since 1989-12-31 00:00 UTC, ...).
constexpr uint16_t kCommandFile = 0xFFFE;
constexpr uint8_t kSetTime = 0x03;
constexpr size_t kCommandSize = 16;
// The engine's channel.
constexpr uint8_t kChannel = 0;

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
    params.bUploadEnabled = profile_.takesTime;
    params.ucAuthType = 3;  // passkey
    params.ucBeaconTimeout = 255;
    if (!engine_.ConfigureClientParameters(params))
        return false;
    engine_.SetNetworkKey(0, profile_.networkKey.data());
    engine_.SetPassKey(profile_.passkey.data(), static_cast<uint8_t>(profile_.passkey.size()));
    if (engine_.OpenBeacon() != 1)
        return false;
    if (profile_.takesTime)
        port_.setIntake([this](const Bytes& frame) { return takeCommand(frame); });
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

std::vector<uint32_t> SimAntFSDevice::takeTimesSet() {
    std::lock_guard<std::mutex> lock(commandMutex_);
    return std::exchange(timesSet_, {});
}

bool SimAntFSDevice::takeCommand(const Bytes& frame) {
    // A burst packet of the host: sync, size, id 0x50, sequence and channel, 8 bytes.
    if (frame.size() < 13 || frame[2] != 0x50 || (frame[3] & 0x1F) != kChannel)
        return false;
    const bool first = (frame[3] & 0x60) == 0, last = (frame[3] & 0x80) != 0;
    const uint8_t* packet = &frame[4];
    std::lock_guard<std::mutex> lock(commandMutex_);
    if (first) {
        const bool upload = packet[0] == 0x44 && packet[1] == 0x0A &&
                            (packet[2] | packet[3] << 8) == kCommandFile;
        const bool data = packet[0] == 0x44 && packet[1] == 0x0C && uploadAnswered_;
        takingBurst_ = upload || data;
        hostBurst_.clear();
    }
    if (!takingBurst_)
        return false;
    hostBurst_.insert(hostBurst_.end(), packet, packet + 8);
    if (last) {
        takingBurst_ = false;
        commands_.push_back(std::move(hostBurst_));
        hostBurst_.clear();
    }
    return true;
}

void SimAntFSDevice::answerCommands() {
    std::vector<std::vector<uint8_t>> taken;
    {
        std::lock_guard<std::mutex> lock(commandMutex_);
        taken = std::exchange(commands_, {});
    }
    for (const auto& burst : taken) {
        std::vector<uint8_t> answer;
        if (burst[1] == 0x0A) {
            // Taken: nothing of it held yet (offset 0, CRC 0), room for one command.
            answer = {0x44, 0x8A, kAnswerOk, 0, 0, 0, 0, 0};
            const uint8_t sizes[8] = {kCommandSize, 0, 0, 0, kCommandSize, 0, 0, 0};
            answer.insert(answer.end(), std::begin(sizes), std::end(sizes));
            answer.resize(24, 0);
            std::lock_guard<std::mutex> lock(commandMutex_);
            uploadAnswered_ = true;
        } else {
            // The data: its head (8 bytes), the command, its foot with the CRC of the data.
            uint8_t code = 1;
            if (burst.size() >= 8 + kCommandSize + 8) {
                const uint8_t* command = burst.data() + 8;
                const size_t foot = burst.size() - 8;
                const uint16_t crc = static_cast<uint16_t>(burst[foot + 6] | burst[foot + 7] << 8);
                if (crc == fit::crc16(command, kCommandSize) && command[0] == kSetTime) {
                    code = kAnswerOk;
                    const uint32_t time = static_cast<uint32_t>(command[4]) |
                                          static_cast<uint32_t>(command[5]) << 8 |
                                          static_cast<uint32_t>(command[6]) << 16 |
                                          static_cast<uint32_t>(command[7]) << 24;
                    std::lock_guard<std::mutex> lock(commandMutex_);
                    timesSet_.push_back(time);
                }
            }
            answer = {0x44, 0x8C, code, 0, 0, 0, 0, 0};
            std::lock_guard<std::mutex> lock(commandMutex_);
            uploadAnswered_ = false;
        }
        sendBurst(answer);
    }
}

void SimAntFSDevice::sendBurst(const std::vector<uint8_t>& answer) {
    // The beacon the engine broadcasts now, then the answer.
    std::vector<uint8_t> bytes = chip_->channel(kChannel).transmitPage;
    bytes.resize(8, 0);
    bytes.insert(bytes.end(), answer.begin(), answer.end());
    const size_t packets = bytes.size() / 8;
    for (size_t i = 0; i < packets; ++i) {
        uint8_t sequence = i == 0 ? 0 : static_cast<uint8_t>(((i - 1) % 3 + 1) << 5);
        if (i + 1 == packets)
            sequence |= 0x80;
        Bytes data(9);
        data[0] = static_cast<uint8_t>(sequence | kChannel);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(8 * i), 8, data.begin() + 1);
        const Bytes frame = antFrame(0x50, data);
        chip_->receive(frame.data(), frame.size());
    }
}

void SimAntFSDevice::serve() {
    while (!stop_) {
        answerCommands();
        switch (engine_.WaitForResponse(profile_.takesTime ? kCommandServeWaitMs : kServeWaitMs)) {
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
