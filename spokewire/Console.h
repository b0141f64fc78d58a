#pragma once
// The ANT+ console: start-up and tear-down of the ANT host library and the stick, the command
// words, the channel table with its set-up chain, the channel events and the periodic jobs'
// bodies. One instance serves the process; the host library's callbacks reach it through
// `Console::current()` because they carry no context.

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/antkey/AntNetworkKey.h"
#include "spokewire/AntLibrary.h"
#include "spokewire/ChannelStruct.h"
#include "spokewire/ISimBase.h"
#include "spokewire/TrainerCommandKind.h"
#include "spokewire/TrainerField.h"

namespace spokewire {

class VirtualPowerDisplay;

inline constexpr const char* kSpokewireVersion = "0.24.140310";
// Exit code of a configuration error: SIM_WORLD names a world that cannot be read, or
// ANT_NETWORK_KEY is not a key.
inline constexpr int kExitConfigurationError = 78;

// Message ids and response codes of the ANT serial protocol that the console handles.
namespace ant {
inline constexpr uint8_t MESG_RESPONSE_EVENT_ID = 0x40;
inline constexpr uint8_t MESG_UNASSIGN_CHANNEL_ID = 0x41;
inline constexpr uint8_t MESG_ASSIGN_CHANNEL_ID = 0x42;
inline constexpr uint8_t MESG_CHANNEL_MESG_PERIOD_ID = 0x43;
inline constexpr uint8_t MESG_CHANNEL_SEARCH_TIMEOUT_ID = 0x44;
inline constexpr uint8_t MESG_CHANNEL_RADIO_FREQ_ID = 0x45;
inline constexpr uint8_t MESG_NETWORK_KEY_ID = 0x46;
inline constexpr uint8_t MESG_RADIO_TX_POWER_ID = 0x47;
inline constexpr uint8_t MESG_OPEN_CHANNEL_ID = 0x4B;
inline constexpr uint8_t MESG_CLOSE_CHANNEL_ID = 0x4C;
inline constexpr uint8_t MESG_CHANNEL_ID_ID = 0x51;
inline constexpr uint8_t MESG_CHANNEL_STATUS_ID = 0x52;
inline constexpr uint8_t MESG_CAPABILITIES_ID = 0x54;
inline constexpr uint8_t MESG_OPEN_RX_SCAN_ID = 0x5B;
inline constexpr uint8_t MESG_SET_LP_SEARCH_TIMEOUT_ID = 0x63;
inline constexpr uint8_t MESG_RX_EXT_MESGS_ENABLE_ID = 0x66;
inline constexpr uint8_t MESG_STARTUP_MESG_ID = 0x6F;
inline constexpr uint8_t MESG_PROX_SEARCH_CONFIG_ID = 0x71;
inline constexpr uint8_t MESG_SERIAL_ERROR_ID = 0xC9;

inline constexpr uint8_t RESPONSE_NO_ERROR = 0x00;
inline constexpr uint8_t CHANNEL_IN_WRONG_STATE = 0x15;
inline constexpr uint8_t INVALID_MESSAGE = 0x28;
inline constexpr uint8_t EVENT_COMMAND_TIMEOUT = 0xA9;

inline constexpr uint8_t EVENT_RX_SEARCH_TIMEOUT = 1;
inline constexpr uint8_t EVENT_RX_FAIL = 2;
inline constexpr uint8_t EVENT_RX_FAIL_GO_TO_SEARCH = 8;
inline constexpr uint8_t EVENT_CHANNEL_CLOSED = 7;
inline constexpr uint8_t EVENT_CHANNEL_COLLISION = 9;
inline constexpr uint8_t EVENT_CHANNEL_ACTIVE = 15;
}  // namespace ant

// The buffers the host library fills before each callback; larger than any ANT message so
// that no library writes past them.
inline constexpr size_t kAntBufferSize = 256;

class Console {
  public:
    static constexpr int kChannels = 8;

    explicit Console(AntLibrary& library = AntLibrary::shared(),
                     std::string libraryPath = kAntLibraryName);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // The console the host library's callbacks reach (the most recently made one).
    static Console* current();

