#include "VLConnector/firmware/VLVorlaFirmwareControlPointCh.h"

#include <cstdio>
#include <utility>

#include "VLConnector/connections/VLMainQueue.h"
#include "VLConnector/core/VLAPIDebugLog.h"
#include "VLConnector/core/VLAppendByte.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/DispatchQueue.h"

namespace {

uint16_t u16At(std::span<const uint8_t> v, size_t i) {
    return i + 1 < v.size() ? static_cast<uint16_t>(v[i] | (v[i + 1] << 8)) : 0;
}

uint32_t u32At(std::span<const uint8_t> v, size_t i) {
    if (i + 3 >= v.size())
        return 0;
    return static_cast<uint32_t>(v[i]) | (static_cast<uint32_t>(v[i + 1]) << 8) |
           (static_cast<uint32_t>(v[i + 2]) << 16) | (static_cast<uint32_t>(v[i + 3]) << 24);
}

// Indication lengths that carry every field of a reply: through the bootloader version of a
// device-info reply, through the value after of an enable-JTAG reply.
constexpr size_t kDeviceInfoReplyLength = 15;
constexpr size_t kEnableJtagReplyLength = 11;
// The status a reply gets when it claims success but is too short to be one.
constexpr uint8_t kShortReplyStatus = 0;

// The requests kept until their reply (the transfer's own packets and the device-info request
// run apart).
bool firmwareRequestWaitsForReply(uint8_t op) {
    switch (op) {
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x10:
        case 0x11:
        case 0x21:
        case 0x30:
        case 0x40:
        case 0x41:
        case 0x80:
            return true;
        default:
            return false;
    }
}

uint8_t u8At(std::span<const uint8_t> v, size_t i) {
    return i < v.size() ? v[i] : 0;
}

std::vector<uint8_t> from(std::span<const uint8_t> v, size_t i) {
    return i < v.size() ? std::vector<uint8_t>(v.begin() + static_cast<std::ptrdiff_t>(i), v.end())
                        : std::vector<uint8_t>{};
}

}  // namespace

VLVorlaFirmwareControlPointCh::VLVorlaFirmwareControlPointCh() {
    setCharacteristicType(0xE002);
}

// ---- delegates and delivery ----

std::shared_ptr<VLVBFirmwareDelegate> VLVorlaFirmwareControlPointCh::firmwareDelegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return firmwareDelegate_.lock();
}

void VLVorlaFirmwareControlPointCh::setFirmwareDelegate(std::weak_ptr<VLVBFirmwareDelegate> d) {
    std::lock_guard<std::mutex> lock(mutex_);
    firmwareDelegate_ = std::move(d);
}

std::shared_ptr<VLDebugDelegate> VLVorlaFirmwareControlPointCh::debugDelegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return debugDelegate_.lock();
}

void VLVorlaFirmwareControlPointCh::setDebugDelegate(std::weak_ptr<VLDebugDelegate> d) {
    std::lock_guard<std::mutex> lock(mutex_);
    debugDelegate_ = std::move(d);
}

void VLVorlaFirmwareControlPointCh::onMain(std::function<void(VLVorlaFirmwareControlPointCh&)> work,
                                           bool alwaysQueue) {
    std::weak_ptr<VLCharacteristicDecoder> weak = weak_from_this();
    auto run = [weak, work = std::move(work)] {
        if (auto self = weak.lock())
            work(static_cast<VLVorlaFirmwareControlPointCh&>(*self));
    };
    if (alwaysQueue)
        platform::DispatchQueue::main()->async(std::move(run));
    else
        VLRunOnMainThread(std::move(run));
}

// ---- requests ----

bool VLVorlaFirmwareControlPointCh::sendRequest(const Bytes& packet) {
    if (!characteristic())
        return false;
    return writeToCharacteristic(packet);
}

bool VLVorlaFirmwareControlPointCh::keepRequest(const Bytes& packet) {
    // Asked while the link is down it would wait for a link that may never come: NO, as for a
    // write that cannot go out.
    auto p = peripheral();
    if (!characteristic() || !p || !p->isConnected())
        return false;
    return beginNewCommandTransmit(packet);
}

std::optional<uint8_t> VLVorlaFirmwareControlPointCh::answeredRequestOpcode() const {
    // A reply: 01, the request's opcode, its status, its fields.
    const auto& payload = commandResponse();
    if (ucOpCode() != 0x01 || !payload || payload->size() < 2)
        return std::nullopt;
    return (*payload)[0];
}

