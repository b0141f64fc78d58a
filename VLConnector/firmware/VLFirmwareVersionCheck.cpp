#include "VLConnector/firmware/VLFirmwareVersionCheck.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <map>

#include <nlohmann/json.hpp>

#include "VLConnector/btle/transport/VLBTLEDevice.h"
#include "VLConnector/connections/VLSensorConnection.h"
#include "VLConnector/firmware/VLBTLEFirmwareUpdateService.h"
#include "platform/http/HttpClient.h"
#include "platform/plist/UserDefaults.h"

namespace {

std::mutex& environmentMutex() {
    static std::mutex m;
    return m;
}

VLFirmwareCheckEnvironment& environmentStore() {
    static VLFirmwareCheckEnvironment env;
    return env;
}

VLFirmwareCheckEnvironment environment() {
    std::lock_guard<std::mutex> lock(environmentMutex());
    return environmentStore();
}

struct Registry {
    std::mutex mutex;
    std::vector<
        std::pair<std::weak_ptr<VLSensorConnection>, std::shared_ptr<VLFirmwareVersionCheck>>>
        checks;
};

Registry& registry() {
    static Registry r;
    return r;
}

std::optional<std::string> serverBaseURL(const VLFirmwareCheckEnvironment& env) {
    std::optional<std::string> url;
    if (env.serverBaseURL) {
        url = env.serverBaseURL();
    } else {
        auto stored = platform::UserDefaults::standard().object(kVLFirmwareUpdateServerURLKey);
        if (stored.isString())
            url = stored.asString();
    }
    if (url && url->empty())
        url.reset();
    return url;
}

bool isUsableVersion(const std::optional<std::string>& v) {
    return v && *v != "n/a" && !v->empty() && *v != "0";
}

// The first three dot-separated parts as integers (missing parts are 0).
std::array<long long, 3> versionTriple(const std::optional<std::string>& v) {
    std::array<long long, 3> out{0, 0, 0};
    if (!v)
        return out;
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        out[static_cast<size_t>(i)] = std::strtoll(v->c_str() + start, nullptr, 10);
        auto dot = v->find('.', start);
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return out;
}

bool contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

bool containsCaseless(std::string text, std::string what) {
    auto lower = [](std::string& s) {
        for (auto& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    lower(text);
    lower(what);
    return contains(text, what);
}

}  // namespace

VLFirmwareVersionCheck::VLFirmwareVersionCheck(std::weak_ptr<VLSensorConnection> connection)
    : connection_(std::move(connection)),
      queue_(platform::DispatchQueue::create("com.kestivo.vlconnector.firmwarecheck")) {}

VLFirmwareVersionCheck::~VLFirmwareVersionCheck() = default;

void VLFirmwareVersionCheck::setEnvironment(VLFirmwareCheckEnvironment env) {
    std::lock_guard<std::mutex> lock(environmentMutex());
    environmentStore() = std::move(env);
}

std::shared_ptr<VLFirmwareVersionCheck> VLFirmwareVersionCheck::forConnection(
    const std::shared_ptr<VLSensorConnection>& connection) {
    if (!connection)
        return nullptr;
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::erase_if(r.checks, [](const auto& entry) { return entry.first.expired(); });
    for (const auto& [weak, check] : r.checks)
        if (weak.lock() == connection)
            return check;
    auto check = std::make_shared<VLFirmwareVersionCheck>(connection);
    r.checks.emplace_back(connection, check);
    return check;
}

std::shared_ptr<VLFirmwareVersionCheck> VLFirmwareVersionCheck::attachToConnection(
    const std::shared_ptr<VLSensorConnection>& connection) {
    if (!connection)
        return nullptr;
    auto service =
        std::dynamic_pointer_cast<VLBTLEFirmwareUpdateService>(connection->vorlaFirmwareService());
    if (!service)
        return nullptr;
    auto check = forConnection(connection);
    if (!service->firmwareDelegate())
        service->setFirmwareDelegate(check);
    return check;
}

std::optional<std::string> VLFirmwareVersionCheck::getDeviceDirectoryNameFromDeviceName(
    const std::optional<std::string>& deviceName) {
    if (!deviceName)
        return std::nullopt;
    const std::string& n = *deviceName;
    if (contains(n, "GLANX+"))
        return "GLANXPlus";
    if (contains(n, "GLANX"))
        return "GLANX";
    if (contains(n, "VELDR"))
        return "VELDR";
    if (containsCaseless(n, "stages"))
        return "stages";
    if (contains(n, "Tarn Mote"))
        return "TarnMote";
    if (containsCaseless(n, "Echo"))
        return "Echo";
    if (containsCaseless(n, "Boise"))
        return "Boise";
    return std::nullopt;
}

// ---- starting ----

void VLFirmwareVersionCheck::checkAvailableFirmwareVersionWithUpdateInfo(
    const VLVBFirmwareUpdateInfo& given) {
    auto env = environment();
    std::string version = VLVBFirmwareVersionDescriptor::formatVersionString(given.currentVersion);
    auto directory = getDeviceDirectoryNameFromDeviceName(given.deviceName);
    bool allowed = !env.allowFirmwareCheck || env.allowFirmwareCheck();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        firmwareCheckStatus_ = VLFirmwareCheckStatusChecking;
        // Without a configured server no query can be made: nothing leaves the machine.
        bool possible = allowed && !internalDisableFirmwareUpdateChecking_ && given.deviceName &&
                        (directory || !given.isLegacy) && isUsableVersion(version) &&
                        serverBaseURL(env).has_value();
        if (!possible) {
            firmwareCheckStatus_ = VLFirmwareCheckStatusNotPossible;
            return;
        }
    }
    VLVBFirmwareUpdateInfo info = given;
    info.currentVersion = version;
    info.firmwareDirectory = directory;
    getFirmwareAvailableVersionFromServerForDevice(info);
}

void VLFirmwareVersionCheck::getFirmwareAvailableVersionFromServerForDevice(
    const VLVBFirmwareUpdateInfo& info) {
    auto base = serverBaseURL(environment());
    std::optional<VLVBFirmwareVersionDescriptor> known;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The device may have been updated since an earlier check asked: its outcome is
        // decided with the version asked last.
        latestInfo_ = info;
        ++infoGeneration_;
        // A query under way ends this check too: its outcome sets the status.
        if (retrievingVersionFile_)
            return;
        if (hasKnownVersionsLocked()) {
            known = availableFirmwareVersionDescriptor_;
        } else if (!base) {
            firmwareCheckStatus_ = VLFirmwareCheckStatusNotPossible;
            return;
        } else {
            // Under way from now on: a check arriving before the query runs waits for it.
            retrievingVersionFile_ = true;
        }
    }
    if (known) {
        // The server's list is known from an earlier query: decide again without asking.
        determineFirmwareCurrentVersion(info.currentVersion);
        didGetFirmwareAvailableVersionFromServer(*known, info.deviceName, info.currentVersion);
        return;
    }
    std::string url =
        *base + (info.isLegacy
                     ? "/firmware.php?legacy=1&device_name=" + info.firmwareDirectory.value_or("")
                     : "/firmware.php?legacy=0&device_info=" + info.deviceInfo.value_or(""));
    std::weak_ptr<VLFirmwareVersionCheck> weak = weak_from_this();
    queue_->async([weak, info, url] {
        auto self = weak.lock();
        if (!self)
            return;
        // A connection that went away takes its pending query with it; the check then ends as
        // one that could not be made, not left "checking".
        if (self->connection_.expired()) {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->retrievingVersionFile_ = false;
            self->firmwareCheckStatus_ = VLFirmwareCheckStatusNotPossible;
            self->firmwareCheckError_ =
                VLError{kVLURLErrorDomain, kVLURLErrorCancelled, "The connection went away."};
            self->firmwareCheckErrorServerPath_.reset();
            return;
        }
        self->runQuery(info, url);
    });
}

