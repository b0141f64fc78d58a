#include "VLConnector/firmware/VLConnectionControlPointCh.h"

#include <cctype>

#include "VLConnector/core/VLAPIDebugLog.h"
#include "VLConnector/core/VLUtf8.h"
#include "platform/runtime/Clock.h"

VLConnectionControlPointCh::VLConnectionControlPointCh() {
    setCharacteristicType(0xE009);
}

VLConnectionControlPointCh::~VLConnectionControlPointCh() {
    if (watchdogTimer_)
        watchdogTimer_->invalidate();
}

std::optional<std::array<uint8_t, 16>> VLConnectionControlPointCh::uuidBytes(
    const std::string& text) {
    if (text.size() != 36)
        return std::nullopt;
    std::array<uint8_t, 16> out{};
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return std::nullopt;
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        int v = std::isdigit(static_cast<unsigned char>(c))
                    ? c - '0'
                    : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        out[n / 2] = static_cast<uint8_t>((out[n / 2] << 4) | v);
        ++n;
    }
    return out;
}

std::shared_ptr<VLConnectionControlPointChDelegate> VLConnectionControlPointCh::delegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_.lock();
}

void VLConnectionControlPointCh::setDelegate(
    std::weak_ptr<VLConnectionControlPointChDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(delegate);
}

bool VLConnectionControlPointCh::sendConnectionConfirmForRole(int32_t role,
                                                              const std::string& deviceName,
                                                              const std::string& appUUID,
                                                              const std::string& appName) {
    if (!uuidBytes(appUUID))
        return false;
    bool wasUnderWay;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wasUnderWay = connectionInProgress_;
        role_ = role;
        deviceName_ = deviceName;
        appUUID_ = appUUID;
        appName_ = appName;
        connectionInProgress_ = true;
        connectionConfirmPending_ = false;
        connectionID_ = 0;
    }
    if (sendConnectionInit())
        return true;
    // Not sent: a NO, and nothing of it runs on (no retry, no verdict); a handshake under way
    // before it, which it replaced, ends told.
    std::shared_ptr<VLConnectionControlPointChDelegate> d;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connectionInProgress_ = false;
        connectionConfirmPending_ = false;
        appUUID_.reset();
        if (wasUnderWay)
            d = delegate_.lock();
    }
    invalidateWatchdog();
    if (d)
        d->connectionControlPointDidRespondWithResult(
            2, VLConnectionControlPointUserInfo{{"result", int32_t{2}},
                                                {"error", std::string("The handshake could not be sent.")}});
    return false;
}

void VLConnectionControlPointCh::invalidateWatchdog() {
    std::shared_ptr<VLWatchdogTimer> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        old = std::move(watchdogTimer_);
    }
    if (old)
        old->invalidate();
}

void VLConnectionControlPointCh::armWatchdog() {
    invalidateWatchdog();
    std::weak_ptr<VLCharacteristicDecoder> weak = weak_from_this();
    auto watchdog = VLWatchdogTimer::watchdogTimerWithInterval(
        [weak] {
            if (auto self = weak.lock())
                static_cast<VLConnectionControlPointCh&>(*self).retryConnectionConfirm();
        },
        kWatchdogInterval);
    std::lock_guard<std::mutex> lock(mutex_);
    startDate_ = platform::Clock::referenceDateNow();
    watchdogTimer_ = watchdog;
}

bool VLConnectionControlPointCh::sendConnectionInit() {
    armWatchdog();
    uint8_t role;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        role = static_cast<uint8_t>(role_);
    }
    return write(0x02, role);
}

std::optional<VLConnectionControlPointCh::Handshake> VLConnectionControlPointCh::takeHandshake() {
    std::optional<Handshake> taken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!connectionInProgress_ || !appUUID_)
            return std::nullopt;
        taken = Handshake{role_, deviceName_, *appUUID_, appName_};
        connectionInProgress_ = false;
        connectionConfirmPending_ = false;
        connectionID_ = 0;
        appUUID_.reset();
    }
    invalidateWatchdog();
    return taken;
}

void VLConnectionControlPointCh::resumeHandshake(const Handshake& handshake) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        role_ = handshake.role;
        deviceName_ = handshake.deviceName;
        appUUID_ = handshake.appUUID;
        appName_ = handshake.appName;
        connectionInProgress_ = true;
        connectionConfirmPending_ = false;
        connectionID_ = 0;
    }
    armWatchdog();
}

bool VLConnectionControlPointCh::endHandshakeUnanswered(const std::string& reason) {
    std::shared_ptr<VLConnectionControlPointChDelegate> d;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!connectionInProgress_)
            return false;
        connectionInProgress_ = false;
        connectionConfirmPending_ = false;
        appUUID_.reset();
        d = delegate_.lock();
    }
    invalidateWatchdog();
    if (d)
        d->connectionControlPointDidRespondWithResult(
            2, VLConnectionControlPointUserInfo{{"result", int32_t{2}}, {"error", reason}});
    return true;
}

void VLConnectionControlPointCh::retryConnectionConfirm() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!appUUID_)
            return;
        // The retry starts from the init request, whose answer is taken only without an id:
        // a device that hands out a new id per request must be able to complete it.
        connectionID_ = 0;
    }
    sendConnectionInit();
}

