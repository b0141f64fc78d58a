#include "explorer/rows/WatchHost.h"

#include <utility>

#include "ant_lib/system/DSIClock.h"

namespace explorer {

namespace {
// Where the watch beacons, and the transport frequency the host links on (255: the client's).
constexpr uint8_t kSearchFrequency = 57, kTransportFrequency = 255;
// How long each step may take on the library's clock, and the pause between visits.
constexpr uint32_t kLinkWaitMs = 30000, kStepWaitMs = 30000, kPauseMs = 3000;
constexpr uint32_t kTurnMs = 500;

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
}  // namespace

WatchHost::WatchHost(const std::shared_ptr<simant::SimAntAir>& air, uint16_t deviceType)
    : chip_(air->addChip(8, 0xC0FFEE01)), port_(chip_), deviceType_(deviceType) {}

WatchHost::~WatchHost() {
    stop_ = true;
    engine_.Cancel();
    if (thread_.joinable())
        thread_.join();
    engine_.Close();
    lib_.ANT_Close();
}

bool WatchHost::start() {
    if (!lib_.ANT_Init(&port_))
        return false;
    engine_.SetSerialNumber(0xC0FFEE01);
    if (!lib_.ANTFS_Init(&engine_, 0) || engine_.WaitForResponse(5000) != ANTFS_HOST_RESPONSE_INIT_PASS)
        return false;
    // Only a client of the kind it serves (the world's ANT-FS scale beacons nearby too).
    ANTFS_DEVICE_PARAMETERS mask, wanted;
    mask.usDeviceType = 0xFFFF;
    wanted.usDeviceType = deviceType_;
    if (engine_.AddSearchDevice(mask, wanted) == 0)
        return false;
    thread_ = std::thread([this] { run(); });
    return true;
}

std::vector<WatchHost::Visit> WatchHost::takeVisits() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(visits_, {});
}

std::optional<uint32_t> WatchHost::lastFoundMs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastFoundMs_;
}

ANTFS_HOST_RESPONSE WatchHost::next(uint32_t ms) {
    for (uint32_t waited = 0; waited < ms && !stop_; waited += kTurnMs) {
        const ANTFS_HOST_RESPONSE r = engine_.WaitForResponse(kTurnMs);
        if (r != ANTFS_HOST_RESPONSE_NONE)
            return r;
    }
    return ANTFS_HOST_RESPONSE_NONE;
}

std::optional<std::vector<uint8_t>> WatchHost::download(uint16_t index) {
    if (engine_.Download(index, 0, 0, 0) != 1)
        return std::nullopt;
    if (next(kStepWaitMs) != ANTFS_HOST_RESPONSE_DOWNLOAD_PASS)
        return std::nullopt;
    uint32_t size = 0;
    if (!engine_.GetTransferData(&size, nullptr))
        return std::nullopt;
    std::vector<uint8_t> data(size);
    if (size > 0 && !engine_.GetTransferData(&size, data.data()))
        return std::nullopt;
    data.resize(size);
    return data;
}

void WatchHost::run() {
    while (!stop_) {
        if (engine_.SearchForDevice(kSearchFrequency, kTransportFrequency, 0, 0) != 1) {
            next(kPauseMs);
            continue;
        }
        // Searches until a beacon links (or the host is stopped).
        ANTFS_HOST_RESPONSE r = ANTFS_HOST_RESPONSE_NONE;
        while (!stop_ && r == ANTFS_HOST_RESPONSE_NONE)
            r = next(kLinkWaitMs);
        if (r != ANTFS_HOST_RESPONSE_CONNECT_PASS) {
            if (r != ANTFS_HOST_RESPONSE_NONE)
                next(kPauseMs);
            continue;
        }
        Visit visit;
        visit.foundMs = DSIClock_Current().systemTimeMs();
        engine_.GetFoundDeviceParameters(&visit.beacon, nullptr, nullptr);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lastFoundMs_ = visit.foundMs;
        }
        bool lost = false;
        if (engine_.Authenticate(0, nullptr, 0, nullptr, nullptr, kStepWaitMs) == 1) {
            r = next(kStepWaitMs);
            visit.authenticated = r == ANTFS_HOST_RESPONSE_AUTHENTICATE_PASS;
            lost = r == ANTFS_HOST_RESPONSE_CONNECTION_LOST;
        }
        if (visit.authenticated) {
            if (auto dir = download(0); dir && dir->size() >= 16 && (*dir)[1] == 16) {
                std::vector<Entry> entries;
                for (size_t at = 16; at + 16 <= dir->size(); at += 16) {
                    const uint8_t* e = dir->data() + at;
                    Entry entry;
                    entry.index = static_cast<uint16_t>(e[0] | e[1] << 8);
                    entry.dataType = e[2];
                    entry.subType = e[3];
                    entry.number = static_cast<uint16_t>(e[4] | e[5] << 8);
                    entry.generalFlags = e[7];
                    entry.size = le32(e + 8);
                    entry.date = le32(e + 12);
                    entries.push_back(entry);
                }
                for (const auto& entry : entries)
                    if (auto file = download(entry.index))
                        visit.files[entry.index] = std::move(*file);
                visit.directory = std::move(entries);
            }
        }
        if (!lost && engine_.GetStatus() >= ANTFS_HOST_STATE_CONNECTED &&
            engine_.Disconnect(0) == 1)
            next(kStepWaitMs);
        visit.ended = true;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            visits_.push_back(std::move(visit));
        }
        next(kPauseMs);
    }
}

}  // namespace explorer
