#include "sensorweave/VLDelegate.h"

#include <algorithm>
#include <utility>

#include "VLConnector/core/VLSensorTypes.h"
#include "VLConnector/sensordata/VLBikePowerData.h"
#include "VLConnector/sensors/heartrate/VLHeartrateConnection.h"
#include "VLConnector/sensors/power/VLBikePowerConnection.h"
#include "VLConnector/sensors/power/VLTrainerTypes.h"
#include "VLConnector/sensors/speedcadence/VLBikeSpeedCadenceConnection.h"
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
// already ending is left to end.
bool needsEnding(const std::shared_ptr<VLSensorConnection>& c) {
    return c->connectionStatus() != VL_SENSOR_CONNECTION_STATUS_DISCONNECTING;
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
    if (subType == VL_SENSOR_SUBTYPE_VELDR && commandsTaken_) {
        Output::log(0, "Starting timer for Vorla Veldr connection", kLevelInfo);
        std::lock_guard<std::mutex> lock(mutex_);
        currentConnectSubtype_ = VL_SENSOR_SUBTYPE_VELDR_SNAP;
        subType = VL_SENSOR_SUBTYPE_VELDR_SNAP;
    }
    connect(type, subType, std::nullopt);
}

void VLDelegate::connect(int32_t type, int32_t subType, std::optional<std::string> deviceUUID) {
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
    auto params = std::make_shared<VLConnectionParams>();
    params->setSensorType(static_cast<VLSensorType>(type));
    params->setSensorSubType(static_cast<VLSensorSubType>(subType));
    bool trainerSubtype =
        subType == VL_SENSOR_SUBTYPE_VELDR_SNAP || subType == VL_SENSOR_SUBTYPE_VELDR;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (type == VL_SENSORTYPE_HEARTRATE)
            hrInitialized_ = false;
        if (deviceUUID) {
            params->setNetworkType(VL_NETWORKTYPE_BTLE);
            currentConnectSubtype_ = trainerSubtype ? VL_SENSOR_SUBTYPE_VELDR : -1;
            auto device = std::make_shared<VLDeviceParams>();
            device->setDeviceUUIDString(*deviceUUID);
            device->setNetworkType(VL_NETWORKTYPE_BTLE);
            params->setDevice1(device);
        }
    }
    if (trainerSubtype)
        params->setSearchTimeout(5);

    Output::log(0, "Requesting new sensor connection", kLevelInfo);
    VLError error;
    auto connection =
        VLHardwareConnector::sharedConnector()->requestSensorConnection(params, 0, &error);
    if (!error.text.empty()) {
        Output::log(0, "ERROR: " + error.text, kLevelError);
    }
    if (!connection)
        return;
    connection->setDelegate(weak_from_this());
    uint64_t position;
    {
        // A request for a device already in the list gets that entry back; it is listed once.
        std::lock_guard<std::mutex> lock(mutex_);
        noteRequestLocked(connection, {deviceUUID.has_value(), subType, deviceUUID.value_or("")});
        auto it = std::find(deviceConnections_.begin(), deviceConnections_.end(), connection);
        if (it == deviceConnections_.end()) {
            deviceConnections_.push_back(connection);
            it = deviceConnections_.end() - 1;
        }
        position = static_cast<uint64_t>(it - deviceConnections_.begin());
    }
    Output::writeSearchStarted(nameFromSensorType(type), position, deviceUUID);
}

void VLDelegate::vorlaTrainerConnect() {
    int32_t subType;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (currentConnectSubtype_ == VL_SENSOR_SUBTYPE_VELDR) {
            currentConnectSubtype_ = VL_SENSOR_SUBTYPE_VELDR_SNAP;
        } else if (currentConnectSubtype_ == VL_SENSOR_SUBTYPE_VELDR_SNAP) {
            currentConnectSubtype_ = VL_SENSOR_SUBTYPE_VELDR;
        }
        subType = currentConnectSubtype_;
    }
    connect(VL_SENSORTYPE_BIKE_POWER, subType, std::nullopt);
}

void VLDelegate::disconnect(uint64_t deviceNum) {
    std::shared_ptr<VLSensorConnection> connection;
    size_t count;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        count = deviceConnections_.size();
        if (deviceNum < count)
            connection = deviceConnections_[deviceNum];
    }
    if (!connection) {
        Output::log(1,
                    format("DISCONNECT: %ld. Expected between 0 and %ld",
                           static_cast<long>(deviceNum), static_cast<long>(count) - 1),
                    kLevelError);
        return;
    }
    if (needsEnding(connection)) {
        platform::logToStderr("Disconnecting sensor connection");
        connection->disconnect();
    }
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

uint64_t VLDelegate::positionOfAnswer(const VLBikePowerConnectionPtr& connection) const {
    return positionOf(std::static_pointer_cast<VLSensorConnection>(connection));
}

