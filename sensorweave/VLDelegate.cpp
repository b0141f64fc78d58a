#include "sensorweave/VLDelegate.h"

#include <algorithm>
#include <utility>

#include "VLConnector/core/VLSensorTypes.h"
#include "VLConnector/sensordata/VLBikePowerData.h"
#include "VLConnector/sensors/heartrate/VLHeartrateConnection.h"
#include "VLConnector/sensors/power/VLBikePowerConnection.h"
#include "VLConnector/sensors/power/VLTrainerTypes.h"
#include "VLConnector/sensors/speedcadence/VLBikeSpeedCadenceConnection.h"
#include "VLConnector/settings/VLConnectorSettings.h"
#include "platform/ble/Backend.h"
#include "platform/log/SystemLog.h"
#include "platform/runtime/DispatchQueue.h"
#include "sensorweave/Output.h"

namespace sensorweave {

namespace {

std::string versionText(const char* api) {
    return format("%s.%s", api, VLDelegate::kBuildVersion);
}

// The two subtypes a Veldr trainer is searched for by, in turn.
bool isVeldr(int32_t subType) {
    return subType == VL_SENSOR_SUBTYPE_VELDR || subType == VL_SENSOR_SUBTYPE_VELDR_SNAP;
}

// A connection asked to end is ended whatever it is doing: searching, connected, or waiting for
// its link to come back (which would otherwise bring it back to a host that let it go). One
// already ending, or ended, is left to end.
bool needsEnding(const std::shared_ptr<VLSensorConnection>& c) {
    return !c->isEnding();
}

}  // namespace

std::string VLDelegate::nameFromSensorType(int32_t type) {
    switch (type) {
        case VL_SENSORTYPE_HEARTRATE:
            return "hr";
        case VL_SENSORTYPE_BIKE_SPEED_CADENCE:
            return "spcd";
        case VL_SENSORTYPE_BIKE_POWER:
            return "pw";
        default:
            return "Unknown";
    }
}

std::string VLDelegate::nameFromNetworkType(int32_t type) {
    switch (type) {
        case 1:
            return "ANT+";
        case 2:
            return "BTLE";
        case 4:
            return "Suunto";
        default:
            return "Unknown";
    }
}

void VLDelegate::start() {
    manager_ = platform::ble::defaultBackend()->createCentral(weak_from_this(),
                                                              platform::DispatchQueue::main());
}

void VLDelegate::handleCommands(const std::function<void()>& handle) {
    std::unique_lock<std::mutex> gate(startupGate_);
    if (commandsTaken_)
        gate.unlock();
    handle();
}

void VLDelegate::writeVersion(const std::string& text, uint64_t state) {
    std::lock_guard<std::mutex> gate(startupGate_);
    Output::writeVersion(text, state);
    commandsTaken_ = true;
}

std::shared_ptr<VLHardwareConnector> VLDelegate::connector() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connector_;
}

std::vector<std::shared_ptr<VLSensorConnection>> VLDelegate::connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deviceConnections_;
}

bool VLDelegate::searchingForVeldr() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return isVeldr(currentConnectSubtype_);
}

void VLDelegate::forgetConnectionsAfter(size_t count) {
    std::vector<std::shared_ptr<VLSensorConnection>> forgotten;
    {
        std::lock_guard<std::mutex> numbering(numberingMutex_);
        std::lock_guard<std::mutex> lock(mutex_);
        if (isVeldr(currentConnectSubtype_))
            currentConnectSubtype_ = 0;
        if (deviceConnections_.size() <= count)
            return;
        forgotten.assign(deviceConnections_.begin() + static_cast<ptrdiff_t>(count),
                         deviceConnections_.end());
        deviceConnections_.resize(count);
        std::erase_if(requests_, [&](const auto& entry) {
            auto known = entry.first.lock();
            return !known ||
                   std::find(forgotten.begin(), forgotten.end(), known) != forgotten.end();
        });
        auto isForgotten = [&](const std::shared_ptr<VLSensorConnection>& c) {
            return std::find(forgotten.begin(), forgotten.end(), c) != forgotten.end();
        };
        std::erase_if(pendingZeros_, isForgotten);
        std::erase_if(pendingFlywheelSetUps_,
                      [&](const FlywheelSetUp& setUp) { return isForgotten(setUp.trainer); });
    }
    for (const auto& connection : forgotten) {
        if (needsEnding(connection))
            connection->disconnect();
    }
}

int32_t VLDelegate::currentConnectSubtype() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return currentConnectSubtype_;
}

void VLDelegate::noteRequest(const std::shared_ptr<VLSensorConnection>& connection,
                             Request request) {
    std::lock_guard<std::mutex> lock(mutex_);
    noteRequestLocked(connection, std::move(request));
}

void VLDelegate::noteRequestLocked(const std::shared_ptr<VLSensorConnection>& connection,
                                   Request request) {
    std::erase_if(requests_, [&](const auto& entry) {
        auto known = entry.first.lock();
        return !known || known == connection;
    });
    requests_.emplace_back(connection, std::move(request));
}

std::optional<VLDelegate::Request> VLDelegate::requestOf(
    const std::shared_ptr<VLSensorConnection>& connection) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [weak, request] : requests_)
        if (weak.lock() == connection)
            return request;
    return std::nullopt;
}

uint64_t VLDelegate::positionOf(const std::shared_ptr<VLSensorConnection>& connection) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(deviceConnections_.begin(), deviceConnections_.end(), connection);
    return it == deviceConnections_.end() ? kNotFound
                                          : static_cast<uint64_t>(it - deviceConnections_.begin());
}

void VLDelegate::writeNamingListed(const std::shared_ptr<VLSensorConnection>& connection,
                                   const std::function<void(uint64_t position)>& write) const {
    std::lock_guard<std::mutex> numbering(numberingMutex_);
    const uint64_t position = positionOf(connection);
    if (position != kNotFound)
        write(position);
}