void VLVorlaFirmwareControlPointCh::requestDidEndUnanswered(const Bytes& packet,
                                                            VLControlPointRequestEnd) {
    tellUnanswered(packet, firmwareDelegate(), debugDelegate());
}

void VLVorlaFirmwareControlPointCh::endRequests(
    std::shared_ptr<VLVBFirmwareDelegate> firmwareRecipient,
    std::shared_ptr<VLDebugDelegate> debugRecipient) {
    // Each ask its end: a request asked again while in flight is one request with two asks.
    std::vector<Bytes> ended;
    cancelRequests([](const Bytes&) { return true; }, ended);
    for (const auto& packet : ended)
        tellUnanswered(packet, firmwareRecipient, debugRecipient);
    // Every bootloader-version query ends with them, whatever became of its request.
    while (endBootloaderQuery(std::nullopt, false, firmwareRecipient)) {
    }
}

void VLVorlaFirmwareControlPointCh::tellUnanswered(
    const Bytes& packet, const std::shared_ptr<VLVBFirmwareDelegate>& firmwareRecipient,
    const std::shared_ptr<VLDebugDelegate>& debugRecipient) {
    if (packet.empty())
        return;
    VL_DEBUG_LOG("%s: request 0x%02X ends without its reply", description().c_str(),
                 static_cast<unsigned>(packet[0]));
    const uint8_t op = packet[0];
    if (op == 0x0B || op == 0x03) {
        // The bootloader-version query (an older bootloader answers its init request).
        endBootloaderQuery(std::nullopt, false, firmwareRecipient);
        return;
    }
    const uint8_t none = VLDebugResponseStatusNoAnswer;
    const uint8_t command = packet.size() > 1 ? packet[1] : 0;
    auto firmware = [firmwareRecipient](std::function<void(VLVBFirmwareDelegate&)> call) {
        if (firmwareRecipient)
            platform::DispatchQueue::main()->async(
                [firmwareRecipient, call] { call(*firmwareRecipient); });
    };
    auto debug = [debugRecipient](std::function<void(VLDebugDelegate&)> call) {
        if (debugRecipient)
            platform::DispatchQueue::main()->async(
                [debugRecipient, call] { call(*debugRecipient); });
    };
    switch (op) {
        case 0x10:
            firmware([](auto& d) { d.firmwareUpdateDidReceiveEnableJtagResponse(false, 0, 0); });
            break;
        case 0x11:
            firmware([](auto& d) { d.firmwareUpdateDidReceiveDisableJtagResponse(false); });
            break;
        case 0x21:
            firmware([](auto& d) {
                d.firmwareUpdateDidReceiveReadFirmwareVersionResponseWithVersionInfo(std::nullopt);
            });
            break;
        case 0x30:
            firmware([](auto& d) {
                d.firmwareSelfTestCommandResponseWasReceivedWithSuccess(false, std::nullopt);
            });
            break;
        case 0x80:
            firmware([](auto& d) { d.firmwareUpdateDidReceiveStartNordicDFUResponse(false); });
            break;
        case 0x0A:
            debug([none](auto& d) { d.connectionDidReceiveEnableDebugResponse(nullptr, none); });
            break;
        case 0x0C:
            debug([none](auto& d) { d.connectionDidReceiveDisableDebugResponse(nullptr, none); });
            break;
        case 0x40:
            debug([none](auto& d) { d.connectionDidReceiveSetDebugModeResponse(nullptr, none); });
            break;
        case 0x41:
            debug([none, command](auto& d) {
                d.connectionDidReceiveDebugCommandResponse(nullptr, none, command, {});
            });
            break;
        default:
            break;
    }
}

VLVorlaFirmwareControlPointCh::Bytes VLVorlaFirmwareControlPointCh::initTransferPacket(
    bool forQuery) const {
    Bytes p{0x03};
    std::lock_guard<std::mutex> lock(mutex_);
    // A query's init names no image, even while a transfer is under way.
    const auto* image = forQuery ? nullptr : firmware_.get();
    appendUInt32(p, image ? image->ulBaseAddress() : 0);
    p.push_back(image && image->isEncyrpted() ? 1 : 0);
    if (isDeviceInfoAvailable_) {
        appendUInt16(p, stDeviceInfo_.productId);
        p.push_back(stDeviceInfo_.vendorId);
        p.push_back(stDeviceInfo_.hardwareVersion);
        appendUInt16(p, stDeviceInfo_.modelNumber);
        appendUInt16(p, stDeviceInfo_.deviceCapabilities);
    }
    return p;
}

