// The row that asks the ANT-FS client device an application serves its files as (the
// fitness-equipment watch): its start, its beacon opened and closed, its beacon configuration, a
// file added and the settings file written from the user's data. The world's host links to any
// beacon it finds and downloads the directory and every file; each visit is held to what the
// application asked: a beacon only while one is open, the watch's own configuration in it,
// every file one the application gave (the settings with the user's values), every file given
// listed once it was.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "VLConnector/ant/antfs/VLAntFSClientBase.h"
#include "VLConnector/ant/radio/link/VLAntMessageBuffer.h"
#include "VLConnector/core/VLAPIUtilities.h"
#include "explorer/Session.h"
#include "explorer/rows/AntStage.h"
#include "fit/FitCRC.h"

namespace explorer {

using antvalues::describe;
using antvalues::libraryNowMs;

namespace {

namespace fs = std::filesystem;

const char* const kWatchSurface = "antfs.watch";
// How long a beacon opened may take to be found by a host that searches all the while, and
// how long after a close (or a release) a visit may still begin (one linking then).
constexpr uint32_t kWatchFoundWithinMs = 30000, kWatchCloseGraceMs = 3000;

// The watch's beacon as its kind defines it.
constexpr uint16_t kWatchBeaconType = 125;
constexpr uint8_t kWatchFrequency = 57, kWatchLinkPeriod = 4, kWatchBeaconTimeout = 10,
                  kWatchPairingTimeout = 255;

// A FIT activity file: its file_id (type 4, created at `created`) and one record of `value`.
std::vector<uint8_t> watchActivityFile(uint32_t created, uint8_t value) {
    std::vector<uint8_t> b = {0x0E, 0x10, 0xC8, 0, 0, 0, 0, 0, '.', 'F', 'I', 'T', 0, 0};
    const std::vector<uint8_t> records = {
        0x40, 0, 0, 0, 0, 2, 0, 1, 0x00, 4, 4, 0x86, 0x00, 4, static_cast<uint8_t>(created),
        static_cast<uint8_t>(created >> 8), static_cast<uint8_t>(created >> 16),
        static_cast<uint8_t>(created >> 24), 0x41, 0, 0, 20, 0, 1, 3, 1, 0x02, 0x01, value};
    b.insert(b.end(), records.begin(), records.end());
    b[4] = static_cast<uint8_t>(records.size());
    const uint16_t crc = FitCRC_Calc16(b.data(), b.size());
    b.push_back(static_cast<uint8_t>(crc));
    b.push_back(static_cast<uint8_t>(crc >> 8));
    return b;
}

// What a settings file downloaded says differs from `s` ("" when nothing does): its size and
// CRC, and the user's name, weight, gender, age, height and heart-rate monitor.
std::string watchSettingsDiffer(const std::vector<uint8_t>& b, const VLAntFSUserSettings& s) {
    if (b.size() != 86)
        return "a settings file of " + std::to_string(b.size()) + " bytes";
    if (FitCRC_Calc16(b.data(), b.size()) != 0)
        return "a settings file whose CRC does not check";
    std::string name(b.begin() + 47, b.begin() + 63);
    std::string wanted = s.name.substr(0, 16);
    wanted.resize(16, '\0');
    if (name != wanted)
        return "the name \"" + name.substr(0, name.find('\0')) + "\"";
    const auto weight = static_cast<uint16_t>(b[63] | b[64] << 8);
    if (weight != static_cast<uint16_t>(std::trunc(s.weight * 10.0f)))
        return "a weight of " + std::to_string(weight) + " tenths of a kilogram";
    if (b[65] != (s.gender == 1 ? 0 : 1) || b[66] != s.age)
        return "gender " + std::to_string(b[65]) + ", age " + std::to_string(b[66]);
    if (b[67] != static_cast<uint8_t>(std::trunc(s.height * 100.0f)))
        return "a height of " + std::to_string(b[67]) + " cm";
    if ((b[81] | b[82] << 8) != s.hrmAntId || b[83] != static_cast<uint8_t>(s.hrmEnabled))
        return "the heart-rate monitor " + std::to_string(b[81] | b[82] << 8);
    return "";
}

}  // namespace

std::shared_ptr<VLAntFSClientBase> AntStage::heldWatch() const {
    std::lock_guard<std::mutex> lock(antFSDevicesMutex_);
    for (auto it = antFSDevices_.rbegin(); it != antFSDevices_.rend(); ++it)
        if (auto client = std::dynamic_pointer_cast<VLAntFSClientBase>(*it))
            if (!client->isGivenBack())
                return client;
    return nullptr;
}

void AntStage::watchCreated() {
    std::lock_guard<std::mutex> lock(watchMutex_);
    // A new link empties the folder: only what is added from now on is offered.
    watchFiles_.clear();
    watchSettings_.clear();
    watchSince_ = libraryNowMs();
    watchBeacon_.reset();
}

void AntStage::watchLetGo() {
    std::lock_guard<std::mutex> lock(watchMutex_);
    if (watchBeacon_ && !watchBeacon_->closedMs)
        watchBeacon_->closedMs = libraryNowMs();
}

void AntStage::watchOpened(bool yes, bool ended) {
    if (yes && ended)
        breach(rule::kWrongAnswer, kWatchSurface,
               "a beacon opened (YES) on a watch the application gave back");
    std::lock_guard<std::mutex> lock(watchMutex_);
    if (yes && !ended)
        watchBeacon_ = WatchBeacon{libraryNowMs(), std::nullopt, geoDisturbances_};
}

void AntStage::watchClosed(bool yes) {
    std::lock_guard<std::mutex> lock(watchMutex_);
    if (yes && watchBeacon_ && !watchBeacon_->closedMs)
        watchBeacon_->closedMs = libraryNowMs();
}

void AntStage::askWatch(uint64_t arg) {
    auto watch = heldWatch();
    if (!watch) {
        // The application asks for one (its answer comes later).
        trainerAnswerMayBeLost(kEveryTrainer);
        std::lock_guard<std::mutex> lock(antFSMutex_);
        if (connector_->requestAntFSDevice(VL_ANTFS_DEVICE_FE_WATCH, app_.get())) {
            ++antFSAsked_;
            antFSDeadline_ = now() + 30;
        }
        return;
    }
    if (!watchHost_) {
        watchHost_ = std::make_unique<WatchHost>(air_, kWatchBeaconType);
        if (!watchHost_->start())
            breach(rule::kLeftRunning, kWatchSurface, "the world's ANT-FS host did not start");
        std::lock_guard<std::mutex> lock(watchMutex_);
        watchHostSince_ = libraryNowMs();
    }
    // Now and then a watch the application gave back.
    Draw d(arg >> 8);
    if (d.chance(0.1)) {
        for (auto& device : antFSDevices_)
            if (auto client = std::dynamic_pointer_cast<VLAntFSClientBase>(device);
                client && client->isGivenBack())
                watch = client;
    }
    const bool ended = watch->isGivenBack();
    switch (d.below(7)) {
        case 0: {
            const bool yes = watch->startAntFSClient();
            if (yes && ended)
                breach(rule::kWrongAnswer, kWatchSurface,
                       "a watch the application gave back started (YES)");
            break;
        }
        case 1:
        case 2: {
            // Started first, as an application does, most of the time.
            if (d.chance(0.7) && !watch->startAntFSClient())
                break;
            watchOpened(watch->openBeacon(), ended);
            break;
        }
        case 3:
            watchClosed(watch->closeBeacon());
            break;
        case 4: {
            // Its configuration, as the watch's kind defines it.
            ANTFS_CLIENT_PARAMS p;
            p.ucAuthType = 7;
            const bool yes = watch->configureClient(p);
            const bool asDefined =
                p.ulSerialNumber == VLAPIUtilities::deviceSerialNumber() &&
                p.usBeaconDeviceType == kWatchBeaconType &&
                p.usBeaconDeviceManufID == VL_ANT_MANUFACTURER_ID &&
                p.ucBeaconFrequency == kWatchFrequency && p.ucLinkPeriod == kWatchLinkPeriod &&
                p.bPairingEnabled && !p.bUploadEnabled && p.bDataAvailable && p.ucAuthType == 0 &&
                p.ucBeaconTimeout == kWatchBeaconTimeout &&
                p.ucPairingTimeout == kWatchPairingTimeout;
            if (!yes || !asDefined)
                breach(rule::kWrongAnswer, kWatchSurface,
                       std::string("the watch's configuration told ") + (yes ? "YES" : "NO") +
                           (asDefined ? "" : ", not as its kind defines it"));
            break;
        }
        case 5: {
            // A ride of its own, one that is there no more, one that is no FIT file, none.
            const uint32_t n = static_cast<uint32_t>(d.below(1000));
            const std::string folder = (fs::temp_directory_path() / "watch-rides").string();
            std::error_code ec;
            fs::create_directories(folder, ec);
            const size_t kind = d.below(5);
            std::string path = folder + "/ride-" + std::to_string(n % 3) + ".fit";
            std::vector<uint8_t> bytes;
            if (kind <= 1) {
                bytes = watchActivityFile(0x3F000000 + n, static_cast<uint8_t>(n));
            } else if (kind == 2) {
                bytes = {'n', 'o', 't', ' ', 'F', 'I', 'T'};
                path = folder + "/notes.txt";
            } else if (kind == 3) {
                path = folder + "/gone.fit";
                fs::remove(path, ec);
            } else {
                path.clear();
            }
            if (!bytes.empty())
                std::ofstream(path, std::ios::binary | std::ios::trunc)
                    .write(reinterpret_cast<const char*>(bytes.data()),
                           static_cast<std::streamsize>(bytes.size()));
            const bool exists = !path.empty() && fs::exists(path, ec);
            // Only a FIT ride is ever offered to a host: a YES for anything else is a fate
            // told that does not come.
            const bool ride = exists && kind <= 1;
            const bool yes = watch->addFITFile(path);
            if (yes && (ended || !ride))
                breach(rule::kWrongAnswer, kWatchSurface,
                       "a file added (YES) " +
                           std::string(ended     ? "to a watch given back"
                                       : !exists ? "that is not there"
                                                 : "that is no FIT file"));
            else if (!yes && !ended && ride)
                breach(rule::kWrongAnswer, kWatchSurface, "a FIT ride that is there refused (NO)");
            if (yes && !ended) {
                std::lock_guard<std::mutex> lock(watchMutex_);
                watchFiles_[fs::path(path).filename().string()] = {bytes, libraryNowMs()};
            }
            break;
        }
        default: {
            VLAntFSUserSettings s;
            s.name = d.pick(std::vector<std::string>{"Robin Quill", "", "Alexandrina Vasquez-Long"});
            s.weight = d.pick(std::vector<float>{72.39f, 0.0f, 180.5f});
            s.height = d.pick(std::vector<float>{1.8f, 1.55f, 2.1f});
            s.age = static_cast<uint8_t>(d.pick(std::vector<int>{41, 0, 99}));
            s.gender = static_cast<int32_t>(d.below(2));
            s.hrmEnabled = static_cast<int8_t>(d.below(2));
            s.hrmAntId = static_cast<uint16_t>(d.pick(std::vector<int>{0, 3456, 65535}));
            const bool yes = watch->specifySettings(s);
            if (yes && ended)
                breach(rule::kWrongAnswer, kWatchSurface,
                       "settings given (YES) to a watch given back");
            else if (!yes && !ended)
                breach(rule::kWrongAnswer, kWatchSurface,
                       "settings refused (NO) by a watch the application holds");
            if (yes && !ended) {
                std::lock_guard<std::mutex> lock(watchMutex_);
                watchSettings_.push_back({s, libraryNowMs()});
            }
            break;
        }
    }
}

void AntStage::checkWatch() {
    if (!watchHost_)
        return;
    const uint32_t nowMs = libraryNowMs();
    std::vector<std::string> found;
    std::lock_guard<std::mutex> lock(watchMutex_);
    for (const auto& visit : watchHost_->takeVisits()) {
        if (static_cast<int32_t>(visit.foundMs - watchSince_) < 0)
            continue;  // of an earlier watch
        // Found only while a beacon is open (or just closed), and it is the watch's own.
        const bool open = watchBeacon_ &&
                          static_cast<int32_t>(visit.foundMs - watchBeacon_->openedMs) >= 0 &&
                          (!watchBeacon_->closedMs ||
                           static_cast<int32_t>(visit.foundMs - *watchBeacon_->closedMs) <
                               static_cast<int32_t>(kWatchCloseGraceMs));
        if (!open)
            found.push_back("a host found the watch's beacon (serial " +
                            std::to_string(visit.beacon.ulDeviceID) + ", type " +
                            std::to_string(visit.beacon.usDeviceType) + ") at " +
                            std::to_string(visit.foundMs) + " ms with none opened (or after it "
                            "was closed or the watch given back)" +
                            (watchBeacon_ ? ": opened at " + std::to_string(watchBeacon_->openedMs) +
                                                (watchBeacon_->closedMs
                                                     ? ", closed at " +
                                                           std::to_string(*watchBeacon_->closedMs)
                                                     : std::string())
                                          : ": the watch held now made at " +
                                                std::to_string(watchSince_)));
        if (visit.beacon.usDeviceType != kWatchBeaconType ||
            visit.beacon.usManufacturerID != VL_ANT_MANUFACTURER_ID ||
            visit.beacon.ucAuthenticationType != 0)
            found.push_back("a beacon of device type " + std::to_string(visit.beacon.usDeviceType) +
                            ", manufacturer " + std::to_string(visit.beacon.usManufacturerID) +
                            ", not the watch's");
        if (!visit.directory)
            continue;
        // Every entry is a FIT file whose size is the file's, given by the application.
        bool whole = true;
        std::vector<std::vector<uint8_t>> downloaded;
        for (const auto& entry : *visit.directory) {
            auto file = visit.files.find(entry.index);
            if (file == visit.files.end()) {
                whole = false;
                continue;
            }
            downloaded.push_back(file->second);
            if (entry.dataType != 0x80 || entry.size != file->second.size())
                found.push_back("file " + std::to_string(entry.index) + " listed as " +
                                std::to_string(entry.size) + " bytes of type " +
                                std::to_string(entry.dataType) + ", given " +
                                std::to_string(file->second.size()));
            bool given = false;
            for (const auto& [name, f] : watchFiles_)
                given = given || f.bytes == file->second;
            for (const auto& [s, at] : watchSettings_)
                given = given || watchSettingsDiffer(file->second, s).empty();
            if (!given) {
                std::string why;
                if (!watchSettings_.empty() && file->second.size() == 86)
                    why = ": " + watchSettingsDiffer(file->second, watchSettings_.back().settings);
                found.push_back("the host was given file " + std::to_string(entry.index) + " (" +
                                std::to_string(file->second.size()) +
                                " bytes) that the application never gave the watch" + why);
            }
        }
        if (!whole)
            continue;
        // What the application gave before the visit began is listed: the latest of each
        // file, and the latest settings.
        for (const auto& [name, f] : watchFiles_) {
            if (f.bytes.empty() || static_cast<int32_t>(visit.foundMs - f.atMs) <= 0)
                continue;
            if (std::find(downloaded.begin(), downloaded.end(), f.bytes) == downloaded.end())
                found.push_back("the ride \"" + name + "\" added (YES) before a host's visit was "
                                "not offered to it");
        }
        if (!watchSettings_.empty() &&
            static_cast<int32_t>(visit.foundMs - watchSettings_.back().atMs) > 0) {
            bool offered = false;
            for (const auto& file : downloaded)
                offered = offered || watchSettingsDiffer(file, watchSettings_.back().settings).empty();
            if (!offered)
                found.push_back("the settings given last (YES) before a host's visit were not "
                                "offered to it");
        }
    }
    // A beacon opened is found by the host (which searches all the while once it began) unless
    // something came between. A beacon opened before the host began is timed from the host's
    // beginning: no one searched for it before. On an air that fails every transfer the watch
    // cannot answer the host's link (a failing air that began before the beacon opened is no
    // disturbance of its own): nothing is owed while it fails.
    const uint32_t searchedSinceMs =
        watchBeacon_ && static_cast<int32_t>(watchHostSince_ - watchBeacon_->openedMs) > 0
            ? watchHostSince_
            : (watchBeacon_ ? watchBeacon_->openedMs : 0);
    if (watchBeacon_ && !watchBeacon_->closedMs && !watchBeacon_->judged && airFailing_)
        watchBeacon_->judged = true;
    if (watchBeacon_ && !watchBeacon_->closedMs && !watchBeacon_->judged &&
        watchBeacon_->disturbances == geoDisturbances_ && !pulled_ &&
        static_cast<int32_t>(nowMs - searchedSinceMs) > static_cast<int32_t>(kWatchFoundWithinMs)) {
        const auto last = watchHost_->lastFoundMs();
        if (!last || static_cast<int32_t>(*last - watchBeacon_->openedMs) < 0)
            found.push_back("a beacon opened (YES) that no host found in " +
                            std::to_string(kWatchFoundWithinMs / 1000) + " s");
        watchBeacon_->judged = true;
    }
    for (const auto& f : found)
        breach(rule::kWrongAnswer, kWatchSurface, f);
}

}  // namespace explorer
