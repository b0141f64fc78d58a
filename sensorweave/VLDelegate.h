#pragma once
// The console's controller. It learns from its own central manager when Bluetooth is powered
// on and then starts the shared connector; it turns the reader's commands into connect
// requests, disconnects and trainer commands; it keeps the list of connections it requested
// (their positions are the device numbers the host sees); and it answers the connector's and
// the connections' callbacks with output lines.
//
// Commands arrive on the standard-input worker, callbacks on the main thread: the list is
// guarded by one lock, never held while the connector or a connection is called.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VLConnector/connections/VLSensorConnection.h"
#include "VLConnector/connector/VLHardwareConnector.h"
#include "VLConnector/sensors/power/VLBikePowerDelegates.h"
#include "platform/ble/CentralManager.h"
#include "platform/ble/CentralManagerDelegate.h"
#include "sensorweave/ConsoleCommands.h"
#include "sensorweave/Output.h"

namespace sensorweave {

class VLDelegate : public ConsoleCommands,
                   public VLHardwareConnectorDelegate,
                   public VLSensorConnectionDelegate,
                   public platform::ble::CentralManagerDelegate,
                   public VLBikePowerDelegate,
                   public VLBikeTrainerDelegate,
                   public std::enable_shared_from_this<VLDelegate> {
  public:
    static constexpr const char* kBuildVersion = "080412015";
    // The position of a connection that is not in the list; no line carries it.
    static constexpr uint64_t kNotFound = UINT64_MAX;
    // Failed trainer mode changes and spindown starts are retried this often, then reported.
    static constexpr int32_t kMaxTrainerRetries = 5;

    // Creates the console's own central manager on the main queue; its state reports start
    // the connector.
    void start();

    // Runs `handle` (the handling of what one read of standard input brought) so that it never
    // overlaps the first "version" line: commands handled before that line is out are refused
    // (a connect as "not ready") and their lines all come before it; from then on they are
    // taken. Called on the standard-input worker.
    void handleCommands(const std::function<void()>& handle);
    // The first "version" line is out: commands are taken.
    bool commandsTaken() const { return commandsTaken_; }

    // Commands (standard-input worker).
    void connect(int32_t type, int32_t subType) override;
    void connect(int32_t type, int32_t subType, std::optional<std::string> deviceUUID) override;
    // Each ends the connection in whatever status it is (its link lost and coming back
    // included), unless it is ending already. A disconnect is answered at once: the entry goes,
    // with its one "disconnected" line, whatever the connection was doing.
    void disconnect(uint64_t deviceNum) override;
    void disconnectAll() override;
    void setExitingApplication(bool exiting) override;
    bool exitingApplication() const;
    // Stores the host's wheel (in metres) in the connector's settings; it stays the wheel across
    // the radio's power cycles, whose start-up sets the default 2.096 m only while the host has
    // set none.
    void setBikeWheelCircumference(float millimetres) override;
    void setLoad(int64_t watts) override;
    void setGrade(float grade) override;
    void setStandardMode(int32_t level) override;
    void setBraskVars(uint64_t deviceNum, bool hasProFlywheel, bool spindownEnabled) override;
    void setInitSpindown() override;
    void setBrakeResistance(float resistance) override;
    void manualZero() override;

    // Central manager (main queue).
    void centralManagerDidUpdateState(
        const std::shared_ptr<platform::ble::CentralManager>& central) override;

    // Connector callbacks (main thread).
    void hardwareConnectorConnectedSensor(VLHardwareConnector& connector,
                                          const std::shared_ptr<VLSensorConnection>& c) override;
    void hardwareConnectorDisconnectedSensor(VLHardwareConnector& connector,
                                             const std::shared_ptr<VLSensorConnection>& c) override;
    void hardwareConnectorStateChanged(VLHardwareConnector& connector, int32_t state) override;
    void hardwareConnectorHasData() override;
    void hardwareConnectorHasFirmwareUpdateAvailableForConnection(
        VLHardwareConnector& connector, const std::shared_ptr<VLSensorConnection>& c, bool required,
        const std::string& utilityAppURL) override;

    // Connection callbacks (main thread).
    void connectionDidTimeout(const std::shared_ptr<VLSensorConnection>& connection) override;
    void connectionStateChanged(const std::shared_ptr<VLSensorConnection>& connection,
                                VLSensorConnectionStatus status) override;

    // Power meter answers (main thread).
    void cpmConnectionDidReceiveCalibrationResponse(
        const VLBikePowerConnectionPtr& connection,
        const VLCPMCalibrationResponseObject& response) override;

    // Trainer answers (main thread). A mode change is told in two calls, the one with what the
    // answer is to first.
    void cpmConnectionDidSetTrainerMode(const VLBikePowerConnectionPtr& connection,
                                        VLTrainerMode mode, const VLTrainerModeParams& params,
                                        const VLTrainerResponseInfo& info) override;
    void cpmConnectionDidSetTrainerMode(const VLBikePowerConnectionPtr& connection,
                                        VLTrainerMode mode, uint8_t status) override;
    void cpmConnectionDidReceiveTrainerReadModeResponse(const VLBikePowerConnectionPtr& connection,
                                                        uint8_t status,
                                                        VLTrainerMode mode) override;
    // A grade the trainer refused, never answered, or a newer grade replaced.
    void cpmConnectionDidSetTrainerGrade(const VLBikePowerConnectionPtr& connection,
                                         uint8_t status) override;
    void cpmConnectionDidReceiveTrainerInitSpindownResponse(
        const VLBikePowerConnectionPtr& connection, uint8_t status) override;
    void cpmConnectionDidReceiveTrainerSpindownResult(const VLBikePowerConnectionPtr& connection,
                                                      float spindownTime, float temperature,
                                                      uint16_t offset) override;
    void cpmConnectionDidReceiveBraskSpindownResult(const VLBikePowerConnectionPtr& connection,
                                                    uint32_t period) override;
    void cpmConnectionDidReceiveBraskSetProFlywheelEnabled(
        const VLBikePowerConnectionPtr& connection, bool proFlywheel, bool spindownEnabled,
        bool response) override;

    // Writes the sample lines of every listed connection.
    void updateData();

    static std::string nameFromSensorType(int32_t type);
    static std::string nameFromNetworkType(int32_t type);

    std::vector<std::shared_ptr<VLSensorConnection>> connections() const;
    int32_t currentConnectSubtype() const;
    // True while a Veldr trainer is searched for (its two subtypes in turn, one per time-out).
    bool searchingForVeldr() const;
    // Takes the connections listed after the first `count` off the list and ends them, so that
    // the next connection requested gets position `count` again, and ends a Veldr search (also
    // when nothing is listed after `count`). No command does this: it is how a harness that hands
    // one console to many hosts in turn puts the list back.
    void forgetConnectionsAfter(size_t count);

    // How a connect command asks the connector for its connection; a test may pass time on
    // the manual clock inside the request, as the library's threads can while it runs.
    using ConnectionRequester = std::function<std::shared_ptr<VLSensorConnection>(
        const std::shared_ptr<VLConnectionParams>& params, VLError* error)>;
    void setConnectionRequesterForTesting(ConnectionRequester requester) {
        connectionRequester_ = std::move(requester);
    }

  private:
    // Tells the host of a listed connection's link: its "found" line.
    void announceConnected(const std::shared_ptr<VLSensorConnection>& c);
    // A connect command's request has returned (with `connection`, or none): whether that
    // connection's link came up before it was listed (mutex_ held).
    bool endRequestUnderWayLocked(const std::shared_ptr<VLSensorConnection>& connection);
    // What the console asked for when it requested a connection.
    struct Request {
        bool bluetoothOnly = false;  // a request for one Bluetooth LE device (by its UUID)
        int32_t subType = 0;
        std::string deviceUUID;
    };
    void noteRequest(const std::shared_ptr<VLSensorConnection>& connection, Request request);
    void noteRequestLocked(const std::shared_ptr<VLSensorConnection>& connection,
                           Request request);  // mutex_ held
    std::optional<Request> requestOf(const std::shared_ptr<VLSensorConnection>& connection) const;

    // One more retry of the spindown set-up on this counter, or none left (which ends the
    // set-up; mutex_ held).
    bool takeSpindownRetry(int32_t& counter);
    void retrySpindownSetUp(bool retry, int32_t code, const char* again, const char* givenUp);
    // Sends the spindown start to `trainers`, the set-up pending until one of them answers.
    void startSpindownSetUp(const std::vector<std::shared_ptr<VLBikePowerConnection>>& trainers);
    // A listed trainer has ended: a spindown set-up that only it could answer ends with it.
    void endSpindownSetUpWith(const std::shared_ptr<VLSensorConnection>& ended);

    // Takes a connection off the list: its position, none when it is not listed, or when the
    // console is exiting and the host did not end it itself (then entries stay, unannounced).
    std::optional<uint64_t> takeOffList(const std::shared_ptr<VLSensorConnection>& connection,
                                        bool endedByHost);
    // Takes an ended connection off the list and tells the host with its one "disconnected"
    // line; false when it was not listed. `endedByHost`: the host's own disconnect, answered
    // also on the way out.
    bool endEntry(const std::shared_ptr<VLSensorConnection>& connection, bool endedByHost);
    // The listed connection at `deviceNum`; none when there is no such entry, and then the host
    // is told that `command` was refused, with the numbers it has at that line.
    std::shared_ptr<VLSensorConnection> entryAt(uint64_t deviceNum, const char* command);
    // Position of a connection in the list (by identity); kNotFound when absent.
    uint64_t positionOf(const std::shared_ptr<VLSensorConnection>& connection) const;
    // Writes a line that names `connection` by its device number: the number is taken and the
    // line written under the numbering lock, so that the line carries the number the host has
    // for the device at that line, whatever the host's commands change meanwhile. Nothing is
    // written for a connection that is not listed: after an entry's "disconnected" line nothing
    // more is told of it (what it still had asked was ended before that line). `write` only
    // writes: what it needs is read before.
    void writeNamingListed(const std::shared_ptr<VLSensorConnection>& connection,
                           const std::function<void(uint64_t position)>& write) const;
    // Ends, as not done, what the host asked of an entry that goes and is still unanswered: its
    // manual zero, its flywheel set-ups and a spindown set-up only it could answer. Written just
    // before the entry's "disconnected" line (numbering lock held).
    void endRequestsOf(const std::shared_ptr<VLSensorConnection>& connection, uint64_t position);
    static void writeZeroOutcome(uint64_t position, const VLCPMCalibrationResponseObject& response);
    static void writeFlywheelAnswer(bool proFlywheel, bool spindownEnabled, bool response);
    // Asks the connector for a connection and lists it; `subtypeOnceTaken` becomes the
    // subtype tried last once the request is taken (a refused one changes nothing).
    void request(int32_t type, int32_t subType, std::optional<std::string> deviceUUID,
                 std::optional<int32_t> subtypeOnceTaken);
    void vorlaTrainerConnect();
    // The fields of a "found" line but the device number, read from the connection.
    struct FoundFields {
        std::string sensorName;
        Output::Field deviceId, deviceName, powerType, firmwareRevision, serialNumber;
    };
    static FoundFields foundFields(const std::shared_ptr<VLSensorConnection>& connection,
                                   const std::shared_ptr<VLBTLECommonData>& common,
                                   bool typeAsPowerType);
    static void writeFoundLine(const FoundFields& found, uint64_t position);
    // Whether heart-rate data is still to be announced with a "found" line; from now on it is
    // not (until the next heart-rate connect).
    bool takeHeartRateAnnouncement();
    std::shared_ptr<VLHardwareConnector> connector() const;
    // Writes the "version" line of a power-on once (main thread).
    void writePendingVersion();
    // Writes a "version" line; from the first one on, commands are taken.
    void writeVersion(const std::string& text, uint64_t state);
    // Every listed bike power connection, in list order.
    std::vector<std::shared_ptr<VLBikePowerConnection>> powerConnections() const;
    // Every listed bike power connection, for a trainer command that the host gave as `command`;
    // with none listed, the host is told that it was refused.
    std::vector<std::shared_ptr<VLBikePowerConnection>> powerConnectionsFor(
        const std::string& command) const;
    // Tells the host that `power` refused its command (`command` names it as the host gave it).
    void refusedBy(const std::shared_ptr<VLBikePowerConnection>& power,
                   const std::string& command) const;

    // Held while a read is handled before the first "version" line and while a "version" line
    // is written, so that the two never overlap; nothing handled under it waits for the main
    // thread (a connect is refused without asking the connector).
    std::mutex startupGate_;
    std::atomic<bool> commandsTaken_{false};  // set under startupGate_

    // Held across a change of the list and the line that tells the host of it ("searching",
    // "disconnected"), and across the taking of a device number and the line that carries it,
    // so that lines come in the order of the changes and every line names a device by the
    // number the host has for it then. Taken before mutex_; nothing but the list and the output
    // is used under it.
    mutable std::mutex numberingMutex_;
    mutable std::mutex mutex_;  // the fields below; nothing is called out while it is held
    std::vector<std::shared_ptr<VLSensorConnection>> deviceConnections_;
    std::shared_ptr<platform::ble::CentralManager> manager_;
    std::shared_ptr<VLHardwareConnector> connector_;
    bool hrInitialized_ = false;
    bool exitingApplication_ = false;
    int32_t spindownStartRetries_ = 0;
    // Retries of a spindown set-up whose mode change the trainer refused.
    int32_t spindownRequestCounter_ = 0;
    // A spindown start was sent and not yet answered for good, and the trainers it went to.
    bool spindownSetUpPending_ = false;
    std::vector<std::shared_ptr<VLSensorConnection>> spindownSetUpTrainers_;
    // The trainer whose mode answer being told is its refusal to change into its spindown mode
    // for a spindown start (not the answer to a mode change asked); none for any other.
    std::shared_ptr<VLSensorConnection> modeAnswerOfSpindownStart_;
    // Manual zeros sent and not yet answered, one entry per zero, and flywheel set-ups sent and
    // not yet answered, in the order sent (a trainer answers them in turn).
    std::vector<std::shared_ptr<VLSensorConnection>> pendingZeros_;
    struct FlywheelSetUp {
        std::shared_ptr<VLSensorConnection> trainer;
        bool proFlywheel;
        bool spindownEnabled;
    };
    std::vector<FlywheelSetUp> pendingFlywheelSetUps_;
    int32_t connectionRequestCounter_ = 0;
    // Connect commands whose request to the connector has not returned yet, and the links
    // that came up meanwhile on connections not yet listed.
    int32_t requestsUnderWay_ = 0;
    std::vector<std::weak_ptr<VLSensorConnection>> connectedBeforeListed_;
    ConnectionRequester connectionRequester_;
    std::vector<std::pair<std::weak_ptr<VLSensorConnection>, Request>> requests_;
    int32_t currentConnectSubtype_ = 0;
    // The central manager's state of a power-on whose "version" line waits for the connector.
    std::optional<uint64_t> pendingVersionState_;
    // The wheel circumference the host set (metres); none before its first command 8. The lock
    // also spans each write of the wheel into the settings, so that the last one written is the
    // host's latest.
    std::mutex wheelMutex_;
    std::optional<float> hostWheelCircumference_;
};

}  // namespace sensorweave