std::shared_ptr<VLSensorConnection> VLDelegate::entryAt(uint64_t deviceNum, const char* command) {
    std::lock_guard<std::mutex> numbering(numberingMutex_);
    size_t count;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        count = deviceConnections_.size();
        if (deviceNum < count)
            return deviceConnections_[deviceNum];
    }
    Output::log(1,
                format("%s: %ld. Expected between 0 and %ld", command, static_cast<long>(deviceNum),
                       static_cast<long>(count) - 1),
                kLevelError);
    return nullptr;
}

void VLDelegate::centralManagerDidUpdateState(
    const std::shared_ptr<platform::ble::CentralManager>& central) {
    using platform::ble::CentralState;
    CentralState state = central->state();
    auto stateNumber = static_cast<uint64_t>(state);
    if (state == CentralState::PoweredOn) {
        auto shared = VLHardwareConnector::sharedConnector();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            connector_ = shared;
        }
        shared->setDelegate(weak_from_this());
        shared->setSampleTimerDataCheck(false);
        shared->setSampleRate(1.0);
        // The default wheel only while the host has set none: a radio that goes off and on
        // keeps the host's wheel, or every speed and distance after it would be wrong. Under the
        // wheel's lock, so a wheel the host sets meanwhile is not overwritten by the one read.
        {
            std::lock_guard<std::mutex> wheel(wheelMutex_);
            shared->settings()->setBikeWheelCircumference(hostWheelCircumference_.value_or(2.096f));
        }
        shared->settings()->setUseMetricUnits(true);
        shared->enableBTLE(true);
        // The host may send a connect command as soon as it reads the version line, so the line
        // waits until the connector takes them: its Bluetooth LE bit (0x08) is set.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pendingVersionState_ = stateNumber;
        }
        if (shared->isBTLEEnabled())
            writePendingVersion();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pendingVersionState_.reset();
    }
    writeVersion(versionText("0.0.0"), stateNumber);
    switch (state) {
        case CentralState::Unsupported:
            Output::log(4, "The platform/hardware doesn't support Bluetooth Low Energy.",
                        kLevelError);
            break;
        case CentralState::Unauthorized:
            Output::log(4, "The app is not authorized to use Bluetooth Low Energy.", kLevelError);
            break;
        case CentralState::PoweredOff:
            Output::log(3, "Bluetooth is currently powered off.", kLevelError);
            break;
        default:
            Output::log(3, "Bluetooth State is unknown.", kLevelError);
            break;
    }
}

void VLDelegate::connect(int32_t type, int32_t subType) {
    std::optional<int32_t> searching;
    if (subType == VL_SENSOR_SUBTYPE_VELDR && commandsTaken_) {
        Output::log(0, "Starting timer for Vorla Veldr connection", kLevelInfo);
        subType = VL_SENSOR_SUBTYPE_VELDR_SNAP;
        searching = VL_SENSOR_SUBTYPE_VELDR_SNAP;
    }
    request(type, subType, std::nullopt, searching);
}

void VLDelegate::connect(int32_t type, int32_t subType, std::optional<std::string> deviceUUID) {
    std::optional<int32_t> searching;
    if (deviceUUID) {
        searching = subType == VL_SENSOR_SUBTYPE_VELDR_SNAP || subType == VL_SENSOR_SUBTYPE_VELDR
                        ? VL_SENSOR_SUBTYPE_VELDR
                        : -1;
    }
    request(type, subType, std::move(deviceUUID), searching);
}

void VLDelegate::request(int32_t type, int32_t subType, std::optional<std::string> deviceUUID,
                         std::optional<int32_t> subtypeOnceTaken) {
    if (type != VL_SENSORTYPE_BIKE_POWER && type != VL_SENSORTYPE_BIKE_SPEED_CADENCE &&
        type != VL_SENSORTYPE_HEARTRATE)
        return;
    if (!commandsTaken_) {
        // Before the "version" line the radio and the library are still starting: the host is
        // told so whatever state they have reached, nothing changes, and the connector is not
        // asked (the main thread may be waiting to write that line).
        Output::log(0, "Requesting new sensor connection", kLevelInfo);
        Output::log(0, "ERROR: The communication hardware is not ready.", kLevelError);
        return;
    }
    if (exitingApplication()) {
        // After the exit command every connection is being ended and the program is about to
        // end: a connection asked for now would never run, and nothing would end it.
        Output::log(0, "Requesting new sensor connection", kLevelInfo);
        Output::log(0, "ERROR: The console is exiting.", kLevelError);
        return;
    }
    auto params = std::make_shared<VLConnectionParams>();
    params->setSensorType(static_cast<VLSensorType>(type));
    params->setSensorSubType(static_cast<VLSensorSubType>(subType));
    bool trainerSubtype =
        subType == VL_SENSOR_SUBTYPE_VELDR_SNAP || subType == VL_SENSOR_SUBTYPE_VELDR;
    if (deviceUUID) {
        params->setNetworkType(VL_NETWORKTYPE_BTLE);
        auto device = std::make_shared<VLDeviceParams>();
        device->setDeviceUUIDString(*deviceUUID);
        device->setNetworkType(VL_NETWORKTYPE_BTLE);
        params->setDevice1(device);
    }
    if (trainerSubtype)
        params->setSearchTimeout(5);

    Output::log(0, "Requesting new sensor connection", kLevelInfo);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++requestsUnderWay_;
    }
    VLError error;
    auto connection =
        connectionRequester_
            ? connectionRequester_(params, &error)
            : VLHardwareConnector::sharedConnector()->requestSensorConnection(params, 0, &error);
    if (!error.text.empty()) {
        Output::log(0, "ERROR: " + error.text, kLevelError);
    }
    if (!connection) {
        std::lock_guard<std::mutex> lock(mutex_);
        endRequestUnderWayLocked(nullptr);
        return;
    }
    connection->setDelegate(weak_from_this());
    // The link may have come up on the main thread before the request returned here: its
    // "found" line follows the "searching" line that lists it.
    bool connectedBeforeListed = false;
    {
        // The line goes out in the order of the list's changes, so the host numbers as the list
        // does.
        std::lock_guard<std::mutex> numbering(numberingMutex_);
        uint64_t position;
        {
            // A request for a device already in the list gets that entry back; it is listed once.
            std::lock_guard<std::mutex> lock(mutex_);
            connectedBeforeListed = endRequestUnderWayLocked(connection);
            // What the request means for the console holds once it is taken: a refused one (the
            // radio off) changes nothing.
            if (type == VL_SENSORTYPE_HEARTRATE)
                hrInitialized_ = false;
            if (subtypeOnceTaken)
                currentConnectSubtype_ = *subtypeOnceTaken;
            noteRequestLocked(connection,
                              {deviceUUID.has_value(), subType, deviceUUID.value_or("")});
            auto it = std::find(deviceConnections_.begin(), deviceConnections_.end(), connection);
            if (it == deviceConnections_.end()) {
                deviceConnections_.push_back(connection);
                it = deviceConnections_.end() - 1;
            }
            position = static_cast<uint64_t>(it - deviceConnections_.begin());
        }
        Output::writeSearchStarted(nameFromSensorType(type), position, deviceUUID);
    }
    // Announced on the main thread, where the connector tells of every link.
    if (connectedBeforeListed) {
        std::weak_ptr<VLDelegate> weak = weak_from_this();
        platform::DispatchQueue::main()->async([weak, connection] {
            if (auto self = weak.lock())
                self->announceConnected(connection);
        });
    }
}

