#pragma once
// A simulated ANT-FS device (a scale, a watch): an ANT-FS client engine on a chip of its own on a
// shared stretch of air, beaconing for hosts, that lists, gives and erases the files it holds.
// Its data file grows when it takes a measurement, also while a host is linked, and a file may be
// rewritten in place (at the same size, with a newer date in the listing). It keeps what it
// showed a host of each file (in a listing or a download) and what each erase took, so that a
// test can judge whether a host erased only what it had received.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ant_lib/antfs/ANTFSClientChannel.h"
#include "ant_lib/vorla/VLANTLibWrapper.h"
#include "sim/ant/SimAntAir.h"
#include "sim/ant/SimAntPort.h"

namespace simant {

class SimAntFSDevice {
  public:
    struct Profile {
        uint16_t deviceType = 119;    // in the beacon
        uint16_t manufacturer = 255;  // in the beacon
        uint8_t beaconFrequency = 57;
        uint8_t linkPeriod = 3;  // 4 Hz
        std::array<uint8_t, 8> networkKey{};
        std::vector<uint8_t> passkey;
        uint32_t serialNumber = 0x51A1E001;
        // Takes the host's "set time" through its command file (index 0xFFFE) as the ANT-FS
        // command pipe has it: the upload is answered by the device itself, whose clock takes
        // the time the command carries. Else every upload is refused.
        bool takesTime = false;
    };
    struct File {
        uint16_t index = 0;
        uint8_t dataType = 0x80;
        uint8_t subType = 0;
        uint8_t flags = 0xA0;  // readable, erasable
        std::vector<uint8_t> data;
        uint32_t date = 0;  // as listed: seconds since the ANT-FS epoch
        // The bytes it holds at most (0: no bound): once full, a new record takes the oldest
        // one's place, and the file is rewritten in place.
        size_t capacity = 0;
        // A FIT file: `data` holds its messages, which the device lists and gives with the
        // format's header and CRC around them. Its first `head` bytes (the messages that open
        // it) stay when a new record takes the oldest one's place.
        bool fit = false;
        size_t head = 0;
    };
    // An erase the device carried out: the file as it held it then (of a FIT file, its
    // messages, as every size here), its size when the device
    // last showed it to a host (none: never shown), and how long before the erase request the
    // device last answered the host (ms on the library's clock), and whether the file was
    // rewritten since it was last shown.
    struct Erase {
        uint16_t index = 0;
        std::vector<uint8_t> held;
        std::optional<uint32_t> lastShownSize;
        bool rewrittenSinceShown = false;
        uint32_t sinceLastAnswerMs = 0;
    };

    SimAntFSDevice(const std::shared_ptr<SimAntAir>& air, Profile profile, std::vector<File> files);
    ~SimAntFSDevice();
    SimAntFSDevice(const SimAntFSDevice&) = delete;
    SimAntFSDevice& operator=(const SimAntFSDevice&) = delete;

    // Opens the beacon; whether the engine took it.
    bool start();
    // The device takes a measurement: `record` is appended to file `index` (in place of its
    // oldest bytes after its head when the file is full).
    void append(uint16_t index, const std::vector<uint8_t>& record);
    // The device rewrites file `index` in place: its content becomes what `change` makes of it
    // (in one step with reading it), and the listing dates it one second after what it listed
    // before, or `date` when that is later.
    void rewrite(uint16_t index,
                 const std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)>& change,
                 uint32_t date);
    // Carried away or back (out of reach of every other chip of the air).
    void setInReach(bool inReach);

    // What file `index` holds (of a FIT file, its messages).
    std::vector<uint8_t> fileData(uint16_t index) const;
    // The erases carried out since the last call, oldest first.
    std::vector<Erase> takeErases();
    // The directory as the device lists it now (file index 0).
    std::vector<uint8_t> directory() const;
    // The times (FIT seconds) the host set the device's clock to since the last call, oldest
    // first.
    std::vector<uint32_t> takeTimesSet();

  private:
    void serve();
    void answerDownload();
    void answerErase();
    // The host's transfers to the command file, kept from the engine (the chip's lock held).
    bool takeCommand(const Bytes& frame);
    // Answers the command-file transfers taken since the last turn.
    void answerCommands();
    // Sends `bytes` (the device's beacon, then an answer) as one burst.
    void sendBurst(const std::vector<uint8_t>& answer);

    std::shared_ptr<SimAntAir> air_;
    std::shared_ptr<SimAntChip> chip_;
    SimAntPort port_;
    VLANTLibWrapper lib_;
    ANTFSClientChannel engine_;
    Profile profile_;
    mutable std::mutex mutex_;  // files_, shown_, erases_
    std::vector<File> files_;
    // Per file: its size when last shown, and how many rewrites it had then.
    struct Shown {
        uint32_t size = 0;
        uint32_t rewrites = 0;
    };
    std::map<uint16_t, Shown> shown_;
    std::map<uint16_t, uint32_t> rewrites_;
    uint32_t lastAnswerMs_ = 0;
    std::vector<Erase> erases_;
    std::vector<uint8_t> served_;  // the serving thread's: the download being answered
    // The command file: the host burst being taken, those taken whole, whether an upload to
    // it was answered (its data follows), and the times set.
    std::mutex commandMutex_;
    std::vector<uint8_t> hostBurst_;
    bool takingBurst_ = false;
    bool uploadAnswered_ = false;
    std::vector<std::vector<uint8_t>> commands_;
    std::vector<uint32_t> timesSet_;
    std::atomic<bool> stop_{false};
    std::thread server_;
};

}  // namespace simant