    // How the program ends from inside (missing library, keep-alive lost); the default flushes
    // standard output and ends the process at once. Tests record the code instead.
    std::function<void(int code)> exitProcess;
    // The clock whose time the start-up's wait counts besides its naps; tests give one of their
    // own, as their naps take no time.
    std::function<std::chrono::steady_clock::time_point()> startupClock = [] {
        return std::chrono::steady_clock::now();
    };

    // The clock that tells the channel objects when each message arrived (tests give one of
    // their own, that of their simulated stick).
    std::function<ArrivalClock::time_point()> messageClock = [] { return ArrivalClock::now(); };

    // --- start-up, keep-alive and shutdown
    bool Test_Init();
    bool resetANTSystem();
    void tearDown();
    // The stick went away: tear down and end with 73 (no watcher reports it on this platform).
    void deviceRemoved();
    void getChannelStatuses();
    // Stops the host library's threads (end of input), so no callback outlives the console.
    void closeLibrary();

    // Bodies of the periodic jobs. checkHeartbeat answers whether its timer is to be re-armed.
    bool checkHeartbeat();
    void sendVirtualPower();
    void handleVirtualPowerTimeout();
    void handleIC400PowerTapSearch();
    void retryVeldrSetLoad();

    // --- command words
    void ProcessArguments(const std::string& line);
    static bool isCommandWord(const std::string& word);

    // The trainer operations take the host's numbers as read; a value the channel's trainer
    // cannot carry in its field is refused with an error line (or held at the field's end where
    // the trainer's protocol does so), never wrapped (TrainerField).
    void setLoad(uint8_t channel, double watts);
    void setGradient(uint8_t channel, double grade);
    void setStandardMode(uint8_t channel, double level);
    void setResistanceMode(uint8_t channel, double fraction);
    void setSimMode(uint8_t channel, double weight, double rollingResistance,
                    double windResistance);
    void setWeight(uint8_t channel, double kg);
    void setWindResistance(uint8_t channel, double value);
    void setRollingResistance(uint8_t channel, double value);
    void setWindSpeed(uint8_t channel, double value);
    void setGrade(uint8_t channel, double value);
    void initSpindown(uint8_t channel);
    void setWheelCirc();
    void setOffset();
    void sendCalibrationRequest(uint8_t channel);
    void sendAutoZeroMsg(uint8_t channel, double mode);
    void sendPBPCalibrationMsg(uint8_t channel, double mode);
    void sendPBPManCalibrationMsg(uint8_t channel);
    void increasePBPManCalValue(uint8_t channel);
    void decreasePBPManCalValue(uint8_t channel);
    void setPBPManCalValue(uint8_t channel, double value);
    void setPBPCalExit(uint8_t channel);
    void setIC400GearRatio(uint8_t channel, double ratio);
    bool isATrainer(uint8_t channel);

    // --- channel table and set-up
    uint8_t getOpenChannel();
    void setUpHeartRate(uint8_t channel, uint16_t deviceNumber, uint8_t proximityBin);
    void setUpPower(uint8_t channel, uint16_t deviceNumber, uint8_t pair, uint8_t proximityBin);
    // A power meter made now takes the offset the host gave, if any.
    void takeOffset(ISimBase& powerMeter);
    void setUpCadence(uint8_t channel, uint16_t deviceNumber, uint8_t proximityBin);
    void setUpSpeed(uint8_t channel, uint16_t deviceNumber, uint8_t proximityBin);
    void setUpSpdCad(uint8_t channel, uint16_t deviceNumber, uint8_t pair, uint8_t proximityBin);
    void setUpPBP(uint8_t channel, uint16_t deviceNumber, uint8_t pair, uint8_t proximityBin);
    void setUpIC300(uint8_t channel, uint16_t deviceNumber, uint8_t pair, uint8_t proximityBin);
    void setUpIC400pt(uint8_t channel, uint16_t deviceNumber, uint8_t pair, uint8_t proximityBin);
    void setUpIC400ru(uint8_t channel, uint16_t deviceNumber, uint8_t pair, uint8_t proximityBin);
    void setUpVeldr(uint8_t channel, uint16_t deviceNumber, uint8_t proximityBin);
    void setUpEMotion(uint8_t channel, uint16_t deviceNumber, uint8_t proximityBin);
    void setUpFEC(uint8_t channel, uint16_t deviceNumber, uint8_t pair, uint8_t proximityBin);
    void setUpVirtualPower(uint8_t channel, uint16_t deviceNumber);
    void setUpScan(uint8_t channel);
    void startScanning(uint8_t channel);
    bool setUpAntChannel(ChannelStruct s);
    bool assignAntChannel(const ChannelStruct& s);
    // Whether the close went out to the stick.
    bool closeChannel(uint8_t channel);
    std::string getDeviceTypeName(uint8_t channel);
    bool waitForState(uint8_t channel, ChannelState state);
    std::string getChannelState(uint8_t channel);