bool VLDelegate::endRequestUnderWayLocked(const std::shared_ptr<VLSensorConnection>& connection) {
    --requestsUnderWay_;
    bool connectedBeforeListed = false;
    for (auto it = connectedBeforeListed_.begin(); it != connectedBeforeListed_.end();) {
        const auto early = it->lock();
        if (connection && early == connection)
            connectedBeforeListed = true;
        // What no request under way can claim any more is let go.
        if (!early || early == connection || requestsUnderWay_ == 0)
            it = connectedBeforeListed_.erase(it);
        else
            ++it;
    }
    return connectedBeforeListed;
}

void VLDelegate::vorlaTrainerConnect() {
    int32_t subType;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        subType = currentConnectSubtype_;
    }
    if (subType == VL_SENSOR_SUBTYPE_VELDR)
        subType = VL_SENSOR_SUBTYPE_VELDR_SNAP;
    else if (subType == VL_SENSOR_SUBTYPE_VELDR_SNAP)
        subType = VL_SENSOR_SUBTYPE_VELDR;
    request(VL_SENSORTYPE_BIKE_POWER, subType, std::nullopt, subType);
}

void VLDelegate::disconnect(uint64_t deviceNum) {
    auto connection = entryAt(deviceNum, "DISCONNECT");
    if (!connection)
        return;
    if (needsEnding(connection)) {
        platform::logToStderr("Disconnecting sensor connection");
        connection->disconnect();
    }
    // Answered here, whatever the connection was doing and whichever of its end's reports
    // comes first (a search ends without one, and one that timed out has ended already): the
    // host's entry goes with its one "disconnected" line, and the reports that follow find no
    // entry to tell of. So also on the way out: the exit ends every connection silently, but a
    // disconnect the host gives is answered as ever.
    endEntry(connection, true);
}

std::optional<uint64_t> VLDelegate::takeOffList(
    const std::shared_ptr<VLSensorConnection>& connection, bool endedByHost) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(deviceConnections_.begin(), deviceConnections_.end(), connection);
    // On the way out no "disconnected" line tells the host of a connection ending, so the entry
    // stays: the devices listed after it keep the numbers the host knows them by in the lines
    // still written while the connections end.
    if (it == deviceConnections_.end() || (exitingApplication_ && !endedByHost))
        return std::nullopt;
    auto position = static_cast<uint64_t>(it - deviceConnections_.begin());
    deviceConnections_.erase(it);
    return position;
}

bool VLDelegate::endEntry(const std::shared_ptr<VLSensorConnection>& connection, bool endedByHost) {
    const std::string name = nameFromSensorType(connection->sensorType());
    std::lock_guard<std::mutex> numbering(numberingMutex_);
    const std::optional<uint64_t> position = takeOffList(connection, endedByHost);
    if (!position)
        return false;
    // The end of the entry ends what it was asked: each request is answered before the line
    // that tells the host the entry went, under the number it had.
    endRequestsOf(connection, *position);
    Output::writeDeviceDisconnected(name, *position);
    return true;
}

void VLDelegate::endRequestsOf(const std::shared_ptr<VLSensorConnection>& connection,
                               uint64_t position) {
    size_t zeros;
    std::vector<FlywheelSetUp> setUps;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        zeros = static_cast<size_t>(std::erase(pendingZeros_, connection));
        for (auto it = pendingFlywheelSetUps_.begin(); it != pendingFlywheelSetUps_.end();) {
            if (it->trainer == connection) {
                setUps.push_back(*it);
                it = pendingFlywheelSetUps_.erase(it);
            } else {
                ++it;
            }
        }
    }
    VLCPMCalibrationResponseObject neverAnswered{};
    neverAnswered.bResponseSuccess = false;
    neverAnswered.ucResponseStatus = 255;
    for (size_t i = 0; i < zeros; ++i)
        writeZeroOutcome(position, neverAnswered);
    for (const auto& setUp : setUps)
        writeFlywheelAnswer(setUp.proFlywheel, setUp.spindownEnabled, false);
    endSpindownSetUpWith(connection);
}