bool VLVorlaFirmwareControlPointCh::sendInitTransferRequest() {
    return sendRequest(initTransferPacket());
}

bool VLVorlaFirmwareControlPointCh::sendRebootRequest() {
    return sendRequest({0x08});
}

bool VLVorlaFirmwareControlPointCh::sendEnableDebugRequest() {
    return keepRequest({0x0A});
}

bool VLVorlaFirmwareControlPointCh::sendEnableDebugRequestWithParameter0(uint32_t parameter) {
    Bytes p{0x0A};
    appendUInt32(p, parameter);
    return keepRequest(p);
}

bool VLVorlaFirmwareControlPointCh::sendGetBootloaderVersion() {
    if (!characteristic())
        return false;
    // Counted before it is kept: its reply may come on another thread as soon as it is written.
    // Each query asked is one more reply awaited (the same request asked again while in flight is
    // written again and answered again), so each ends once with a reply or its failure.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++bootloaderQueries_;
    }
    if (keepRequest({0x0B}))
        return true;
    // Not kept: this query is not under way (those asked before it still are).
    std::lock_guard<std::mutex> lock(mutex_);
    if (bootloaderQueries_ > 0)
        --bootloaderQueries_;
    return false;
}

bool VLVorlaFirmwareControlPointCh::sendDisableDebugRequest() {
    return keepRequest({0x0C});
}

bool VLVorlaFirmwareControlPointCh::sendEnableJtagRequest() {
    return keepRequest({0x10, kFactoryCode[0], kFactoryCode[1]});
}

bool VLVorlaFirmwareControlPointCh::sendDisableJtagRequest() {
    return keepRequest({0x11, kFactoryCode[0], kFactoryCode[1]});
}

bool VLVorlaFirmwareControlPointCh::sendDeviceInfoRequest() {
    const bool sent = sendRequest({0x20, kFactoryCode[0], kFactoryCode[1]});
    std::lock_guard<std::mutex> lock(mutex_);
    // Not written, it is not answered either: nobody is to wait for it.
    deviceInfoRequestPending_ = sent;
    return sent;
}

bool VLVorlaFirmwareControlPointCh::sendReadFirmwareVersionRequest() {
    return keepRequest({0x21});
}

bool VLVorlaFirmwareControlPointCh::sendSelfTestCommandWithPayloadData(
    const std::optional<Bytes>& payload) {
    Bytes p{0x30};
    if (payload)
        appendBytes(p, std::span(*payload).first(std::min<size_t>(payload->size(), 17)));
    return keepRequest(p);
}

bool VLVorlaFirmwareControlPointCh::sendSetDebugMode(int32_t mode) {
    return keepRequest({0x40, static_cast<uint8_t>(mode)});
}

bool VLVorlaFirmwareControlPointCh::sendDebugCommand(int32_t command, const Bytes& params) {
    Bytes p{0x41, static_cast<uint8_t>(command)};
    appendBytes(p, params);
    return keepRequest(p);
}

bool VLVorlaFirmwareControlPointCh::sendStartNordicDFURequest() {
    return keepRequest({0x80});
}

// ---- transfers ----

bool VLVorlaFirmwareControlPointCh::upgradeFirmware(const std::string& path) {
    if (isTransferInProgress())
        return false;
    auto image = std::make_shared<VLVBFirmware>();
    if (!image->loadFromFile(path)) {
        VL_DEBUG_LOG("Firmware image not loaded: %s", image->loadError().value_or("").c_str());
        return false;
    }
    return startTransfer(std::move(image), nullptr);
}

bool VLVorlaFirmwareControlPointCh::updateFirmwareWithPackagePath(const std::string& path,
                                                                  bool isCurrentFirmwareA) {
    if (isTransferInProgress())
        return false;
    auto package = std::make_shared<VLVBFirmwarePackage>();
    package->loadFromFile(path);
    for (const auto& error : package->loadErrors)
        VL_DEBUG_LOG("Firmware package section not loaded: %s", error.c_str());
    std::shared_ptr<VLVBFirmware> image;
    if (isCurrentFirmwareA)
        image = package->firmwareBEncyrpted ? package->firmwareBEncyrpted : package->firmwareB;
    else
        image = package->firmwareAEncyrpted ? package->firmwareAEncyrpted : package->firmwareA;
    if (!image)
        return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        isCurrentFirmwareA_ = isCurrentFirmwareA;
    }
    return startTransfer(std::move(image), std::move(package));
}