bool VLFirmwareVersionCheck::hasKnownVersionsLocked() const {
    // "n/a" is what a failed query leaves: it is no answer, and the next check asks again.
    return isUsableVersion(availableFirmwareVersionString_) &&
           availableFirmwareVersionDescriptor_.has_value() && !availableFirmwareVersions_.empty();
}

void VLFirmwareVersionCheck::runQuery(VLVBFirmwareUpdateInfo info, std::string url) {
    {
        // Nothing of an earlier, failed answer takes part in this one.
        std::lock_guard<std::mutex> lock(mutex_);
        availableFirmwareVersionString_.reset();
        availableFirmwareVersionDescriptor_.reset();
        availableFirmwareVersions_.clear();
    }
    platform::http::Request request;
    request.url = url;
    auto response = platform::http::perform(request);
    std::optional<VLError> requestError;
    if (!response.completed())
        requestError = VLURLErrorOfTransfer(response);
    if (response.completed() && response.status == 200 && !response.body.empty()) {
        parseVersionJSONData(response.body);
        determineFirmwareAvailableVersion();
    } else {
        std::lock_guard<std::mutex> lock(mutex_);
        availableFirmwareVersionString_ = "n/a";
    }
    std::optional<VLVBFirmwareVersionDescriptor> available;
    std::vector<VLVBFirmwareVersionDescriptor> versions;
    bool usable;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        usable = hasKnownVersionsLocked();
        available = availableFirmwareVersionDescriptor_;
        versions = availableFirmwareVersions_;
    }
    std::optional<VLError> error = requestError;
    std::optional<std::string> serverPath;
    if (usable) {
        toListener(
            [versions](VLVBFirmwareDelegate& l) { l.didReceiveFirmwareVersionInfo(versions); });
    } else if (!error) {
        error = VLError{"VLConnectorErrorDomain", -1,
                        "The firmware update server gave no usable answer."};
        serverPath = url;
    }
    // Decided with the version asked last: a check that arrives while the outcome is being
    // decided has it decided again, with its version.
    Verdict verdict{VLFirmwareCheckStatusNotPossible, false, {}};
    for (;;) {
        VLVBFirmwareUpdateInfo latest;
        uint64_t generation;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            latest = latestInfo_.value_or(info);
            generation = infoGeneration_;
        }
        if (usable) {
            determineFirmwareCurrentVersion(latest.currentVersion);
            verdict = decideAvailableVersion(*available, latest.currentVersion);
        }
        // The outcome and the end of the query in one step: a check that arrived meanwhile
        // (and found the query under way) ends with this outcome, never at "checking".
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation != infoGeneration_)
            continue;
        firmwareCheckStatus_ = verdict.status;
        firmwareCheckError_ = error;
        firmwareCheckErrorServerPath_ = serverPath;
        retrievingVersionFile_ = false;
        break;
    }
    announce(verdict);
    shareOutcomeWithTheDevicesOtherConnections();

    auto connection = connection_.lock();
    if (!connection)
        return;
    auto env = environment();
    auto outer = connection->outermostConnection();
    if (env.didCompleteChecking) {
        auto report = env.didCompleteChecking;
        platform::DispatchQueue::main()->async([report, outer, error] { report(outer, error); });
    }
}