void VLDelegate::disconnectAll() {
    for (const auto& connection : connections()) {
        if (needsEnding(connection)) {
            platform::logToStderr("Disconnecting sensor connection");
            connection->disconnect();
        }
    }
}

void VLDelegate::setExitingApplication(bool exiting) {
    std::lock_guard<std::mutex> lock(mutex_);
    exitingApplication_ = exiting;
}

bool VLDelegate::exitingApplication() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return exitingApplication_;
}

void VLDelegate::setBikeWheelCircumference(float millimetres) {
    const float metres = millimetres / 1000.0f;
    const auto shared = connector();
    std::lock_guard<std::mutex> wheel(wheelMutex_);
    hostWheelCircumference_ = metres;
    if (shared) {
        shared->settings()->setBikeWheelCircumference(metres);
    } else {
        VLConnectorSettings::shared()->setBikeWheelCircumference(metres);
    }
}

std::vector<std::shared_ptr<VLBikePowerConnection>> VLDelegate::powerConnections() const {
    std::vector<std::shared_ptr<VLBikePowerConnection>> power;
    for (const auto& connection : connections()) {
        if (auto p = std::dynamic_pointer_cast<VLBikePowerConnection>(connection)) {
            power.push_back(p);
        }
    }
    return power;
}

std::vector<std::shared_ptr<VLBikePowerConnection>> VLDelegate::powerConnectionsFor(
    const std::string& command) const {
    auto power = powerConnections();
    // Nothing listed to take it (before the first connect, or after the last trainer ended):
    // the host is told the command went nowhere.
    if (power.empty())
        Output::log(1, command + ". Refused: no power meter or trainer is listed", kLevelError);
    return power;
}

void VLDelegate::refusedBy(const std::shared_ptr<VLBikePowerConnection>& power,
                           const std::string& command) const {
    // The device took nothing of it (not there yet, no trainer, or its control point full). One
    // that went meanwhile has had its end told.
    writeNamingListed(power, [&](uint64_t device) {
        Output::log(1,
                    format("%s. Refused by device %ld", command.c_str(), static_cast<long>(device)),
                    kLevelError);
    });
}

void VLDelegate::setLoad(int64_t watts) {
    Output::log(format("SetLoad: %ld", static_cast<long>(watts)), kLevelTrace);
    const auto command = format("SET_LOAD: %ld", static_cast<long>(watts));
    for (const auto& power : powerConnectionsFor(command)) {
        if (!power->trainerSetErgMode(static_cast<uint16_t>(watts)))
            refusedBy(power, command);
    }
}

void VLDelegate::setGrade(float grade) {
    Output::log(format("SetGrade: %1.2f", grade), kLevelTrace);
    const auto command = format("SET_GRADE: %1.3f", grade);
    for (const auto& power : powerConnectionsFor(command)) {
        const bool mode = power->trainerSetSimMode(85.0f, 0.004f, 0.6f);
        const bool set = power->trainerSetGrade(grade);
        if (!power->trainerReadMode() || !set || !mode)
            refusedBy(power, command);
    }
}

void VLDelegate::setStandardMode(int32_t level) {
    Output::log(format("setStandardMode: %1d", level), kLevelTrace);
    const auto command = format("SET_LEVEL: %d", level);
    for (const auto& power : powerConnectionsFor(command)) {
        if (!power->trainerSetStandardMode(level))
            refusedBy(power, command);
    }
}

void VLDelegate::setBraskVars(uint64_t deviceNum, bool hasProFlywheel, bool spindownEnabled) {
    // The list is only touched inside its bounds, and only a power connection is configured.
    auto entry = entryAt(deviceNum, "SET_KINETIC_PRO_FLYWHEEL");
    if (!entry)
        return;
    auto power = std::dynamic_pointer_cast<VLBikePowerConnection>(entry);
    if (!power) {
        Output::log(1,
                    format("SET_KINETIC_PRO_FLYWHEEL: %ld is not a power sensor",
                           static_cast<long>(deviceNum)),
                    kLevelError);
        return;
    }
    power->setCpmDelegate(std::weak_ptr<VLBikePowerDelegate>(shared_from_this()));
    power->setBtDelegate(std::weak_ptr<VLBikeTrainerDelegate>(shared_from_this()));
    // A set-up asked while another runs waits its turn; one that cannot reach the trainer (no
    // link yet) is answered now as not done, the way a failed one is. Noted before it is sent, as
    // the answer may come at once.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (std::find(deviceConnections_.begin(), deviceConnections_.end(), entry) !=
            deviceConnections_.end())
            pendingFlywheelSetUps_.push_back({entry, hasProFlywheel, spindownEnabled});
    }
    if (!power->braskSetProFlyWheelEnabled(hasProFlywheel, spindownEnabled)) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = std::find_if(pendingFlywheelSetUps_.rbegin(), pendingFlywheelSetUps_.rend(),
                                   [&](const FlywheelSetUp& s) { return s.trainer == entry; });
            if (it != pendingFlywheelSetUps_.rend())
                pendingFlywheelSetUps_.erase(std::next(it).base());
        }
        Output::log(5,
                    "Pro Flywheel configuration could not be sent: the trainer is not connected.",
                    kLevelError);
        Output::writeInRideParamsSet(hasProFlywheel ? 1 : 0, spindownEnabled ? 1 : 0, 0);
    }
}

void VLDelegate::setInitSpindown() {
    Output::log("setInitSpindown", kLevelTrace);
    startSpindownSetUp(powerConnectionsFor("INIT_SPINDOWN"));
}