bool VLVorlaFirmwareControlPointCh::startTransfer(std::shared_ptr<VLVBFirmware> image,
                                                  std::shared_ptr<VLVBFirmwarePackage> package) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (firmware_)
            return false;
        // An image without code has nothing for the device: no transfer begins.
        if (!image->resetCodePointer() || !image->hasDataToSend())
            return false;
        firmware_ = std::move(image);
        firmwarePackage_ = std::move(package);
        endReplyOutcome_.reset();
        finishRecipient_.reset();
        ++transferSerial_;
        bInitSuccess_ = false;
        didReceiveInitResponse_ = false;
        totalBytesSent_ = 0;
        ucBootloaderCommandVersion_ = 0;
    }
    // The init reply is the transfer's now: a bootloader-version query still waiting for one
    // ends here, with its failure.
    cancelGetBooloaderVersion();
    stopTransferRepeat();
    // Written again until its reply, as every packet of the transfer: a device that never
    // replies ends the transfer with failure.
    if (characteristic() && writeTransferPacket(initTransferPacket()))
        return true;
    // Nothing went out: no transfer is under way, so a later attempt must be possible.
    stopTransferRepeat();
    std::lock_guard<std::mutex> lock(mutex_);
    firmware_.reset();
    firmwarePackage_.reset();
    return false;
}

bool VLVorlaFirmwareControlPointCh::sendTransferPacket() {
    Bytes packet;
    uint8_t opcode;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!firmware_)
            return false;
        packet.reserve(20);
        opcode = firmware_->encodeDataPacket(packet);
        if (opcode == 0)
            return false;
        if (opcode == 0x05)
            totalBytesSent_ += static_cast<int32_t>(packet.size()) - 2;
    }
    if (opcode == 0x05) {
        onMain(
            [](VLVorlaFirmwareControlPointCh& self) {
                if (auto d = self.firmwareDelegate())
                    d->firmwareUpdatePacketSent(self.totalBytesSent());
            },
            false);
    }
    return writeTransferPacket(packet);
}

bool VLVorlaFirmwareControlPointCh::writeTransferPacket(const Bytes& packet, bool again) {
    uint64_t generation;
    uint64_t serial;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        repeatedTransferPacket_ = packet;
        repeatedWrites_ = again ? repeatedWrites_ + 1 : 1;
        generation = ++repeatGeneration_;
        serial = transferSerial_;
        repeat_.cancel();
    }
    // Tagged with its transfer: a refusal of it ends that transfer, never a later one.
    const bool written = writeUnkept(packet, serial);
    std::weak_ptr<VLCharacteristicDecoder> weak = weak_from_this();
    auto repeat = platform::DispatchQueue::main()->asyncAfter(
        platform::seconds(kResponseTimeout), [weak, generation] {
            if (auto self = weak.lock())
                static_cast<VLVorlaFirmwareControlPointCh&>(*self).repeatTransferPacket(generation);
        });
    std::lock_guard<std::mutex> lock(mutex_);
    if (generation == repeatGeneration_)
        repeat_ = std::move(repeat);
    else
        repeat.cancel();
    return written;
}

void VLVorlaFirmwareControlPointCh::repeatTransferPacket(uint64_t generation) {
    std::optional<Bytes> packet;
    bool stalled;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation != repeatGeneration_ || !repeatedTransferPacket_)
            return;
        packet = repeatedTransferPacket_;
        stalled = repeatedWrites_ >= kMaxWrites;
    }
    if (stalled) {
        // The device takes nothing more with its link up: the transfer has failed.
        VL_DEBUG_LOG(
            "%s: no acknowledgement after %d writes of a transfer packet; the transfer "
            "failed",
            description().c_str(), kMaxWrites);
        transferFinished(false);
        return;
    }
    writeTransferPacket(*packet, true);
}

bool VLVorlaFirmwareControlPointCh::cancelFirmwareTransfer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!firmware_ || endReplyOutcome_)
            return false;
    }
    transferFinished(false);
    return true;
}

void VLVorlaFirmwareControlPointCh::stopTransferRepeat() {
    std::lock_guard<std::mutex> lock(mutex_);
    repeatedTransferPacket_.reset();
    ++repeatGeneration_;
    repeat_.cancel();
}

void VLVorlaFirmwareControlPointCh::transferFinished(bool success) {
    endTransfer(std::nullopt, success);
}