    bool Test_ResponseCallback(uint8_t channel, uint8_t messageId);

    // --- channel events and discovery
    bool Test_ChannelCallback(uint8_t channel, uint8_t event);
    bool ScanningChannelCallback(uint8_t channel, uint8_t event);
    void getChannelID(uint8_t channel);
    int findDevice(uint16_t deviceNumber);
    uint8_t findChannel(uint8_t deviceType);
    void updateSignalStrength(uint8_t channel, uint8_t event);
    void resetSignalBuffer(uint8_t channel);
    void resetSignalBuffers();
    static std::string sensorTypeName(uint8_t type);

    // --- the channel objects (shared so that a thread that holds one keeps it alive while
    // another thread closes its channel)
    std::shared_ptr<ISimBase> device(uint8_t channel);
    std::vector<std::shared_ptr<ISimBase>> discovered();
    ChannelStruct channelStruct(uint8_t channel);

    // --- process-wide state
    std::atomic<bool> bDone{false};
    std::atomic<bool> bDisplay{false};
    bool beatReceived = false;  // guarded by myLock
    std::atomic<bool> antSystemInitialized{false};
    std::atomic<bool> resetFailed{false};
    std::atomic<uint8_t> channelsInitialized{0};
    std::atomic<uint8_t> numChannels{0};
    std::atomic<uint8_t> hasLowPrioritySearch{0};
    std::atomic<uint8_t> hasProximitySearch{0};
    uint16_t PID = 0, VID = 0;

    // Whether a virtual power transmitter is open (any: each open one carries the host's power),
    // and the channel of the one opened last.
    std::atomic<bool> virtualPowerEnabled{false};
    std::atomic<uint8_t> virtualPowerChannel{0};
    std::atomic<uint16_t> currentPower{0};
    std::atomic<float> currentSpeed{0};
    std::atomic<uint8_t> currentCadence{0};
    std::atomic<int32_t> virtualPowerCounter{0};
    std::atomic<int32_t> previousVirtualPowerCounter{0};
    std::atomic<bool> virtualPowerMessageReceived{false};
    std::atomic<bool> virtualPowerTimeoutExceeded{false};

    // What the console keeps of the commands of each smart trainer's channel, for the retry
    // job: every trainer given a command has it sent again until answered, whatever the host
    // asks of another trainer meanwhile; and each kind the trainer keeps (its mode, the rider's
    // weight) is served on its own, so a command of one kind never takes the other's retries.
    struct TrainerCommandState {
        // The ERG target last sent; none after any other command, so that the next target,
        // 0 W included, is sent whatever it is.
        std::optional<uint16_t> load;
        struct Served {
            bool served = false;  // the retry job sends its unanswered command again
            uint16_t retries = 0;
            // When the host gave it (the jobs' clock): its first resend waits a whole retry
            // interval from there, whenever the retry job's tick falls.
            boost::posix_time::ptime given;
        };
        std::array<Served, kTrainerCommandKinds> kinds{};