void VLDelegate::startSpindownSetUp(
    const std::vector<std::shared_ptr<VLBikePowerConnection>>& trainers) {
    {
        // Pending until a trainer it went to answers the spindown start (or its retries run
        // out, or those trainers end); set before sending, as the answer may come at once.
        std::lock_guard<std::mutex> lock(mutex_);
        spindownSetUpPending_ = true;
        spindownSetUpTrainers_.assign(trainers.begin(), trainers.end());
    }
    bool sent = false;
    for (const auto& power : trainers) {
        if (power->trainerInitSpindown()) {
            sent = true;
        } else {
            // This one will never answer it.
            refusedBy(power, "INIT_SPINDOWN");
            std::lock_guard<std::mutex> lock(mutex_);
            std::erase(spindownSetUpTrainers_, power);
        }
    }
    if (!sent) {
        // Nothing went out: no answer will end this set-up.
        std::lock_guard<std::mutex> lock(mutex_);
        spindownSetUpPending_ = false;
        spindownSetUpTrainers_.clear();
    }
}

// Numbering lock held: the failure goes out before the ended trainer's "disconnected" line.
void VLDelegate::endSpindownSetUpWith(const std::shared_ptr<VLSensorConnection>& ended) {
    bool givenUp = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find(spindownSetUpTrainers_.begin(), spindownSetUpTrainers_.end(), ended);
        if (it == spindownSetUpTrainers_.end())
            return;
        spindownSetUpTrainers_.erase(it);
        if (spindownSetUpPending_ && spindownSetUpTrainers_.empty()) {
            // No trainer is left to answer the set-up: it ends here, or a later refusal of
            // another trainer would be taken for its own and start a spindown nobody asked for.
            spindownSetUpPending_ = false;
            spindownStartRetries_ = 0;
            spindownRequestCounter_ = 0;
            givenUp = true;
        }
    }
    if (givenUp)
        Output::log(6, "Initializing spindown mode has failed.", kLevelError);
}

void VLDelegate::setBrakeResistance(float resistance) {
    Output::log(format("setBrakeResistance: %1.1f", resistance), kLevelTrace);
    const auto command = format("SET_BRAKE_RESISTANCE: %1.3f", resistance);
    for (const auto& power : powerConnectionsFor(command)) {
        if (!power->trainerSetResistanceMode(resistance))
            refusedBy(power, command);
    }
}

void VLDelegate::manualZero() {
    Output::log("manualZero", kLevelTrace);
    for (const auto& power : powerConnectionsFor("MANUAL_ZERO")) {
        const std::shared_ptr<VLSensorConnection> meter = power;
        // Noted before it is sent, as the answer may come at once; while the meter is listed
        // (one that went meanwhile has had its end told).
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (std::find(deviceConnections_.begin(), deviceConnections_.end(), meter) !=
                deviceConnections_.end())
                pendingZeros_.push_back(meter);
        }
        if (!power->setManualZeroCalibration()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                auto it = std::find(pendingZeros_.rbegin(), pendingZeros_.rend(), meter);
                if (it != pendingZeros_.rend())
                    pendingZeros_.erase(std::next(it).base());
            }
            refusedBy(power, "MANUAL_ZERO");
        }
    }
}

void VLDelegate::writeZeroOutcome(uint64_t position,
                                  const VLCPMCalibrationResponseObject& response) {
    const auto device = static_cast<long>(position);
    if (response.bResponseSuccess) {
        Output::log(0,
                    format("Manual zero calibration of device %ld done, offset %d.", device,
                           static_cast<int>(response.ssOffsetCompensation)),
                    kLevelInfo);
    } else {
        Output::log(6,
                    format("Manual zero calibration of device %ld has failed, status %d.", device,
                           static_cast<int>(response.ucResponseStatus)),
                    kLevelError);
    }
}

void VLDelegate::cpmConnectionDidReceiveCalibrationResponse(
    const VLBikePowerConnectionPtr& connection, const VLCPMCalibrationResponseObject& response) {
    // The outcome of a manual zero, done or not (status 255: the meter never answered).
    writeNamingListed(connection, [&](uint64_t position) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = std::find(pendingZeros_.begin(), pendingZeros_.end(),
                                std::static_pointer_cast<VLSensorConnection>(connection));
            if (it != pendingZeros_.end())
                pendingZeros_.erase(it);
        }
        writeZeroOutcome(position, response);
    });
}

void VLDelegate::cpmConnectionDidSetTrainerMode(const VLBikePowerConnectionPtr& connection,
                                                VLTrainerMode, const VLTrainerModeParams&,
                                                const VLTrainerResponseInfo& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    modeAnswerOfSpindownStart_ = info.answersSpindownStart
                                     ? std::static_pointer_cast<VLSensorConnection>(connection)
                                     : nullptr;
}

void VLDelegate::cpmConnectionDidSetTrainerMode(const VLBikePowerConnectionPtr& connection,
                                                VLTrainerMode mode, uint8_t status) {
    const auto trainer = std::static_pointer_cast<VLSensorConnection>(connection);
    bool ofSpindownStart;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ofSpindownStart = trainer && modeAnswerOfSpindownStart_ == trainer;
        modeAnswerOfSpindownStart_.reset();
    }
    if (status == 0) {
        Output::writeTrainerMode(static_cast<int32_t>(mode));
        return;
    }
    if (status == VLTrainerResponseStatusReplaced) {
        // A newer command took its place before it was written; that one's answer follows.
        Output::log(
            7, format("Set trainer mode %d replaced by a newer command.", static_cast<int>(mode)),
            kLevelInfo);
        return;
    }
    bool pending;
    bool retry = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only a trainer the set-up went to refuses the set-up's mode change, and only as the
        // answer to its spindown start: a mode change asked, refused by the trainer, never
        // delivered or never answered, is that mode change's own fate (the start's own are
        // told as the start's).
        pending = ofSpindownStart && spindownSetUpPending_ &&
                  std::find(spindownSetUpTrainers_.begin(), spindownSetUpTrainers_.end(),
                            trainer) != spindownSetUpTrainers_.end();
        if (pending)
            retry = takeSpindownRetry(spindownRequestCounter_);
    }
    if (!pending && ofSpindownStart) {
        // The start of a set-up that has ended already: its end was told, and no mode change
        // was asked.
        return;
    }
    if (!pending) {
        // Refused outside a spindown set-up: reported once; it starts no spindown nobody
        // asked for.
        Output::log(7,
                    format("Set trainer mode %d failed, status %d.", static_cast<int>(mode),
                           static_cast<int>(status)),
                    kLevelError);
        return;
    }
    // The trainer refused the mode change of a spindown set-up.
    retrySpindownSetUp(retry, 7, "Set trainer spindown mode failed, will retry...",
                       "SSet trainer spindown mode failed, no more retries.");
}