void VLVorlaFirmwareControlPointCh::endTransfer(std::optional<uint64_t> serial, bool success) {
    std::shared_ptr<VLVBFirmwareDelegate> recipient;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!firmware_ || (serial && *serial != transferSerial_))
            return;  // already ended: a transfer ends once
        firmware_.reset();
        firmwarePackage_.reset();
        bInitSuccess_ = false;
        didReceiveInitResponse_ = false;
        totalBytesSent_ = 0;
        endReplyOutcome_.reset();
        recipient = finishRecipient_ ? std::move(finishRecipient_) : firmwareDelegate_.lock();
        finishRecipient_.reset();
    }
    stopTransferRepeat();
    // The recipient is held until it has heard the end, whatever becomes of this control point.
    VLRunOnMainThread([recipient, success] {
        if (recipient)
            recipient->firmwareUpdateTransferFinished(success);
    });
}

void VLVorlaFirmwareControlPointCh::abandonTransfer(
    std::shared_ptr<VLVBFirmwareDelegate> recipient) {
    bool decided;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!firmware_)
            return;
        finishRecipient_ = std::move(recipient);
        decided = endReplyOutcome_.has_value();
    }
    if (decided) {
        // Nothing more goes to the device; the report due follows the end reply as usual.
        stopTransferRepeat();
        return;
    }
    transferFinished(false);
}

void VLVorlaFirmwareControlPointCh::handleEndTransferReply(bool success) {
    uint64_t serial;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Without a transfer, or a repeat of the reply already taken: nothing to end.
        if (!firmware_ || endReplyOutcome_)
            return;
        // From here on the outcome is the device's word, reported when its time comes even when
        // the link goes meanwhile (the reboot ends it) or the service is set up again: the
        // delayed end holds this control point, and whoever lets go of it names the recipient.
        endReplyOutcome_ = success;
        serial = transferSerial_;
    }
    stopTransferRepeat();
    if (success)
        sendRebootRequest();
    auto self = std::static_pointer_cast<VLVorlaFirmwareControlPointCh>(shared_from_this());
    platform::DispatchQueue::main()->asyncAfter(
        platform::seconds(kEndTransferDelay),
        [self, serial, success] { self->endTransfer(serial, success); });
}

bool VLVorlaFirmwareControlPointCh::cancelGetBooloaderVersion() {
    // Its request (or the init request an older bootloader answers instead) is written no more.
    cancelRequests([](const Bytes& packet) {
        return !packet.empty() && (packet[0] == 0x0B || packet[0] == 0x03);
    });
    bool ended = false;
    while (endBootloaderQuery(std::nullopt, false))
        ended = true;
    return ended;
}

std::optional<std::string> VLVorlaFirmwareControlPointCh::stringFromDeviceInfo() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!isDeviceInfoAvailable_)
        return std::nullopt;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04X%02X%02X%04X%04X", stDeviceInfo_.productId,
                  stDeviceInfo_.vendorId, stDeviceInfo_.hardwareVersion, stDeviceInfo_.modelNumber,
                  stDeviceInfo_.deviceCapabilities);
    return std::string(buf);
}

void VLVorlaFirmwareControlPointCh::reset() {
    // The requests kept end with their failure, told while the delegates are there.
    endRequests(firmwareDelegate(), debugDelegate());
    // A transfer under way ends here, and says so, rather than vanishing with its image: one
    // the device has not confirmed with failure, a confirmed one as the device said.
    abandonTransfer(firmwareDelegate());
    std::optional<bool> decided;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        decided = endReplyOutcome_;
    }
    if (decided)
        transferFinished(*decided);
    VLControlPointDecoder::reset();
    std::lock_guard<std::mutex> lock(mutex_);
    didReceiveInitResponse_ = false;
    bInitSuccess_ = false;
    totalBytesSent_ = 0;
    bootloaderQueries_ = 0;
    stDeviceInfo_ = {};
    isDeviceInfoReady_ = false;
    isDeviceInfoAvailable_ = false;
    deviceInfoRequestPending_ = false;
    firmware_.reset();
    firmwarePackage_.reset();
}

// ---- indications ----