void VLDelegate::refusedBy(const std::shared_ptr<VLBikePowerConnection>& power,
                           const std::string& command) const {
    // The device took nothing of it (not there yet, no trainer, or its control point full).
    Output::log(
        1,
        format("%s. Refused by device %ld", command.c_str(), static_cast<long>(positionOf(power))),
        kLevelError);
}

void VLDelegate::setLoad(int64_t watts) {
    Output::log(format("SetLoad: %ld", static_cast<long>(watts)), kLevelTrace);
    for (const auto& power : powerConnections()) {
        if (!power->trainerSetErgMode(static_cast<uint16_t>(watts)))
            refusedBy(power, format("SET_LOAD: %ld", static_cast<long>(watts)));
    }
}

void VLDelegate::setGrade(float grade) {
    Output::log(format("SetGrade: %1.2f", grade), kLevelTrace);
    for (const auto& power : powerConnections()) {
        const bool mode = power->trainerSetSimMode(85.0f, 0.004f, 0.6f);
        const bool set = power->trainerSetGrade(grade);
        if (!power->trainerReadMode() || !set || !mode)
            refusedBy(power, format("SET_GRADE: %1.3f", grade));
    }
}

void VLDelegate::setStandardMode(int32_t level) {
    Output::log(format("setStandardMode: %1d", level), kLevelTrace);
    for (const auto& power : powerConnections()) {
        if (!power->trainerSetStandardMode(level))
            refusedBy(power, format("SET_LEVEL: %d", level));
    }
}

void VLDelegate::setBraskVars(uint64_t deviceNum, bool hasProFlywheel, bool spindownEnabled) {
    std::shared_ptr<VLSensorConnection> entry;
    size_t count;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        count = deviceConnections_.size();
        if (deviceNum < count)
            entry = deviceConnections_[deviceNum];
    }
    // The list is only touched inside its bounds, and only a power connection is configured.
    if (!entry) {
        Output::log(1,
                    format("SET_KINETIC_PRO_FLYWHEEL: %ld. Expected between 0 and %ld",
                           static_cast<long>(deviceNum), static_cast<long>(count) - 1),
                    kLevelError);
        return;
    }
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
    power->braskSetProFlyWheelEnabled(hasProFlywheel, spindownEnabled);
}

void VLDelegate::setInitSpindown() {
    Output::log("setInitSpindown", kLevelTrace);
    {
        // Pending until the trainer answers the spindown start (or its retries run out); set
        // before sending, as the answer may come at once.
        std::lock_guard<std::mutex> lock(mutex_);
        spindownSetUpPending_ = true;
    }
    bool sent = false;
    for (const auto& power : powerConnections()) {
        if (power->trainerInitSpindown())
            sent = true;
        else
            refusedBy(power, "INIT_SPINDOWN");
    }
    if (!sent) {
        // Nothing went out: no answer will end this set-up.
        std::lock_guard<std::mutex> lock(mutex_);
        spindownSetUpPending_ = false;
    }
}

void VLDelegate::setBrakeResistance(float resistance) {
    Output::log(format("setBrakeResistance: %1.1f", resistance), kLevelTrace);
    for (const auto& power : powerConnections()) {
        if (!power->trainerSetResistanceMode(resistance))
            refusedBy(power, format("SET_BRAKE_RESISTANCE: %1.3f", resistance));
    }
}

void VLDelegate::manualZero() {
    Output::log("manualZero", kLevelTrace);
    for (const auto& power : powerConnections()) {
        if (!power->setManualZeroCalibration())
            refusedBy(power, "MANUAL_ZERO");
    }
}