void VLDelegate::cpmConnectionDidReceiveTrainerReadModeResponse(const VLBikePowerConnectionPtr&,
                                                                uint8_t status,
                                                                VLTrainerMode mode) {
    if (status == 0) {
        Output::writeTrainerMode(static_cast<int32_t>(mode));
    } else if (status == VLTrainerResponseStatusReplaced) {
        // The read of a command a newer one replaced: the newer one's read tells the mode.
    } else {
        Output::log(6, format("Mode change has failed. %d", status), kLevelError);
    }
}

void VLDelegate::cpmConnectionDidSetTrainerGrade(const VLBikePowerConnectionPtr&, uint8_t status) {
    // A grade taken is told by the read of the mode that follows it.
    if (status == 0)
        return;
    if (status == VLTrainerResponseStatusReplaced) {
        // A newer grade took its place before it was written; that one's answer follows.
        Output::log(7, "Set trainer grade replaced by a newer command.", kLevelInfo);
        return;
    }
    Output::log(7, format("Set trainer grade failed, status %d.", static_cast<int>(status)),
                kLevelError);
}

void VLDelegate::cpmConnectionDidReceiveTrainerInitSpindownResponse(
    const VLBikePowerConnectionPtr& connection, uint8_t status) {
    bool retry = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool ofPendingSetUp =
            spindownSetUpPending_ &&
            std::find(spindownSetUpTrainers_.begin(), spindownSetUpTrainers_.end(),
                      std::static_pointer_cast<VLSensorConnection>(connection)) !=
                spindownSetUpTrainers_.end();
        if (status != 0 && !ofPendingSetUp) {
            // The start of a set-up that has ended already (its trainer ended, which told the
            // host): nothing is left to retry.
            return;
        }
        if (status == 0) {
            spindownStartRetries_ = 0;
            spindownRequestCounter_ = 0;
            spindownSetUpPending_ = false;
            spindownSetUpTrainers_.clear();
        } else {
            retry = takeSpindownRetry(spindownStartRetries_);
        }
    }
    if (status == 0) {
        Output::writeInitSpindownSet();
        return;
    }
    retrySpindownSetUp(retry, 6, "Initializing spindown mode has failed, will retry...",
                       "Initializing spindown mode has failed.");
}

bool VLDelegate::takeSpindownRetry(int32_t& counter) {
    bool retry = counter < kMaxTrainerRetries;
    counter = retry ? counter + 1 : 0;
    if (!retry) {
        spindownSetUpPending_ = false;
        spindownSetUpTrainers_.clear();
    }
    return retry;
}

void VLDelegate::retrySpindownSetUp(bool retry, int32_t code, const char* again,
                                    const char* givenUp) {
    // A failed set-up is tried again a few times, then reported once.
    if (!retry) {
        Output::log(code, givenUp, kLevelError);
        return;
    }
    // Tried again on the trainers the set-up still waits for, never on whatever is listed now:
    // one that ends meanwhile has had the set-up's end told with its "disconnected" line, and
    // nothing more of the set-up is told after it.
    std::vector<std::shared_ptr<VLBikePowerConnection>> trainers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Its last trainer ended while this answer was being taken: the set-up's end went out
        // with that trainer's "disconnected" line, and there is nothing left to try again.
        if (!spindownSetUpPending_)
            return;
        for (const auto& connection : spindownSetUpTrainers_) {
            if (auto power = std::dynamic_pointer_cast<VLBikePowerConnection>(connection))
                trainers.push_back(power);
        }
    }
    Output::log(code, again, kLevelWarn);
    startSpindownSetUp(trainers);
}

void VLDelegate::cpmConnectionDidReceiveTrainerSpindownResult(
    const VLBikePowerConnectionPtr& connection, float spindownTime, float temperature,
    uint16_t offset) {
    writeNamingListed(connection, [&](uint64_t position) {
        Output::writeTrainerSpindown(spindownTime, temperature, offset, position);
    });
}

void VLDelegate::cpmConnectionDidReceiveBraskSpindownResult(
    const VLBikePowerConnectionPtr& connection, uint32_t period) {
    writeNamingListed(connection,
                      [&](uint64_t position) { Output::writeSpindown(period, position); });
}

void VLDelegate::cpmConnectionDidReceiveBraskSetProFlywheelEnabled(
    const VLBikePowerConnectionPtr& connection, bool proFlywheel, bool spindownEnabled,
    bool response) {
    // A set-up of a trainer that went was answered before its "disconnected" line.
    writeNamingListed(connection, [&](uint64_t) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = std::find_if(pendingFlywheelSetUps_.begin(), pendingFlywheelSetUps_.end(),
                                   [&](const FlywheelSetUp& s) { return s.trainer == connection; });
            if (it != pendingFlywheelSetUps_.end())
                pendingFlywheelSetUps_.erase(it);
        }
        writeFlywheelAnswer(proFlywheel, spindownEnabled, response);
    });
}

void VLDelegate::writeFlywheelAnswer(bool proFlywheel, bool spindownEnabled, bool response) {
    if (!response) {
        Output::log(5,
                    "Pro Flywheel configuration has failed. Please retoggle the Pro Flywheel "
                    "option.",
                    kLevelError);
    }
    Output::writeInRideParamsSet(proFlywheel ? 1 : 0, spindownEnabled ? 1 : 0, response ? 1 : 0);
}