bool VLVorlaFirmwareControlPointCh::decodeCharacteristicData() {
    if (!VLControlPointDecoder::decodeCharacteristicData())
        return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        didReceiveInitResponse_ = false;
        didRecieveDeviceInfoResponse_ = false;
    }
    if (!hasCommandResponse())
        return true;
    auto v = characteristicValue();
    switch (v[0]) {
        case 0x02: {
            stopTransferRepeat();
            bool more;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                more = firmware_ && firmware_->hasDataToSend();
            }
            if (more)
                sendTransferPacket();
            break;
        }
        case 0x31: {
            // The self test goes on: its reply is still to come.
            restartAnswerTimer();
            Bytes info = from(v, 1);
            onMain(
                [info](VLVorlaFirmwareControlPointCh& self) {
                    if (auto d = self.firmwareDelegate())
                        d->firmwareSelfTestInfoWasReceived(info);
                },
                true);
            break;
        }
        case 0x01:
            if (v.size() >= 3)
                handleReply(v);
            break;
        default:
            break;
    }
    return true;
}

void VLVorlaFirmwareControlPointCh::handleReply(std::span<const uint8_t> v) {
    uint8_t request = v[1];
    uint8_t status = v[2];
    if (firmwareRequestWaitsForReply(request) && !answersKeptRequest()) {
        // Its request ended already (its failure was told) or was never asked.
        VL_DEBUG_LOG("%s: reply to 0x%02X without its request dropped", description().c_str(),
                     static_cast<unsigned>(request));
        return;
    }
    bool ok = status == 1;
    auto debugReply = [this](std::function<void(VLDebugDelegate&)> call) {
        onMain(
            [call](VLVorlaFirmwareControlPointCh& self) {
                if (auto d = self.debugDelegate())
                    call(*d);
            },
            false);
    };
    auto firmwareReply = [this](std::function<void(VLVBFirmwareDelegate&)> call) {
        onMain(
            [call](VLVorlaFirmwareControlPointCh& self) {
                if (auto d = self.firmwareDelegate())
                    call(*d);
            },
            true);
    };
    switch (request) {
        case 0x03:
            handleInitReply(v, status);
            break;
        case 0x07:
            handleEndTransferReply(ok);
            break;
        case 0x0A:
            debugReply([status](VLDebugDelegate& d) {
                d.connectionDidReceiveEnableDebugResponse(nullptr, status);
            });
            break;
        case 0x0B:
            handleBootloaderReply(v, status);
            break;
        case 0x0C:
            debugReply([status](VLDebugDelegate& d) {
                d.connectionDidReceiveDisableDebugResponse(nullptr, status);
            });
            break;
        case 0x10: {
            // Both values or a failure: a short reply has no values to report.
            bool complete = v.size() >= kEnableJtagReplyLength;
            uint32_t before = complete ? u32At(v, 3) : 0, after = complete ? u32At(v, 7) : 0;
            bool success = ok && complete;
            firmwareReply([success, before, after](VLVBFirmwareDelegate& d) {
                d.firmwareUpdateDidReceiveEnableJtagResponse(success, before, after);
            });
            break;
        }
        case 0x11:
            firmwareReply([ok](VLVBFirmwareDelegate& d) {
                d.firmwareUpdateDidReceiveDisableJtagResponse(ok);
            });
            break;
        case 0x20:
            handleDeviceInfoReply(v, status);
            break;
        case 0x21:
            handleFirmwareVersionReply(v, status);
            break;
        case 0x30: {
            std::optional<Bytes> data;
            if (ok)
                data = from(v, 3);
            firmwareReply([ok, data](VLVBFirmwareDelegate& d) {
                d.firmwareSelfTestCommandResponseWasReceivedWithSuccess(ok, data);
            });
            break;
        }
        case 0x40:
            debugReply([status](VLDebugDelegate& d) {
                d.connectionDidReceiveSetDebugModeResponse(nullptr, status);
            });
            break;
        case 0x41: {
            // A reply that does not name its command cannot have succeeded.
            uint8_t command = u8At(v, 3);
            uint8_t replyStatus = v.size() >= 4 ? status : kShortReplyStatus;
            Bytes data = from(v, 4);
            debugReply([replyStatus, command, data](VLDebugDelegate& d) {
                d.connectionDidReceiveDebugCommandResponse(nullptr, replyStatus, command, data);
            });
            break;
        }
        case 0x80:
            firmwareReply([ok](VLVBFirmwareDelegate& d) {
                d.firmwareUpdateDidReceiveStartNordicDFUResponse(ok);
            });
            break;
        default:
            break;
    }
}