void VLFirmwareVersionCheck::shareOutcomeWithTheDevicesOtherConnections() {
    // Only one connection's check is its device's firmware delegate: the device's other
    // connections learn each outcome from it, whole, also one decided again from the list the
    // server gave (a device updated since), and also when their status reads the same (the
    // device's version or the version offered may have changed under it).
    auto connection = connection_.lock();
    if (!connection)
        return;
    auto env = environment();
    if (!env.sensorConnections)
        return;
    auto outer = connection->outermostConnection();
    for (const auto& other : env.sensorConnections()) {
        if (!other)
            continue;
        auto inner = other->innermostConnection();
        if (!inner || inner == connection || other->deviceUUIDString() != outer->deviceUUIDString())
            continue;
        auto otherCheck = forConnection(inner);
        if (otherCheck.get() != this)
            otherCheck->copyResultsFrom(*this);
    }
}

void VLFirmwareVersionCheck::copyResultsFrom(const VLFirmwareVersionCheck& other) {
    std::scoped_lock lock(mutex_, other.mutex_);
    firmwareCheckStatus_ = other.firmwareCheckStatus_;
    firmwareCheckError_ = other.firmwareCheckError_;
    firmwareCheckErrorServerPath_ = other.firmwareCheckErrorServerPath_;
    availableFirmwareVersionString_ = other.availableFirmwareVersionString_;
    availableFirmwareVersions_ = other.availableFirmwareVersions_;
    // The whole outcome, so that the other connection offers the same version (its descriptor:
    // utility URL, required flag) against the same device version.
    availableFirmwareVersionDescriptor_ = other.availableFirmwareVersionDescriptor_;
    currentFirmwareVersionString_ = other.currentFirmwareVersionString_;
    currentFirmwareVersionDescriptor_ = other.currentFirmwareVersionDescriptor_;
}