void VLDelegate::hardwareConnectorStateChanged(VLHardwareConnector&, int32_t state) {
    if (state & VL_STATE_ANT_READY)
        Output::log(0, "USB Connected", kLevelInfo);
    if (state & VL_STATE_BTLE_ON)
        writePendingVersion();
}

void VLDelegate::writePendingVersion() {
    std::optional<uint64_t> state;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state = std::exchange(pendingVersionState_, std::nullopt);
    }
    if (state)
        writeVersion(versionText(VLHardwareConnector::apiVersion()), *state);
}

VLDelegate::FoundFields VLDelegate::foundFields(
    const std::shared_ptr<VLSensorConnection>& connection,
    const std::shared_ptr<VLBTLECommonData>& common, bool typeAsPowerType) {
    const auto type = connection->sensorType();
    FoundFields found;
    found.sensorName = nameFromSensorType(type);
    found.deviceId = connection->deviceIDString().value_or("--");
    found.deviceName = common ? common->deviceName().value_or("Unknown") : "Unknown";
    found.powerType = typeAsPowerType || type == VL_SENSORTYPE_BIKE_POWER
                          ? format("%d", static_cast<int>(type))
                          : "Unknown";
    found.firmwareRevision = common ? common->firmwareRevision().value_or("0") : "0";
    found.serialNumber = common ? common->serialNumber().value_or("0") : "0";
    return found;
}

void VLDelegate::writeFoundLine(const FoundFields& found, uint64_t position) {
    Output::writeDeviceFound(found.sensorName, found.deviceId, position, found.deviceName,
                             found.powerType, 0, found.firmwareRevision, found.serialNumber);
}

bool VLDelegate::takeHeartRateAnnouncement() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !std::exchange(hrInitialized_, true);
}

void VLDelegate::hardwareConnectorConnectedSensor(VLHardwareConnector&,
                                                  const std::shared_ptr<VLSensorConnection>& c) {
    {
        // A connection the host has ended already (its link completed as it was let go) is not
        // announced as found. One whose request has not yet returned to the console is
        // announced once it is listed.
        std::lock_guard<std::mutex> lock(mutex_);
        if (std::find(deviceConnections_.begin(), deviceConnections_.end(), c) ==
            deviceConnections_.end()) {
            if (requestsUnderWay_ > 0)
                connectedBeforeListed_.push_back(c);
            return;
        }
    }
    announceConnected(c);
}

void VLDelegate::announceConnected(const std::shared_ptr<VLSensorConnection>& c) {
    {
        // Time-outs are retried a few times in a row: a connection ends the row.
        std::lock_guard<std::mutex> lock(mutex_);
        connectionRequestCounter_ = 0;
    }
    Output::log(
        0,
        format("Sensor Connected: %s on Network: %s", nameFromSensorType(c->sensorType()).c_str(),
               nameFromNetworkType(c->networkType()).c_str()),
        kLevelInfo);
    std::shared_ptr<VLBTLECommonData> common;
    if (auto hr = std::dynamic_pointer_cast<VLHeartrateConnection>(c)) {
        if (auto raw = hr->getHeartrateRawData())
            common = raw->btleCommonData();
    } else if (auto csc = std::dynamic_pointer_cast<VLBikeSpeedCadenceConnection>(c)) {
        if (auto data = csc->getCSCData())
            common = data->btleCommonData();
    } else if (auto power = std::dynamic_pointer_cast<VLBikePowerConnection>(c)) {
        if (auto data = std::dynamic_pointer_cast<VLBTLEBikePowerData>(power->getBikePowerData()))
            common = data->btleCommonData();
        power->setCpmDelegate(std::weak_ptr<VLBikePowerDelegate>(shared_from_this()));
        power->setBtDelegate(std::weak_ptr<VLBikeTrainerDelegate>(shared_from_this()));
    }
    // Announced under the number the host has for it when the line goes out: a disconnect the
    // host gave meanwhile has told it of the entry's end, or of its new number.
    const auto found = foundFields(c, common, false);
    writeNamingListed(c, [&](uint64_t position) { writeFoundLine(found, position); });
}

void VLDelegate::hardwareConnectorDisconnectedSensor(VLHardwareConnector&,
                                                     const std::shared_ptr<VLSensorConnection>& c) {
    Output::log(0,
                format("Sensor Disconnected: %s on Network: %s id is:%s ",
                       nameFromSensorType(c->sensorType()).c_str(),
                       nameFromNetworkType(c->networkType()).c_str(),
                       c->deviceIDString().value_or("(null)").c_str()),
                kLevelInfo);
}

void VLDelegate::hardwareConnectorHasData() {
    updateData();
}

void VLDelegate::hardwareConnectorHasFirmwareUpdateAvailableForConnection(
    VLHardwareConnector&, const std::shared_ptr<VLSensorConnection>& c, bool required,
    const std::string& utilityAppURL) {
    Output::log(0, "in hardwareConnector: hasFirmwareUpdateAvailableForConnection", kLevelInfo);
    // The check runs on the device's own connection, inside the one the console listed. A
    // connection no longer valid, or whose entry the host has let go, is told of no more.
    if (!c->isValid())
        return;
    writeNamingListed(c->outermostConnection(), [&](uint64_t position) {
        Output::writeFirmwareUpdateAvailable(utilityAppURL, required ? 1 : 0, position);
    });
}