        Served& of(TrainerCommandKind kind) { return kinds[static_cast<int>(kind)]; }
    };
    std::array<TrainerCommandState, kChannels> trainerCommands;  // guarded by myLock
    // The one line that tells the host a smart trainer's command of the kind failed, after
    // `retries` resends.
    void smartTrainerCommandFailed(uint8_t channel, TrainerCommandKind kind, uint16_t retries);
    // How often an unanswered mode command is sent again before the host is told it failed.
    static constexpr uint16_t kModeCommandRetries = 11;
    // The retry job's period: an unanswered command is sent again once this long has passed
    // since it was given, then at each tick.
    static constexpr int kRetryIntervalMs = 1000;
    boost::shared_mutex myLock;

    std::atomic<uint16_t> wheelCirc{0};
    std::atomic<uint16_t> CTFoffset{0};
    // Whether the host gave an offset: every power meter opened or found later takes it too.
    std::atomic<bool> ctfOffsetGiven{false};
    static constexpr TrainerField kWheelCircumferenceField{"the wheel circumference", "mm", 1, 0,
                                                           65535};
    static constexpr TrainerField kOffsetField{"the offset", "", 1, 0, 65535};
    // What a channel's device number can be (0: any device).
    static constexpr TrainerField kDeviceNumberField{"the device number", "", 1, 0, 65535};
    // What the device number of a channel the console transmits on can be: it is the number
    // receivers pair with, and 0 is the receivers' "any device", never a transmitter's.
    static constexpr TrainerField kTransmitterNumberField{"the device number", "", 1, 1, 65535};

    std::array<std::atomic<uint8_t>, kChannels> channelStates{};
    std::array<std::atomic<bool>, kChannels> bChannelInUse{};
    std::array<std::atomic<bool>, kChannels> bChannelConnected{};
    std::array<std::atomic<uint8_t>, kChannels> ucChannelEventsSeen{};
    std::atomic<bool> bSettingUpChannel{false};
    // The host closed the channel ("-close") and the stick has not answered yet: it is closed
    // for every later command, as it is once the answer came. A set-up of the channel clears it.
    std::array<std::atomic<bool>, kChannels> closeAsked{};

    uint8_t aucResponseBuffer[kAntBufferSize] = {};
    uint8_t aucChannelBuffer[kAntBufferSize] = {};

    // The key set on network 0 unless the user gives the ANT+ network key (ANT_NETWORK_KEY),
    // and the key of network 1.
    static constexpr std::array<uint8_t, 8> kAntPlusNetworkKey =
        platform::antkey::kDefaultAntPlusKey;
    static constexpr std::array<uint8_t, 8> kSecondNetworkKey = {0xF0, 0x2D, 0x7A, 0x59,
                                                                 0xC6, 0x83, 0x1E, 0xB4};
    // What `resetANTSystem` sets on network 0 (the ANT+ channels and the virtual power one).
    std::array<uint8_t, 8> antPlusNetworkKey = kAntPlusNetworkKey;

  private:
    // The start-up's naps. The whole wait for the handshake, resets included, keeps to
    // kStartupLimitMs; it counts the naps at least at what they ask for (a nap of a test's
    // library returns at once) and the clock's time besides (opening a stick takes time too).
    void startupNap(uint32_t ms);
    uint64_t startupWaitedMs() const;
    static constexpr uint32_t kStartupLimitMs = 15000;
    // The naps of the console's waits (the start-up's, the tear-down's), and how long the
    // tear-down waits for the stick to answer the closes it sends.
    static constexpr uint32_t kNapMs = 50;
    static constexpr uint32_t kCloseAnswersWaitMs = 1000;
    // The channels whose close the tear-down sent and the stick has not answered yet (done with,
    // or refused); a stick that went away answers none of them.
    std::array<std::atomic<bool>, kChannels> closeAnswerAwaited{};
    void closeAnswered(uint8_t channel);
    std::chrono::steady_clock::time_point startupBegan{};
    uint64_t startupNappedMs = 0;

    AntLibrary& ant;
    std::string libraryPath;

    // Guards the channel structures, the channel objects, the discovered devices and the
    // signal rings. Never held across a library call or a call into a channel object.
    std::mutex tableMutex;
    std::array<ChannelStruct, kChannels> channelStructs{};
    std::array<std::shared_ptr<ISimBase>, kChannels> antDevices{};
    std::vector<std::shared_ptr<ISimBase>> discoveredDevices;
    // The devices the open scan has told the host of: a scan opened anew tells them again.
    std::set<uint16_t> toldOnScan;
    std::array<std::array<uint8_t, 32>, kChannels> lastXEventBuffer{};
    std::array<uint16_t, kChannels> eventBufferPointer{};
    std::array<bool, kChannels> signalValid{};