// ---- reply ----

void VLFirmwareVersionCheck::parseVersionJSONData(const std::string& data) {
    auto json = nlohmann::json::parse(data, nullptr, false);
    std::lock_guard<std::mutex> lock(mutex_);
    availableFirmwareVersions_.clear();
    if (json.is_discarded()) {
        availableFirmwareVersionString_ = "n/a";
        return;
    }
    if (json.is_array())
        for (const auto& entry : json)
            availableFirmwareVersions_.push_back(
                VLVBFirmwareVersionDescriptor::firmwareVersionDesctiptorWithDictionary(entry));
}

void VLFirmwareVersionCheck::determineFirmwareAvailableVersion() {
    std::string bundle;
    auto env = environment();
    if (env.bundleIdentifier)
        bundle = env.bundleIdentifier();
    std::lock_guard<std::mutex> lock(mutex_);
    auto& list = availableFirmwareVersions_;
    bool found = false;
    for (auto& d : list) {
        if (d.currentVersion) {
            availableFirmwareVersionString_ = d.firmwareVersion;
            availableFirmwareVersionDescriptor_ = d;
            found = true;
            break;
        }
    }
    if (!bundle.empty()) {
        for (auto& d : list) {
            const auto& bundles = d.currentOverideBundles;
            if (std::find(bundles.begin(), bundles.end(), bundle) != bundles.end()) {
                d.overridingCurrentVersion = true;
                availableFirmwareVersionString_ = d.firmwareVersion;
                availableFirmwareVersionDescriptor_ = d;
                return;
            }
        }
    }
    if (found)
        return;
    if (list.empty()) {
        availableFirmwareVersionString_ = "n/a";
        return;
    }
    VLVBFirmwareVersionDescriptor* best = nullptr;
    std::array<long long, 3> bestVersion{0, 0, 0};
    for (auto& d : list) {
        auto v = versionTriple(d.firmwareVersion);
        if (v > bestVersion) {
            best = &d;
            bestVersion = v;
        }
    }
    if (!best)
        return;
    best->currentVersion = true;
    availableFirmwareVersionString_ = best->firmwareVersion;
    availableFirmwareVersionDescriptor_ = *best;
}

void VLFirmwareVersionCheck::determineFirmwareCurrentVersion(
    const std::optional<std::string>& version) {
    std::string current = VLVBFirmwareVersionDescriptor::formatVersionString(version);
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& d : availableFirmwareVersions_) {
        if (VLVBFirmwareVersionDescriptor::formatVersionString(d.firmwareVersion) == current) {
            currentFirmwareVersionString_ = current;
            currentFirmwareVersionDescriptor_ = d;
            return;
        }
    }
    currentFirmwareVersionString_ = current;
    currentFirmwareVersionDescriptor_.reset();
}