void VLDelegate::connectionDidTimeout(const std::shared_ptr<VLSensorConnection>& connection) {
    // A search the host ended (or the exit ends) is not made again: only a listed entry's
    // time-out is retried.
    if (positionOf(connection) == kNotFound || exitingApplication())
        return;
    // A connection that never connected knows neither its network (a parent has none before
    // a winner), nor its device, nor its subtype: they are those of the console's request.
    auto request = requestOf(connection);
    std::string uuid = connection->deviceUUIDString();
    int32_t subType = connection->sensorSubType();
    bool bluetooth = connection->isBTLEConnection();
    if (request) {
        if (uuid.empty())
            uuid = request->deviceUUID;
        if (subType == VL_SENSOR_SUBTYPE_NONE)
            subType = request->subType;
        bluetooth = bluetooth || request->bluetoothOnly;
    }
    Output::log(
        0,
        format("Connection timed out %s, %u, %u : will retry...", uuid.c_str(),
               static_cast<unsigned>(connection->sensorType()), static_cast<unsigned>(subType)),
        kLevelInfo);
    if (bluetooth) {
        bool retry;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            retry = connectionRequestCounter_ <= 4;
            connectionRequestCounter_ = retry ? connectionRequestCounter_ + 1 : 0;
        }
        if (retry) {
            connect(connection->sensorType(), subType);
        } else {
            Output::log(0, "Connection timed out, no more retries", kLevelInfo);
        }
        return;
    }
    if (searchingForVeldr())
        vorlaTrainerConnect();
}

void VLDelegate::connectionStateChanged(const std::shared_ptr<VLSensorConnection>& connection,
                                        VLSensorConnectionStatus status) {
    if (!connection->isValid()) {
        // Ended before (or without) its "disconnecting" report reached the main thread: a
        // listed entry is still told ended once and taken off the list, or it would stay for
        // good, an entry the host can neither use nor end.
        if (endEntry(connection, false))
            updateData();
        return;
    }
    if (auto shared = connector())
        shared->settings()->saveConnectionInfo(*connection);
    if (status == VL_SENSOR_CONNECTION_STATUS_DISCONNECTING)
        endEntry(connection, false);
    updateData();
}

void VLDelegate::updateData() {
    // Each line names its device by the number the device has as the line goes out, not the one
    // it had when the round began: a command of the host may end an entry meanwhile.
    for (const auto& connection : connections()) {
        if (auto hr = std::dynamic_pointer_cast<VLHeartrateConnection>(connection)) {
            // A rate that is no longer measured (its link lost or being made again, or the
            // strap gone quiet for the stale-data time) is not shown as if it were: no line, as
            // without a snapshot.
            auto data = hr->getHeartrateData();
            if (!data || data->isDataStale() ||
                hr->connectionStatus() != VL_SENSOR_CONNECTION_STATUS_CONNECTED)
                continue;
            bool initialized;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                initialized = hrInitialized_;
            }
            std::optional<FoundFields> found;
            if (!initialized) {
                if (auto raw = hr->getHeartrateRawData(); raw && raw->btleCommonData())
                    found = foundFields(connection, raw->btleCommonData(), true);
            }
            const auto rate = data->computedHeartrate();
            const float signal = hr->signalEfficiency();
            writeNamingListed(connection, [&](uint64_t position) {
                if (found && takeHeartRateAnnouncement())
                    writeFoundLine(*found, position);
                Output::writeHeartRate(rate, position, signal);
            });
        } else if (auto power = std::dynamic_pointer_cast<VLBikePowerConnection>(connection)) {
            auto data = power->getBikePowerData();
            if (!data)
                continue;
            const auto watts = data->formattedPower(false);
            const auto speed = data->formattedSpeed(false);
            const auto cadence = data->formattedCadence(false);
            // Every field follows the one stale rule: a value no longer measured (the meter gone,
            // out of reach, or silent with its link up) is shown as none, like the others.
            const bool measured = !data->isDataStale() && power->connectionStatus() ==
                                                              VL_SENSOR_CONNECTION_STATUS_CONNECTED;
            const std::string torque = measured ? format("%1.1f", data->accumulatedTorque())
                                                : VLConnectorSettings::shared()->staleDataString();
            const float signal = power->signalEfficiency();
            writeNamingListed(connection, [&](uint64_t position) {
                Output::writePower(position, watts, speed, cadence, torque, signal);
            });
        } else if (auto csc = std::dynamic_pointer_cast<VLBikeSpeedCadenceConnection>(connection)) {
            auto data = csc->getBikeSpeedCadenceData();
            if (!data)
                continue;
            // Without the vendor's data: -1.0 for both. With it, every field follows the one
            // stale rule: a value no longer measured (the sensor gone, out of reach, or silent
            // with its link up) is shown as none, like the speed and the cadence; so is a
            // temperature the sensor sent as no number.
            std::string odometer = "-1.0", temperature = "-1.0";
            if (auto cscData = csc->getCSCData(); cscData && cscData->vorlaData()) {
                const auto& vendor = cscData->vorlaData();
                auto settings = VLConnectorSettings::shared();
                const bool linked =
                    csc->connectionStatus() == VL_SENSOR_CONNECTION_STATUS_CONNECTED;
                const bool temperatureFresh =
                    VLSensorData::now() - vendor->temperatureTime() <= settings->staleDataTimeout();
                const bool heard = linked && (!cscData->isDataStale() || temperatureFresh);
                const float week = vendor->odometerHistory()
                                       ? vendor->odometerHistory()->getOdometerForWeek(0)
                                       : -1.0f;
                odometer = heard ? format("%1.1f", week) : settings->staleDataString();
                temperature = heard && vendor->temperature()
                                  ? format("%1.1f", *vendor->temperature())
                                  : settings->staleDataString();
            }
            const auto speed = data->formattedSpeed(false);
            const auto cadence = data->formattedCadence(false);
            const float signal = csc->signalEfficiency();
            writeNamingListed(connection, [&](uint64_t position) {
                Output::writeSpeedCadence(position, speed, cadence, signal, odometer, temperature);
            });
        }
    }
}

}  // namespace sensorweave