    // The ic400 trainers the host opened ("-ic400"), each a power tap and a resistance unit on
    // channels of their own: each unit is given its own power tap's device number once both are
    // identified (a second trainer, or the same one asked for again, is paired on its own).
    struct Ic400Pairing {
        uint8_t powerTapChannel, resistanceUnitChannel;
        std::weak_ptr<ISimBase> powerTap, resistanceUnit;
        bool sent = false;
    };
    std::mutex ic400Mutex;  // a leaf: nothing is called while it is held
    std::vector<Ic400Pairing> ic400Pairings;
    void pairIc400(uint8_t powerTapChannel, uint8_t resistanceUnitChannel);

    void handleChannelResponse(uint8_t answeredChannel);
    // A channel's set-up failed: the channel is closed and given back.
    void setUpFailed(uint8_t channel);
    // The channel whose set-up asked the stick for extended messages, and for its scan mode,
    // until the answer came (-1: none).
    std::atomic<int> extendedMessagesAsker{-1};
    std::atomic<int> scanModeAsker{-1};
    void handleStartupMessage();
    void handleCapabilities();
    void handleChannelStatus(uint8_t channel);
    void handleSerialError(uint8_t channel);
    void handleChannelIdAnswer(uint8_t channel);
    void handleOpenAnswer(uint8_t channel);
    void handleCloseAnswer(uint8_t channel);
    // Lets go of the channel's device and forgets the channel; the host is told it closed if
    // it carried a device or the scan.
    void giveChannelBack(uint8_t channel);
    void openWith(uint8_t channel, const ChannelStruct& base, uint16_t deviceNumber, uint8_t pair,
                  bool takesPairFlag, uint8_t proximityBin, std::shared_ptr<ISimBase> object);
    // Whether the channel is open. The stick's closed (or search time-out) event is the news
    // of an open channel; the closed event of a channel the host closed comes after the close
    // answer, which has done with the channel already: by then it may be being set up anew,
    // and the late event leaves it alone.
    bool isOpen(uint8_t channel) const;
    // Whether the channel is the scan channel, being set up or open: it has no object, and is
    // closed and told closed as every other channel is.
    bool isScanInUse(uint8_t channel);
    // The virtual power transmitters that are open, by channel.
    std::vector<std::pair<uint8_t, std::shared_ptr<VirtualPowerDisplay>>> openTransmitters();
    void forgetChannel(uint8_t channel);
    void setDevice(uint8_t channel, std::shared_ptr<ISimBase> object);
    std::shared_ptr<ISimBase> takeDevice(uint8_t channel);
    // Takes the channel's object and everything the console tied to it (the virtual power
    // transmitter, the ic400 pairing, the trainer's mode commands the retry job serves): the
    // channel is gone (closed, timed out, or taken by a reset of the stick).
    std::shared_ptr<ISimBase> letGoOfDevice(uint8_t channel);
    // Tells the host of each command the trainer of a channel that is gone had not confirmed
    // (a smart trainer's `pending`, taken from the retry job; an FE-C trainer's, still waiting
    // to be sent): it failed, once, as when a smart trainer's retries run out.
    void endTrainerCommands(uint8_t channel, const TrainerCommandState& pending,
                            const std::shared_ptr<ISimBase>& object);
    // The one line of an FE-C trainer's command that will never be sent.
    void fecCommandFailed(uint8_t channel, uint8_t command, uint16_t retries = 0);
    void logFailure(int code, const std::string& text, int flag, int channel);
};

// The callbacks given to the host library: they forward to `Console::current()`.
bool Test_ResponseCallback(uint8_t channel, uint8_t messageId);
bool Test_ChannelCallback(uint8_t channel, uint8_t event);
bool ScanningChannelCallback(uint8_t channel, uint8_t event);

}  // namespace spokewire