void VLDelegate::cpmConnectionDidSetTrainerMode(const VLBikePowerConnectionPtr&, VLTrainerMode mode,
                                                uint8_t status) {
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
        pending = spindownSetUpPending_;
        if (pending)
            retry = takeSpindownRetry(spindownRequestCounter_);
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

void VLDelegate::cpmConnectionDidReceiveTrainerInitSpindownResponse(const VLBikePowerConnectionPtr&,
                                                                    uint8_t status) {
    bool retry = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (status == 0) {
            spindownStartRetries_ = 0;
            spindownRequestCounter_ = 0;
            spindownSetUpPending_ = false;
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
    if (!retry)
        spindownSetUpPending_ = false;
    return retry;
}

void VLDelegate::retrySpindownSetUp(bool retry, int32_t code, const char* again,
                                    const char* givenUp) {
    // A failed set-up is tried again a few times, then reported once.
    if (retry) {
        Output::log(code, again, kLevelWarn);
        setInitSpindown();
    } else {
        Output::log(code, givenUp, kLevelError);
    }
}

void VLDelegate::cpmConnectionDidReceiveTrainerSpindownResult(
    const VLBikePowerConnectionPtr& connection, float spindownTime, float temperature,
    uint16_t offset) {
    Output::writeTrainerSpindown(spindownTime, temperature, offset, positionOfAnswer(connection));
}

void VLDelegate::cpmConnectionDidReceiveBraskSpindownResult(
    const VLBikePowerConnectionPtr& connection, uint32_t period) {
    Output::writeSpindown(period, positionOfAnswer(connection));
}

void VLDelegate::cpmConnectionDidReceiveBraskSetProFlywheelEnabled(const VLBikePowerConnectionPtr&,
                                                                   bool proFlywheel,
                                                                   bool spindownEnabled,
                                                                   bool response) {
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

void VLDelegate::writeFoundLine(const std::shared_ptr<VLSensorConnection>& connection,
                                const std::shared_ptr<VLBTLECommonData>& common, uint64_t position,
                                bool typeAsPowerType) {
    std::string powerType = typeAsPowerType || connection->sensorType() == VL_SENSORTYPE_BIKE_POWER
                                ? format("%d", static_cast<int>(connection->sensorType()))
                                : "Unknown";
    Output::Field name = common ? common->deviceName().value_or("Unknown") : "Unknown";
    Output::Field firmware = common ? common->firmwareRevision().value_or("0") : "0";
    Output::Field serial = common ? common->serialNumber().value_or("0") : "0";
    Output::writeDeviceFound(nameFromSensorType(connection->sensorType()),
                             connection->deviceIDString().value_or("--"), position, name, powerType,
                             0, firmware, serial);
}

void VLDelegate::hardwareConnectorConnectedSensor(VLHardwareConnector&,
                                                  const std::shared_ptr<VLSensorConnection>& c) {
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
    writeFoundLine(c, common, positionOf(c), false);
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
    // The check runs on the device's own connection, inside the one the console listed.
    uint64_t position =
        c->isValid() ? positionOf(c->outermostConnection()) : static_cast<uint64_t>(-1);
    Output::writeFirmwareUpdateAvailable(utilityAppURL, required ? 1 : 0, position);
}

void VLDelegate::connectionDidTimeout(const std::shared_ptr<VLSensorConnection>& connection) {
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
    if (!connection->isValid())
        return;
    if (auto shared = connector())
        shared->settings()->saveConnectionInfo(*connection);
    if (status == VL_SENSOR_CONNECTION_STATUS_DISCONNECTING) {
        std::optional<uint64_t> position;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = std::find(deviceConnections_.begin(), deviceConnections_.end(), connection);
            // On the way out no "disconnected" line tells the host of a removal, so the entry
            // stays: the devices listed after it keep the numbers the host knows them by in the
            // lines still written while the connections end.
            if (it != deviceConnections_.end() && !exitingApplication_) {
                position = static_cast<uint64_t>(it - deviceConnections_.begin());
                deviceConnections_.erase(it);
            }
        }
        if (position)
            Output::writeDeviceDisconnected(nameFromSensorType(connection->sensorType()),
                                            *position);
    }
    updateData();
}

void VLDelegate::updateData() {
    auto list = connections();
    for (size_t position = 0; position < list.size(); ++position) {
        const auto& connection = list[position];
        if (auto hr = std::dynamic_pointer_cast<VLHeartrateConnection>(connection)) {
            // A rate that is no longer measured (its link lost or being made again, or the
            // strap gone quiet for the stale-data time) is not shown as if it were: no line, as
            // without a snapshot.
            auto data = hr->getHeartrateData();
            if (!data || data->isDataStale() ||
                hr->connectionStatus() != VL_SENSOR_CONNECTION_STATUS_CONNECTED)
                continue;
            bool announce = false;
            bool initialized;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                initialized = hrInitialized_;
            }
            // The connection is asked with the lock released.
            if (!initialized) {
                if (auto raw = hr->getHeartrateRawData(); raw && raw->btleCommonData()) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    announce = !std::exchange(hrInitialized_, true);
                }
            }
            if (announce) {
                auto raw = hr->getHeartrateRawData();
                writeFoundLine(connection, raw ? raw->btleCommonData() : nullptr, position, true);
            }
            Output::writeHeartRate(data->computedHeartrate(), position, hr->signalEfficiency());
        } else if (auto power = std::dynamic_pointer_cast<VLBikePowerConnection>(connection)) {
            auto data = power->getBikePowerData();
            if (!data)
                continue;
            Output::writePower(position, data->formattedPower(false), data->formattedSpeed(false),
                               data->formattedCadence(false),
                               format("%1.1f", data->accumulatedTorque()),
                               power->signalEfficiency());
        } else if (auto csc = std::dynamic_pointer_cast<VLBikeSpeedCadenceConnection>(connection)) {
            auto data = csc->getBikeSpeedCadenceData();
            if (!data)
                continue;
            float odometer = -1.0f, temperature = -1.0f;
            if (auto cscData = csc->getCSCData(); cscData && cscData->vorlaData()) {
                const auto& vendor = cscData->vorlaData();
                if (vendor->odometerHistory()) {
                    odometer = vendor->odometerHistory()->getOdometerForWeek(0);
                }
                temperature = vendor->temperature();
            }
            Output::writeSpeedCadence(position, data->formattedSpeed(false),
                                      data->formattedCadence(false), csc->signalEfficiency(),
                                      odometer, temperature);
        }
    }
}

}  // namespace sensorweave