void VLVorlaFirmwareControlPointCh::handleInitReply(std::span<const uint8_t> v, uint8_t status) {
    bool endQuery = false;
    bool fail = false;
    int32_t size = 0;
    // A query's init request is kept: only the reply that ends it is the query's (the same
    // reply said again is no answer to the next query, which waits for its own).
    const bool answersQuery = answersKeptRequest();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool forQuery = bootloaderQueries_ > 0 && answersQuery;
        if (!forQuery && firmware_ && bInitSuccess_) {
            // The transfer's init was answered already and its packets go out: a repeated (or
            // contradicting) reply neither starts it again nor ends it.
            didReceiveInitResponse_ = true;
            return;
        }
        bInitSuccess_ = status == 1;
        if (forQuery) {
            endQuery = true;
        } else {
            didReceiveInitResponse_ = true;
            uint8_t flag = u8At(v, 3);
            if (v.size() > 4)
                ucBootloaderCommandVersion_ = v[4];
            if (!firmware_)
                return;  // no transfer is under way
            if (flag == 0 && firmwarePackage_) {
                auto plain =
                    isCurrentFirmwareA_ ? firmwarePackage_->firmwareB : firmwarePackage_->firmwareA;
                if (plain) {
                    plain->resetCodePointer();
                    firmware_ = plain;
                } else {
                    fail = true;
                }
            }
            if (!fail) {
                firmware_->setBootloadCommandVersion(ucBootloaderCommandVersion_);
                // A transfer with nothing to send cannot succeed: it ends at once.
                fail = !bInitSuccess_ || !firmware_->hasDataToSend();
                size = firmware_->codeSize();
                if (!fail)
                    txStartTime_ = platform::Clock::referenceDateNow();
            }
        }
    }
    // An older bootloader's init reply answers the query: a refusal ends it failed.
    if (endQuery) {
        endBootloaderQuery(std::nullopt, status == 1);
        return;
    }
    if (fail) {
        transferFinished(false);
        return;
    }
    onMain(
        [size](VLVorlaFirmwareControlPointCh& self) {
            if (auto d = self.firmwareDelegate())
                d->firmwareUpdateTransferStarted(size);
        },
        false);
    sendTransferPacket();
    sendTransferPacket();
}

bool VLVorlaFirmwareControlPointCh::endBootloaderQuery(
    std::optional<Bytes> version, bool success, std::shared_ptr<VLVBFirmwareDelegate> recipient) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (bootloaderQueries_ == 0)
            return false;  // ended already: a query ends once
        --bootloaderQueries_;
    }
    if (recipient) {
        // Told whatever becomes of this control point meanwhile.
        platform::DispatchQueue::main()->async([recipient, version = std::move(version), success] {
            recipient->firmwareBootloaderVersionResponse(version, success);
        });
        return true;
    }
    onMain(
        [version = std::move(version), success](VLVorlaFirmwareControlPointCh& self) {
            if (auto d = self.firmwareDelegate())
                d->firmwareBootloaderVersionResponse(version, success);
        },
        true);
    return true;
}

void VLVorlaFirmwareControlPointCh::handleBootloaderReply(std::span<const uint8_t> v,
                                                          uint8_t status) {
    if (status == 2) {
        endBootloaderQuery(std::nullopt, false);
    } else if (status == 1) {
        bool valid = v.size() >= 7 && v[3] >= 5 && v[4] >= 2 && v[5] >= 2 && v[6] >= 2;
        if (valid)
            endBootloaderQuery(Bytes(v.begin() + 3, v.begin() + 7), true);
        else
            endBootloaderQuery(std::nullopt, false);
    } else {
        // An older bootloader answers the init-transfer request instead (see the init reply):
        // the query waits for that reply as for its own.
        if (!keepRequest(initTransferPacket(true)))
            endBootloaderQuery(std::nullopt, false);
    }
}

void VLVorlaFirmwareControlPointCh::handleDeviceInfoReply(std::span<const uint8_t> v,
                                                          uint8_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    isDeviceInfoReady_ = true;
    didRecieveDeviceInfoResponse_ = true;
    deviceInfoRequestPending_ = false;
    // A reply short of the record's fields is a failed one: no field is guessed, the record
    // keeps its previous content.
    if (status != 1 || v.size() < kDeviceInfoReplyLength) {
        isDeviceInfoAvailable_ = false;
        return;
    }
    stDeviceInfo_.productId = u16At(v, 3);
    stDeviceInfo_.vendorId = u8At(v, 5);
    stDeviceInfo_.hardwareVersion = u8At(v, 6);
    stDeviceInfo_.modelNumber = u16At(v, 7);
    stDeviceInfo_.deviceCapabilities = u16At(v, 9);
    stDeviceInfo_.bootloaderVersion = u32At(v, 11);
    stDeviceInfo_.platform = v.size() >= 16 ? v[15] : 2;
    isDeviceInfoAvailable_ = true;
}