void VLFirmwareVersionCheck::didGetFirmwareAvailableVersionFromServer(
    const VLVBFirmwareVersionDescriptor& descriptor, const std::optional<std::string>&,
    const std::optional<std::string>& currentVersion) {
    Verdict verdict = decideAvailableVersion(descriptor, currentVersion);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        firmwareCheckStatus_ = verdict.status;
    }
    announce(verdict);
    shareOutcomeWithTheDevicesOtherConnections();
}

VLFirmwareVersionCheck::Verdict VLFirmwareVersionCheck::decideAvailableVersion(
    const VLVBFirmwareVersionDescriptor& descriptor,
    const std::optional<std::string>& currentVersion) {
    std::string device = VLVBFirmwareVersionDescriptor::formatVersionString(currentVersion);
    std::string offered =
        VLVBFirmwareVersionDescriptor::formatVersionString(descriptor.firmwareVersion);
    Verdict verdict{VLFirmwareCheckStatusUpdateAvailable, false, {}};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bool currentIsBeta =
            currentFirmwareVersionDescriptor_ && currentFirmwareVersionDescriptor_->betaVersion;
        bool update = isUsableVersion(offered) && isUsableVersion(device) && offered != device &&
                      (!currentIsBeta || descriptor.overridingCurrentVersion);
        if (!update)
            return {VLFirmwareCheckStatusNoUpdate, false, {}};
        verdict.url = availableFirmwareVersionDescriptor_
                          ? availableFirmwareVersionDescriptor_->utilityURL()
                          : descriptor.utilityURL();
    }
    if (auto connection = connection_.lock()) {
        if (auto device_ = std::dynamic_pointer_cast<VLBTLEDevice>(connection->btleDevice())) {
            auto minimum = VLVBFirmwareVersionDescriptor::formatVersionString(
                device_->getMinimumFirmwareVersion());
            verdict.required = minimum != "n/a" && versionTriple(device) < versionTriple(minimum);
        }
    }
    return verdict;
}

void VLFirmwareVersionCheck::announce(const Verdict& verdict) {
    if (verdict.status != VLFirmwareCheckStatusUpdateAvailable)
        return;
    auto connection = connection_.lock();
    if (!connection)
        return;
    if (verdict.required) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (availableFirmwareVersionDescriptor_)
                availableFirmwareVersionDescriptor_->required = true;
        }
        connection->setError(129);
        connection->outermostConnection()->disconnect();
    }
    auto env = environment();
    if (env.hasFirmwareUpdateAvailable) {
        auto report = env.hasFirmwareUpdateAvailable;
        platform::DispatchQueue::main()->async(
            [report, connection, required = verdict.required, url = verdict.url] {
                report(connection, required, url);
            });
    }
}

// ---- listener ----

void VLFirmwareVersionCheck::setListener(std::weak_ptr<VLVBFirmwareDelegate> listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ = std::move(listener);
}

std::shared_ptr<VLVBFirmwareDelegate> VLFirmwareVersionCheck::listener() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return listener_.lock();
}

void VLFirmwareVersionCheck::toListener(std::function<void(VLVBFirmwareDelegate&)> call) {
    if (auto l = listener())
        call(*l);
}

