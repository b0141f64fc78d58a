#pragma once
// A host of the world that a client device of the application's (the fitness-equipment watch)
// serves its files to: an ANT-FS host engine on a chip of its own on the stick's stretch of air,
// searching for any ANT-FS beacon on the ANT-FS network, and on every link authenticating,
// downloading the directory and each file it lists, then letting go and searching again. It
// records each visit (the beacon it found, the directory, every file it was given or refused),
// the truth the watch's rows are held to.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ant_lib/antfs/ANTFSHostChannel.h"
#include "ant_lib/vorla/VLANTLibWrapper.h"
#include "sim/ant/SimAntAir.h"
#include "sim/ant/SimAntPort.h"

namespace explorer {

class WatchHost {
  public:
    struct Entry {
        uint16_t index = 0;
        uint8_t dataType = 0, subType = 0;
        uint16_t number = 0;
        uint8_t generalFlags = 0;
        uint32_t size = 0;
        uint32_t date = 0;
    };
    struct Visit {
        uint32_t foundMs = 0;  // library clock
        ANTFS_DEVICE_PARAMETERS beacon;
        bool authenticated = false;
        // The directory, when it came whole, and every file it listed that came whole.
        std::optional<std::vector<Entry>> directory;
        std::map<uint16_t, std::vector<uint8_t>> files;
        bool ended = false;  // let go of (or lost) once done
    };

    // Links to clients whose beacon names `deviceType`.
    WatchHost(const std::shared_ptr<simant::SimAntAir>& air, uint16_t deviceType);
    ~WatchHost();
    WatchHost(const WatchHost&) = delete;
    WatchHost& operator=(const WatchHost&) = delete;

    // Whether the engine started (it then searches until it is stopped).
    bool start();
    // The visits ended since the last call, oldest first.
    std::vector<Visit> takeVisits();
    // The library clock when the host last found a beacon (none yet).
    std::optional<uint32_t> lastFoundMs() const;

  private:
    void run();
    // The next response of the engine within `ms` (on the library's clock), or none.
    ANTFS_HOST_RESPONSE next(uint32_t ms);
    std::optional<std::vector<uint8_t>> download(uint16_t index);

    std::shared_ptr<simant::SimAntChip> chip_;
    simant::SimAntPort port_;
    uint16_t deviceType_;
    VLANTLibWrapper lib_;
    ANTFSHostChannel engine_;
    mutable std::mutex mutex_;
    std::vector<Visit> visits_;
    std::optional<uint32_t> lastFoundMs_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace explorer
