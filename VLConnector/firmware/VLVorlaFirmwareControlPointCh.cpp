#include "VLConnector/firmware/VLVorlaFirmwareControlPointCh.h"

#include <cstdio>
#include <utility>

#include "VLConnector/connections/VLMainQueue.h"
#include "VLConnector/core/VLAPIDebugLog.h"
#include "VLConnector/core/VLAppendByte.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/DispatchQueue.h"

namespace {

void appendU16(std::vector<uint8_t>& p, uint16_t v) {
    p.push_back(static_cast<uint8_t>(v));
    p.push_back(static_cast<uint8_t>(v >> 8));
}

void appendU32(std::vector<uint8_t>& p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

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

bool VLVorlaFirmwareControlPointCh::sendInitTransferRequest() {
    Bytes p{0x03};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        appendU32(p, firmware_ ? firmware_->ulBaseAddress() : 0);
        p.push_back(firmware_ && firmware_->isEncyrpted() ? 1 : 0);
        if (isDeviceInfoAvailable_) {
            appendU16(p, stDeviceInfo_.productId);
            p.push_back(stDeviceInfo_.vendorId);
            p.push_back(stDeviceInfo_.hardwareVersion);
            appendU16(p, stDeviceInfo_.modelNumber);
            appendU16(p, stDeviceInfo_.deviceCapabilities);
        }
    }
    return sendRequest(p);
}

bool VLVorlaFirmwareControlPointCh::sendRebootRequest() {
    return sendRequest({0x08});
}

bool VLVorlaFirmwareControlPointCh::sendEnableDebugRequest() {
    return sendRequest({0x0A});
}

bool VLVorlaFirmwareControlPointCh::sendEnableDebugRequestWithParameter0(uint32_t parameter) {
    if (!characteristic())
        return false;
    Bytes p{0x0A};
    appendU32(p, parameter);
    return beginNewCommandTransmit(p);
}

bool VLVorlaFirmwareControlPointCh::sendGetBootloaderVersion() {
    if (!characteristic())
        return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bCheckingBootloader_ = true;
    }
    return sendRequest({0x0B});
}

bool VLVorlaFirmwareControlPointCh::sendDisableDebugRequest() {
    return sendRequest({0x0C});
}

bool VLVorlaFirmwareControlPointCh::sendEnableJtagRequest() {
    return sendRequest({0x10, kFactoryCode[0], kFactoryCode[1]});
}

bool VLVorlaFirmwareControlPointCh::sendDisableJtagRequest() {
    return sendRequest({0x11, kFactoryCode[0], kFactoryCode[1]});
}

bool VLVorlaFirmwareControlPointCh::sendDeviceInfoRequest() {
    const bool sent = sendRequest({0x20, kFactoryCode[0], kFactoryCode[1]});
    std::lock_guard<std::mutex> lock(mutex_);
    // Not written, it is not answered either: nobody is to wait for it.
    deviceInfoRequestPending_ = sent;
    return sent;
}

bool VLVorlaFirmwareControlPointCh::sendReadFirmwareVersionRequest() {
    return sendRequest({0x21});
}

bool VLVorlaFirmwareControlPointCh::sendSelfTestCommandWithPayloadData(
    const std::optional<Bytes>& payload) {
    Bytes p{0x30};
    if (payload)
        appendBytes(p, std::span(*payload).first(std::min<size_t>(payload->size(), 17)));
    return sendRequest(p);
}

bool VLVorlaFirmwareControlPointCh::sendSetDebugMode(int32_t mode) {
    return sendRequest({0x40, static_cast<uint8_t>(mode)});
}

bool VLVorlaFirmwareControlPointCh::sendDebugCommand(int32_t command, const Bytes& params) {
    Bytes p{0x41, static_cast<uint8_t>(command)};
    appendBytes(p, params);
    return sendRequest(p);
}

bool VLVorlaFirmwareControlPointCh::sendStartNordicDFURequest() {
    return sendRequest({0x80});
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
        bCheckingBootloader_ = false;
        totalBytesSent_ = 0;
        ucBootloaderCommandVersion_ = 0;
    }
    stopTransferRepeat();
    if (sendInitTransferRequest())
        return true;
    // Nothing went out: no transfer is under way, so a later attempt must be possible.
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

bool VLVorlaFirmwareControlPointCh::writeTransferPacket(const Bytes& packet) {
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        repeatedTransferPacket_ = packet;
        generation = ++repeatGeneration_;
        repeat_.cancel();
    }
    const bool written = writeToCharacteristic(packet);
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
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation != repeatGeneration_ || !repeatedTransferPacket_)
            return;
        packet = repeatedTransferPacket_;
    }
    writeTransferPacket(*packet);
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
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!bCheckingBootloader_)
            return false;
        bCheckingBootloader_ = false;
    }
    onMain(
        [](VLVorlaFirmwareControlPointCh& self) {
            if (auto d = self.firmwareDelegate())
                d->firmwareBootloaderVersionResponse(std::nullopt, false);
        },
        true);
    return true;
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
    bCheckingBootloader_ = false;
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
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!bCheckingBootloader_ && firmware_ && bInitSuccess_) {
            // The transfer's init was answered already and its packets go out: a repeated (or
            // contradicting) reply neither starts it again nor ends it.
            didReceiveInitResponse_ = true;
            return;
        }
        bInitSuccess_ = status == 1;
        if (bCheckingBootloader_) {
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
    if (endQuery) {
        reportBootloaderVersion(std::nullopt, true);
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

void VLVorlaFirmwareControlPointCh::reportBootloaderVersion(std::optional<Bytes> version,
                                                            bool success) {
    onMain(
        [version = std::move(version), success](VLVorlaFirmwareControlPointCh& self) {
            {
                std::lock_guard<std::mutex> lock(self.mutex_);
                self.bCheckingBootloader_ = false;
            }
            if (auto d = self.firmwareDelegate())
                d->firmwareBootloaderVersionResponse(version, success);
        },
        true);
}

void VLVorlaFirmwareControlPointCh::handleBootloaderReply(std::span<const uint8_t> v,
                                                          uint8_t status) {
    if (status == 2) {
        reportBootloaderVersion(std::nullopt, false);
    } else if (status == 1) {
        bool valid = v.size() >= 7 && v[3] >= 5 && v[4] >= 2 && v[5] >= 2 && v[6] >= 2;
        if (valid)
            reportBootloaderVersion(Bytes(v.begin() + 3, v.begin() + 7), true);
        else
            reportBootloaderVersion(std::nullopt, false);
    } else {
        // An older bootloader answers the init-transfer request instead (see the init reply).
        sendInitTransferRequest();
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
bool VLVorlaFirmwareControlPointCh::isCheckingBootloaderVersion() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bCheckingBootloader_;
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