void VLVorlaFirmwareControlPointCh::handleFirmwareVersionReply(std::span<const uint8_t> v,
                                                               uint8_t status) {
    std::optional<VLVorlaDeviceFirmwareVersionInfo> info;
    if (status == 1 && v.size() >= 4) {
        uint8_t flags = v[3];
        size_t i = 4;
        VLVorlaDeviceFirmwareVersionInfo record;
        bool complete = true;
        auto next = [&](uint8_t& out) {
            if (i >= v.size())
                return complete = false;
            out = v[i++];
            return true;
        };
        uint8_t b = 0;
        if ((flags & 0x01) && next(b))
            record.vendorId = b;
        if (complete && next(b)) {
            std::string text = std::to_string(b);
            if ((flags & 0x02) && next(b))
                text.append(".").append(std::to_string(b));
            if (complete && (flags & 0x04) && next(b))
                text.append(".").append(std::to_string(b));
            if (complete && (flags & 0x08) && next(b)) {
                if (flags & 0x10)
                    text += std::string(".") + static_cast<char>(b);
                else
                    record.versionBank = b;
            }
            if (complete && (flags & 0x20) && next(b))
                record.lifeCycleCode = b;
            record.versionString = text;
        }
        // A reply cut short of the fields its flags announce is not a version.
        if (complete)
            info = record;
    }
    onMain(
        [info](VLVorlaFirmwareControlPointCh& self) {
            if (auto d = self.firmwareDelegate())
                d->firmwareUpdateDidReceiveReadFirmwareVersionResponseWithVersionInfo(info);
        },
        true);
}

// ---- properties ----

bool VLVorlaFirmwareControlPointCh::bInitSuccess() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bInitSuccess_;
}
bool VLVorlaFirmwareControlPointCh::didReceiveInitResponse() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return didReceiveInitResponse_;
}
VLFirmwareDeviceInfo VLVorlaFirmwareControlPointCh::pstDeviceInfo() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stDeviceInfo_;
}
bool VLVorlaFirmwareControlPointCh::isDeviceInfoReady() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return isDeviceInfoReady_;
}
bool VLVorlaFirmwareControlPointCh::isDeviceInfoAvailable() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return isDeviceInfoAvailable_;
}
bool VLVorlaFirmwareControlPointCh::didRecieveDeviceInfoResponse() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return didRecieveDeviceInfoResponse_;
}
bool VLVorlaFirmwareControlPointCh::isDeviceInfoRequestPending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deviceInfoRequestPending_;
}
bool VLVorlaFirmwareControlPointCh::endDeviceInfoRequestUnanswered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(deviceInfoRequestPending_, false);
}
void VLVorlaFirmwareControlPointCh::setDeviceInfoRefusedHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    deviceInfoRefusedHandler_ = std::move(handler);
}

void VLVorlaFirmwareControlPointCh::unkeptWriteWasRefused(const Bytes& packet, uint64_t tag,
                                                          const platform::ble::Error& error) {
    if (tag != 0) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Another transfer's, or one whose end the device has told already.
            if (!firmware_ || tag != transferSerial_ || endReplyOutcome_)
                return;
        }
        VL_DEBUG_LOG("%s: a transfer packet refused by the device (%s); the transfer failed",
                     description().c_str(), error.message.c_str());
        endTransfer(tag, false);
        return;
    }
    if (packet.empty() || packet[0] != 0x20)
        return;
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!std::exchange(deviceInfoRequestPending_, false))
            return;
        handler = deviceInfoRefusedHandler_;
    }
    if (handler)
        handler();
}
bool VLVorlaFirmwareControlPointCh::isCheckingBootloaderVersion() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bootloaderQueries_ > 0;
}
bool VLVorlaFirmwareControlPointCh::isTransferInProgress() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return firmware_ != nullptr;
}
int32_t VLVorlaFirmwareControlPointCh::totalBytesSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return totalBytesSent_;
}
uint8_t VLVorlaFirmwareControlPointCh::ucBootloaderCommandVersion() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ucBootloaderCommandVersion_;
}
double VLVorlaFirmwareControlPointCh::txStartTime() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return txStartTime_;
}