bool VLConnectionControlPointCh::sendSoftwareReset() {
    return write(0x08);
}

bool VLConnectionControlPointCh::sendShutdown() {
    return write(0x07);
}

bool VLConnectionControlPointCh::sendNamePacket(uint8_t opcode, uint8_t id,
                                                const std::string& name) {
    Bytes packet{opcode, id};
    // A name that does not fit the packet is cut shorter still, and never inside a character.
    const std::string sent =
        name.size() > kMaxNameBytes ? VLUtf8Prefix(name, kMaxNameBytes - 1) : name;
    packet.insert(packet.end(), sent.begin(), sent.end());
    return writeToCharacteristic(packet);
}

bool VLConnectionControlPointCh::decodeCharacteristicData() {
    bool decoded = VLControlPointDecoder::decodeCharacteristicData();
    if (!decoded)
        return false;
    uint8_t opcode = ucOpCode();
    if (opcode == 0x09) {
        write(0x01, 0x09, 0x01);
        return true;
    }
    if (!connectionInProgress())
        return false;
    const Bytes payload = commandResponse().value_or(Bytes{});
    if (opcode == 0x06) {
        // Verdict: id, result [, length, name].
        if (payload.size() < 2)
            return decoded;
        std::shared_ptr<VLConnectionControlPointChDelegate> d;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (payload[0] != connectionID_)
                return decoded;
            connectionInProgress_ = false;
            connectionConfirmPending_ = false;
            d = delegate_.lock();
        }
        // The handshake is over: an unanswered-request restart must not begin it again.
        invalidateWatchdog();
        int32_t result = payload[1];
        std::optional<VLConnectionControlPointUserInfo> userInfo;
        if (result == 3) {
            std::string name;
            if (payload.size() >= 3) {
                size_t length = std::min<size_t>(payload[2], payload.size() - 3);
                name.assign(payload.begin() + 3,
                            payload.begin() + 3 + static_cast<std::ptrdiff_t>(length));
            }
            userInfo = VLConnectionControlPointUserInfo{
                {"appName", name.empty() ? std::string("Unknown") : name}, {"result", int32_t{3}}};
        }
        setHasData(true);
        if (d)
            d->connectionControlPointDidRespondWithResult(result, userInfo);
        return decoded;
    }
    if (opcode == 0x01 && payload.size() >= 3) {
        uint8_t request = payload[0];
        uint8_t result = payload[1];
        uint8_t id = payload[2];
        std::unique_lock<std::mutex> lock(mutex_);
        if (result == 5 || result == 7) {
            bool pending = connectionConfirmPending_;
            lock.unlock();
            if (!pending)
                retryConnectionConfirm();
        } else if (request == 0x02 && result == 1 && connectionID_ == 0) {
            connectionID_ = payload.back();
            uint8_t newId = connectionID_;
            auto uuid = uuidBytes(appUUID_.value_or(""));
            lock.unlock();
            if (uuid) {
                Bytes packet{0x03, newId};
                packet.insert(packet.end(), uuid->begin(), uuid->end());
                writeToCharacteristic(packet);
            }
        } else if (request == 0x03 && result == 1 && id == connectionID_) {
            std::string name = deviceName_;
            lock.unlock();
            sendNamePacket(0x04, id, name);
        } else if (request == 0x04 && id == connectionID_) {
            std::string name = appName_;
            lock.unlock();
            sendNamePacket(0x05, id, name);
        } else if (request == 0x05 && id == connectionID_) {
            lock.unlock();
            write(0x06, id);
        } else if (request == 0x06 && id == connectionID_) {
            connectionConfirmPending_ = true;
            lock.unlock();
            invalidateWatchdog();
        }
    }
    setHasData(true);
    return decoded;
}

void VLConnectionControlPointCh::unkeptWriteWasRefused(const Bytes& packet, uint64_t,
                                                       const platform::ble::Error& error) {
    // Init, application UUID, names and the confirmation request are the handshake's.
    if (packet.empty() || packet[0] < 0x02 || packet[0] > 0x06)
        return;
    std::shared_ptr<VLConnectionControlPointChDelegate> d;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Ended already (a verdict, or a refusal told): once.
        if (!connectionInProgress_)
            return;
        connectionInProgress_ = false;
        connectionConfirmPending_ = false;
        d = delegate_.lock();
    }
    invalidateWatchdog();
    VL_DEBUG_LOG("%s: handshake request 0x%02X refused by the device: %s",
                 description().c_str(), packet[0], error.message.c_str());
    if (d)
        d->connectionControlPointDidRespondWithResult(
            2, VLConnectionControlPointUserInfo{{"result", int32_t{2}},
                                                {"error", error.message},
                                                {"errorCode", static_cast<int32_t>(error.code)}});
}

bool VLConnectionControlPointCh::connectionConfirmPending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connectionConfirmPending_;
}

bool VLConnectionControlPointCh::connectionInProgress() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connectionInProgress_;
}

uint8_t VLConnectionControlPointCh::connectionID() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connectionID_;
}

int32_t VLConnectionControlPointCh::role() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return role_;
}

double VLConnectionControlPointCh::startDate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return startDate_;
}

bool VLConnectionControlPointCh::isWatchdogRunning() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return watchdogTimer_ && watchdogTimer_->isRunning();
}