void VLFirmwareVersionCheck::firmwareUpdatePacketSent(int32_t n) {
    toListener([n](VLVBFirmwareDelegate& l) { l.firmwareUpdatePacketSent(n); });
}
void VLFirmwareVersionCheck::firmwareUpdateTransferFinished(bool ok) {
    toListener([ok](VLVBFirmwareDelegate& l) { l.firmwareUpdateTransferFinished(ok); });
}
void VLFirmwareVersionCheck::firmwareUpdateTransferStarted(int32_t size) {
    toListener([size](VLVBFirmwareDelegate& l) { l.firmwareUpdateTransferStarted(size); });
}
void VLFirmwareVersionCheck::firmwareBootloaderVersionResponse(const std::optional<Bytes>& v,
                                                               bool ok) {
    toListener([&](VLVBFirmwareDelegate& l) { l.firmwareBootloaderVersionResponse(v, ok); });
}
void VLFirmwareVersionCheck::firmwareUpdateDidReceiveDisableJtagResponse(bool ok) {
    toListener(
        [ok](VLVBFirmwareDelegate& l) { l.firmwareUpdateDidReceiveDisableJtagResponse(ok); });
}
void VLFirmwareVersionCheck::firmwareUpdateDidReceiveEnableJtagResponse(bool ok, uint32_t before,
                                                                        uint32_t after) {
    toListener([=](VLVBFirmwareDelegate& l) {
        l.firmwareUpdateDidReceiveEnableJtagResponse(ok, before, after);
    });
}
void VLFirmwareVersionCheck::firmwareSelfTestCommandResponseWasReceivedWithSuccess(
    bool ok, const std::optional<Bytes>& data) {
    toListener([&](VLVBFirmwareDelegate& l) {
        l.firmwareSelfTestCommandResponseWasReceivedWithSuccess(ok, data);
    });
}
void VLFirmwareVersionCheck::firmwareSelfTestInfoWasReceived(const Bytes& info) {
    toListener([&](VLVBFirmwareDelegate& l) { l.firmwareSelfTestInfoWasReceived(info); });
}
void VLFirmwareVersionCheck::firmwareUpdateDidReceiveStartNordicDFUResponse(bool ok) {
    toListener(
        [ok](VLVBFirmwareDelegate& l) { l.firmwareUpdateDidReceiveStartNordicDFUResponse(ok); });
}
void VLFirmwareVersionCheck::firmwareUpdateDidReceiveReadFirmwareVersionResponseWithVersionInfo(
    const std::optional<VLVorlaDeviceFirmwareVersionInfo>& info) {
    toListener([&](VLVBFirmwareDelegate& l) {
        l.firmwareUpdateDidReceiveReadFirmwareVersionResponseWithVersionInfo(info);
    });
}

// ---- accessors ----

int32_t VLFirmwareVersionCheck::firmwareCheckStatus() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return firmwareCheckStatus_;
}
std::optional<VLError> VLFirmwareVersionCheck::firmwareCheckError() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return firmwareCheckError_;
}
std::optional<std::string> VLFirmwareVersionCheck::firmwareCheckErrorServerPath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return firmwareCheckErrorServerPath_;
}
std::vector<VLVBFirmwareVersionDescriptor> VLFirmwareVersionCheck::availableFirmwareVersions()
    const {
    std::lock_guard<std::mutex> lock(mutex_);
    return availableFirmwareVersions_;
}
std::optional<std::string> VLFirmwareVersionCheck::availableFirmwareVersionString() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return availableFirmwareVersionString_;
}
std::optional<VLVBFirmwareVersionDescriptor>
VLFirmwareVersionCheck::availableFirmwareVersionDescriptor() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return availableFirmwareVersionDescriptor_;
}
std::optional<std::string> VLFirmwareVersionCheck::currentFirmwareVersionString() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return currentFirmwareVersionString_;
}
std::optional<VLVBFirmwareVersionDescriptor>
VLFirmwareVersionCheck::currentFirmwareVersionDescriptor() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return currentFirmwareVersionDescriptor_;
}
bool VLFirmwareVersionCheck::internalDisableFirmwareUpdateChecking() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return internalDisableFirmwareUpdateChecking_;
}
void VLFirmwareVersionCheck::setInternalDisableFirmwareUpdateChecking(bool disable) {
    std::lock_guard<std::mutex> lock(mutex_);
    internalDisableFirmwareUpdateChecking_ = disable;
}
bool VLFirmwareVersionCheck::retrievingVersionFile() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return retrievingVersionFile_;
}
