#include "VLConnector/firmware/VLBTLEFirmwareUpdateService.h"

#include <utility>

#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/connections/VLMainQueue.h"
#include "VLConnector/core/VLAPIDebugLog.h"
#include "platform/ble/Types.h"

namespace {

std::mutex& queryMutex() {
    static std::mutex m;
    return m;
}

VLBTLEFirmwareUpdateService::ConnectionControlDisabledQuery& disabledQuery() {
    static VLBTLEFirmwareUpdateService::ConnectionControlDisabledQuery query;
    return query;
}

bool connectionControlDisabled() {
    VLBTLEFirmwareUpdateService::ConnectionControlDisabledQuery query;
    {
        std::lock_guard<std::mutex> lock(queryMutex());
        query = disabledQuery();
    }
    return query && query();
}

}  // namespace

VLBTLEFirmwareUpdateService::VLBTLEFirmwareUpdateService() {
    setSensorType(VL_SENSORTYPE_NONE);
}

VLBTLEFirmwareUpdateService::~VLBTLEFirmwareUpdateService() {
    // Ended without prepareForDelete: a transfer under way still ends, and says so.
    if (firmwareCh_)
        firmwareCh_->abandonTransfer(firmwareDelegate_);
}

void VLBTLEFirmwareUpdateService::setConnectionControlDisabledQuery(
    ConnectionControlDisabledQuery query) {
    std::lock_guard<std::mutex> lock(queryMutex());
    disabledQuery() = std::move(query);
}

std::shared_ptr<VLBTLEFirmwareUpdateService> VLBTLEFirmwareUpdateService::self() {
    return std::static_pointer_cast<VLBTLEFirmwareUpdateService>(shared_from_this());
}

bool VLBTLEFirmwareUpdateService::decodeUnlocked(VLCharacteristicDecoder& decoder) {
    decoder.takeCurrentValue();
    try {
        return decoder.decodeCharacteristicData();
    } catch (const VLUnpackBytesException& e) {
        VL_DEBUG_LOG("%s %s", decoder.description().c_str(), e.name().c_str());
        return false;
    }
}

// ---- binding ----

bool VLBTLEFirmwareUpdateService::startUpdatingForService(
    const std::shared_ptr<platform::ble::Service>& service, const PeripheralPtr& peripheral) {
    if (!VLBTLEServiceProcessor::startUpdatingForService(service, peripheral))
        return false;
    auto me = self();
    // A connection control point that cannot notify never answers: the handshake cannot run.
    bool connectionControlCannotNotify = false;
    std::vector<CharacteristicPtr> characteristics;
    if (service)
        characteristics = service->characteristics();
    for (const auto& c : characteristics) {
        switch (VLUUIDServices::shortUUID(c->uuid())) {
            case 0xE009: {
                std::shared_ptr<VLConnectionControlPointCh> old;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    old = std::move(connectionControlPointCh_);
                }
                if (old)
                    letGoOfConnectionControlPoint(old, false);
                if (connectionControlDisabled())
                    break;
                auto cp =
                    VLCharacteristicDecoder::initWithCharacteristic<VLConnectionControlPointCh>(
                        c, peripheral, VLCharacteristicUpdateTypeNotify);
                cp->setDelegate(std::shared_ptr<VLConnectionControlPointChDelegate>(me, this));
                // A handshake the link took with it goes on here.
                std::optional<VLConnectionControlPointCh::Handshake> resumed;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    resumed = std::exchange(handshakeToResume_, std::nullopt);
                }
                if (resumed)
                    cp->resumeHandshake(*resumed);
                connectionControlCannotNotify =
                    !(c->properties() &
                      (platform::ble::kPropertyNotify | platform::ble::kPropertyIndicate));
                std::lock_guard<std::mutex> lock(mutex_);
                connectionControlPointCh_ = cp;
                break;
            }
            case 0xE004: {
                auto debug = VLCharacteristicDecoder::initWithCharacteristic<VLVorlaDebugCh>(
                    c, peripheral, VLCharacteristicUpdateTypeNotify);
                std::lock_guard<std::mutex> lock(mutex_);
                debugCh_ = debug;
                break;
            }
            case 0xE002: {
                std::shared_ptr<VLVorlaFirmwareControlPointCh> old;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    old = std::move(firmwareCh_);
                }
                if (old)
                    releaseFirmwareControlPoint(old);
                auto cp =
                    VLCharacteristicDecoder::initWithCharacteristic<VLVorlaFirmwareControlPointCh>(
                        c, peripheral, VLCharacteristicUpdateTypeIndicate);
                cp->setFirmwareDelegate(std::shared_ptr<VLVBFirmwareDelegate>(me, this));
                cp->setDebugDelegate(std::shared_ptr<VLDebugDelegate>(me, this));
                std::weak_ptr<VLBTLEServiceProcessor> weak = me;
                cp->setDeviceInfoRefusedHandler([weak] {
                    if (auto self = weak.lock())
                        static_cast<VLBTLEFirmwareUpdateService&>(*self).deviceInfoRequestFailed();
                });
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    firmwareCh_ = cp;
                }
                // A request that cannot be written is never answered: whoever waits for the
                // device's identity is told so.
                if (!cp->sendDeviceInfoRequest())
                    deviceInfoRequestFailed();
                break;
            }
            default:
                break;
        }
    }
    // A handshake the link took with it that no control point goes on with ends here.
    endHandshakeToResume("The device no longer offers its connection control point.");
    if (!connectionControlPointCh() || connectionControlCannotNotify)
        if (auto d = connectionDelegate())
            d->connectionControlPointNotAvailable();
    return true;
}

void VLBTLEFirmwareUpdateService::letGoOfConnectionControlPoint(
    const std::shared_ptr<VLConnectionControlPointCh>& cp, bool connectionEnds) {
    if (connectionEnds) {
        cp->endHandshakeUnanswered("The connection ended before the device's verdict.");
        endHandshakeToResume("The connection ended before the device's verdict.");
    } else if (auto handshake = cp->takeHandshake()) {
        std::lock_guard<std::mutex> lock(mutex_);
        handshakeToResume_ = std::move(handshake);
    }
    cp->setDelegate({});
}

void VLBTLEFirmwareUpdateService::endHandshakeToResume(const std::string& reason) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!handshakeToResume_)
            return;
        handshakeToResume_.reset();
    }
    connectionControlPointDidRespondWithResult(
        2, VLConnectionControlPointUserInfo{{"result", int32_t{2}}, {"error", reason}});
}

bool VLBTLEFirmwareUpdateService::isConnectionProcessDoneNowBecauseCharacteristic(
    const CharacteristicPtr& characteristic, bool, bool didUpdateNotificationState,
    const Error* error) {
    auto cp = firmwareCh();
    return didUpdateNotificationState && !error && cp && characteristic &&
           cp->characteristic() == characteristic;
}

// ---- peripheral events ----

void VLBTLEFirmwareUpdateService::peripheralDidUpdateValueForCharacteristic(
    const PeripheralPtr& peripheral, const CharacteristicPtr& characteristic, const Error* error) {
    VLBTLEServiceProcessor::peripheralDidUpdateValueForCharacteristic(peripheral, characteristic,
                                                                      error);
    if (error || !characteristic)
        return;
    auto firmware = firmwareCh();
    auto debug = debugCh();
    auto connection = connectionControlPointCh();
    if (firmware && firmware->characteristic() == characteristic) {
        decodeUnlocked(*firmware);
        if (firmware->didRecieveDeviceInfoResponse())
            if (auto d = serviceDelegate())
                d->btleServiceDidReceiveDeviceInfoResponse(*this,
                                                           firmware->isDeviceInfoAvailable());
    } else if (debug && debug->characteristic() == characteristic) {
        if (decodeUnlocked(*debug) && debug->data())
            deliverDebugData(*debug->data());
    } else if (connection && connection->characteristic() == characteristic) {
        decodeUnlocked(*connection);
    }
}

void VLBTLEFirmwareUpdateService::deliverDebugData(Bytes data) {
    std::weak_ptr<VLBTLEServiceProcessor> weak = weak_from_this();
    VLRunOnMainThread([weak, data = std::move(data)] {
        auto base = weak.lock();
        if (!base)
            return;
        if (auto d = static_cast<VLBTLEFirmwareUpdateService&>(*base).debugDelegate())
            d->connectionDidReceiveDebugData(nullptr, data);
    });
}

void VLBTLEFirmwareUpdateService::peripheralDidWriteValueForCharacteristic(
    const PeripheralPtr& peripheral, const CharacteristicPtr& characteristic, const Error* error) {
    VLBTLEServiceProcessor::peripheralDidWriteValueForCharacteristic(peripheral, characteristic,
                                                                     error);
    // The handshake's writes too: one refused ends the handshake.
    if (auto connection = connectionControlPointCh();
        connection && characteristic && connection->characteristic() == characteristic) {
        connection->didWriteValue(error);
        return;
    }
    auto firmware = firmwareCh();
    if (!firmware || !characteristic || firmware->characteristic() != characteristic)
        return;
    // Its writes' results reach it (it ends its requests itself when the link goes, so it is no
    // control point of the base's): a refused write ends the request or transfer it carried, and
    // nothing else.
    firmware->didWriteValue(error);
    firmware->didReceivePacketACK();
}

void VLBTLEFirmwareUpdateService::peripheralDidUpdateNotificationStateForCharacteristic(
    const PeripheralPtr& peripheral, const CharacteristicPtr& characteristic, const Error* error) {
    VLBTLEServiceProcessor::peripheralDidUpdateNotificationStateForCharacteristic(
        peripheral, characteristic, error);
    // Without its indications the firmware control point hears no reply: the device-info
    // request waiting for one is answered never.
    auto firmware = firmwareCh();
    if (firmware && characteristic && firmware->characteristic() == characteristic &&
        (error || !characteristic->isNotifying()) && firmware->endDeviceInfoRequestUnanswered())
        deviceInfoRequestFailed();
    auto connection = connectionControlPointCh();
    if (!connection || !characteristic || connection->characteristic() != characteristic)
        return;
    auto d = connectionDelegate();
    if (!d)
        return;
    // A subscription the device refused leaves the control point silent: not available.
    if (error || !characteristic->isNotifying())
        d->connectionControlPointNotAvailable();
    else
        d->connectionControlPointDidBecomeAvailable();
}

void VLBTLEFirmwareUpdateService::peripheralConnectionInterrupted() {
    if (auto firmware = firmwareCh()) {
        // The requests the link took with it end with their failure (the bootloader-version
        // query among them): none is asked again of a device that came back, maybe rebooted.
        firmware->endRequests(firmwareDelegate(), debugDelegate());
        // The link that carried a transfer is gone: the transfer ends (or, confirmed, ends as
        // the device said); a new one can start once the link is back.
        firmware->abandonTransfer(firmwareDelegate());
    }
}

// ---- lifecycle ----

void VLBTLEFirmwareUpdateService::dropDecoders(bool connectionEnds) {
    std::shared_ptr<VLVorlaFirmwareControlPointCh> firmware;
    std::shared_ptr<VLConnectionControlPointCh> connection;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        firmware = std::move(firmwareCh_);
        connection = std::move(connectionControlPointCh_);
        debugCh_.reset();
    }
    if (firmware)
        releaseFirmwareControlPoint(firmware);
    if (connection)
        letGoOfConnectionControlPoint(connection, connectionEnds);
    else if (connectionEnds)
        endHandshakeToResume("The connection ended before the device's verdict.");
}

void VLBTLEFirmwareUpdateService::releaseFirmwareControlPoint(
    const std::shared_ptr<VLVorlaFirmwareControlPointCh>& cp) {
    cp->endRequests(firmwareDelegate(), debugDelegate());
    cp->abandonTransfer(firmwareDelegate());
    cp->setFirmwareDelegate({});
    cp->setDebugDelegate({});
    // A confirmed transfer still runs to its end on the control point let go of.
    if (cp->isTransferInProgress()) {
        std::lock_guard<std::mutex> lock(mutex_);
        endingFirmwareCh_ = cp;
    }
}

bool VLBTLEFirmwareUpdateService::previousTransferStillEnding() const {
    std::shared_ptr<VLVorlaFirmwareControlPointCh> ending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending = endingFirmwareCh_.lock();
    }
    return ending && ending->isTransferInProgress();
}

void VLBTLEFirmwareUpdateService::clearCharacteristicProcessors() {
    // The decoders are bound anew on the next link: a handshake under way goes on there.
    dropDecoders(false);
}

void VLBTLEFirmwareUpdateService::prepareForDelete() {
    VLBTLEServiceProcessor::prepareForDelete();
    // The decoders go first: a transfer or a handshake under way ends to the delegates still
    // held.
    dropDecoders(true);
    std::lock_guard<std::mutex> lock(mutex_);
    debugDelegate_.reset();
    firmwareDelegate_.reset();
    connectionDelegate_.reset();
}

// ---- device-object queries ----

bool VLBTLEFirmwareUpdateService::isFirmwareCharacteristicAvailable() const {
    return firmwareCh() != nullptr;
}

bool VLBTLEFirmwareUpdateService::isDeviceInfoReady() const {
    auto cp = firmwareCh();
    return cp && cp->isDeviceInfoReady();
}

bool VLBTLEFirmwareUpdateService::isDeviceInfoAvailable() const {
    auto cp = firmwareCh();
    return cp && cp->isDeviceInfoAvailable();
}

bool VLBTLEFirmwareUpdateService::isDeviceInfoRequestPending() const {
    auto cp = firmwareCh();
    return cp && cp->isDeviceInfoRequestPending();
}

void VLBTLEFirmwareUpdateService::deviceInfoRequestFailed() {
    if (auto d = serviceDelegate())
        d->btleServiceDeviceInfoRequestDidFail(*this);
}

std::optional<VLFirmwareDeviceInfo> VLBTLEFirmwareUpdateService::pstDeviceInfo() const {
    auto cp = firmwareCh();
    if (!cp)
        return std::nullopt;
    return cp->pstDeviceInfo();
}

void VLBTLEFirmwareUpdateService::checkFirmwareUpdateStatus(const std::string& firmwareRevision) {
    VLVBFirmwareUpdateInfo info;
    if (auto p = btlePeripheral())
        info.deviceName = p->name();
    info.isLegacy = !isDeviceInfoAvailable();
    info.currentVersion = firmwareRevision;
    if (auto cp = firmwareCh())
        info.deviceInfo = cp->stringFromDeviceInfo();
    if (auto d = firmwareDelegate())
        d->checkAvailableFirmwareVersionWithUpdateInfo(info);
}

// ---- delegates ----

std::shared_ptr<VLDebugDelegate> VLBTLEFirmwareUpdateService::debugDelegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return debugDelegate_;
}
void VLBTLEFirmwareUpdateService::setDebugDelegate(std::shared_ptr<VLDebugDelegate> d) {
    std::lock_guard<std::mutex> lock(mutex_);
    debugDelegate_ = std::move(d);
}
std::shared_ptr<VLVBFirmwareDelegate> VLBTLEFirmwareUpdateService::firmwareDelegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return firmwareDelegate_;
}
void VLBTLEFirmwareUpdateService::setFirmwareDelegate(std::shared_ptr<VLVBFirmwareDelegate> d) {
    std::lock_guard<std::mutex> lock(mutex_);
    firmwareDelegate_ = std::move(d);
}
std::shared_ptr<VLConnectionControlPointChDelegate>
VLBTLEFirmwareUpdateService::connectionDelegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connectionDelegate_;
}
void VLBTLEFirmwareUpdateService::setConnectionDelegate(
    std::shared_ptr<VLConnectionControlPointChDelegate> d) {
    std::lock_guard<std::mutex> lock(mutex_);
    connectionDelegate_ = std::move(d);
}

std::shared_ptr<VLVorlaFirmwareControlPointCh> VLBTLEFirmwareUpdateService::firmwareCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return firmwareCh_;
}
std::shared_ptr<VLVorlaDebugCh> VLBTLEFirmwareUpdateService::debugCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return debugCh_;
}
std::shared_ptr<VLConnectionControlPointCh> VLBTLEFirmwareUpdateService::connectionControlPointCh()
    const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connectionControlPointCh_;
}

// ---- commands ----

#define VL_FORWARD_FIRMWARE(call) \
    auto cp = firmwareCh();       \
    return cp ? cp->call : false;

bool VLBTLEFirmwareUpdateService::sendEnableDebugRequest() {
    VL_FORWARD_FIRMWARE(sendEnableDebugRequest())
}
bool VLBTLEFirmwareUpdateService::sendEnableDebugRequestWithParameter0(uint32_t parameter) {
    VL_FORWARD_FIRMWARE(sendEnableDebugRequestWithParameter0(parameter))
}
bool VLBTLEFirmwareUpdateService::sendDisableDebugRequest() {
    VL_FORWARD_FIRMWARE(sendDisableDebugRequest())
}
bool VLBTLEFirmwareUpdateService::sendSetDebugMode(int32_t mode) {
    VL_FORWARD_FIRMWARE(sendSetDebugMode(mode))
}
bool VLBTLEFirmwareUpdateService::sendDebugCommand(int32_t command, const Bytes& params) {
    VL_FORWARD_FIRMWARE(sendDebugCommand(command, params))
}
bool VLBTLEFirmwareUpdateService::sendRebootRequest() {
    VL_FORWARD_FIRMWARE(sendRebootRequest())
}
bool VLBTLEFirmwareUpdateService::updateFirmwareWithPackagePath(const std::string& path,
                                                                bool isCurrentFirmwareA) {
    if (previousTransferStillEnding())
        return false;
    VL_FORWARD_FIRMWARE(updateFirmwareWithPackagePath(path, isCurrentFirmwareA))
}
bool VLBTLEFirmwareUpdateService::updateFirmware(const std::string& path, bool) {
    if (previousTransferStillEnding())
        return false;
    VL_FORWARD_FIRMWARE(upgradeFirmware(path))
}
bool VLBTLEFirmwareUpdateService::cancelFirmwareUpdate() {
    VL_FORWARD_FIRMWARE(cancelFirmwareTransfer())
}
bool VLBTLEFirmwareUpdateService::sendGetBootloaderVersion() {
    VL_FORWARD_FIRMWARE(sendGetBootloaderVersion())
}
bool VLBTLEFirmwareUpdateService::sendDisableJtagRequest() {
    VL_FORWARD_FIRMWARE(sendDisableJtagRequest())
}
bool VLBTLEFirmwareUpdateService::sendEnableJtagRequest() {
    VL_FORWARD_FIRMWARE(sendEnableJtagRequest())
}
bool VLBTLEFirmwareUpdateService::sendDeviceInfoRequest() {
    VL_FORWARD_FIRMWARE(sendDeviceInfoRequest())
}
bool VLBTLEFirmwareUpdateService::sendSelfTestCommandWithPayloadData(
    const std::optional<Bytes>& payload) {
    VL_FORWARD_FIRMWARE(sendSelfTestCommandWithPayloadData(payload))
}
bool VLBTLEFirmwareUpdateService::sendStartNordicDFURequest() {
    VL_FORWARD_FIRMWARE(sendStartNordicDFURequest())
}
bool VLBTLEFirmwareUpdateService::sendReadFirmwareVersionRequest() {
    VL_FORWARD_FIRMWARE(sendReadFirmwareVersionRequest())
}

#undef VL_FORWARD_FIRMWARE

bool VLBTLEFirmwareUpdateService::sendConnectionConfirmForRole(int32_t role,
                                                               const std::string& deviceName,
                                                               const std::string& appUUID,
                                                               const std::string& appName) {
    auto cp = connectionControlPointCh();
    return cp && cp->sendConnectionConfirmForRole(role, deviceName, appUUID, appName);
}
bool VLBTLEFirmwareUpdateService::sendSoftwareReset() {
    auto cp = connectionControlPointCh();
    return cp && cp->sendSoftwareReset();
}
bool VLBTLEFirmwareUpdateService::sendShutdown() {
    auto cp = connectionControlPointCh();
    return cp && cp->sendShutdown();
}

// ---- forwarders ----

void VLBTLEFirmwareUpdateService::firmwareUpdatePacketSent(int32_t bytesSent) {
    if (auto d = firmwareDelegate())
        d->firmwareUpdatePacketSent(bytesSent);
}
void VLBTLEFirmwareUpdateService::firmwareUpdateTransferFinished(bool success) {
    if (auto d = firmwareDelegate())
        d->firmwareUpdateTransferFinished(success);
}
void VLBTLEFirmwareUpdateService::firmwareUpdateTransferStarted(int32_t totalSize) {
    if (auto d = firmwareDelegate())
        d->firmwareUpdateTransferStarted(totalSize);
}
void VLBTLEFirmwareUpdateService::firmwareBootloaderVersionResponse(
    const std::optional<Bytes>& version, bool success) {
    if (auto d = firmwareDelegate())
        d->firmwareBootloaderVersionResponse(version, success);
}
void VLBTLEFirmwareUpdateService::firmwareUpdateDidReceiveDisableJtagResponse(bool success) {
    if (auto d = firmwareDelegate())
        d->firmwareUpdateDidReceiveDisableJtagResponse(success);
}
void VLBTLEFirmwareUpdateService::firmwareUpdateDidReceiveEnableJtagResponse(bool success,
                                                                             uint32_t before,
                                                                             uint32_t after) {
    if (auto d = firmwareDelegate())
        d->firmwareUpdateDidReceiveEnableJtagResponse(success, before, after);
}
void VLBTLEFirmwareUpdateService::firmwareSelfTestCommandResponseWasReceivedWithSuccess(
    bool success, const std::optional<Bytes>& data) {
    if (auto d = firmwareDelegate())
        d->firmwareSelfTestCommandResponseWasReceivedWithSuccess(success, data);
}
void VLBTLEFirmwareUpdateService::firmwareSelfTestInfoWasReceived(const Bytes& info) {
    if (auto d = firmwareDelegate())
        d->firmwareSelfTestInfoWasReceived(info);
}
void VLBTLEFirmwareUpdateService::firmwareUpdateDidReceiveStartNordicDFUResponse(bool success) {
    if (auto d = firmwareDelegate())
        d->firmwareUpdateDidReceiveStartNordicDFUResponse(success);
}
void VLBTLEFirmwareUpdateService::
    firmwareUpdateDidReceiveReadFirmwareVersionResponseWithVersionInfo(
        const std::optional<VLVorlaDeviceFirmwareVersionInfo>& info) {
    if (auto d = firmwareDelegate())
        d->firmwareUpdateDidReceiveReadFirmwareVersionResponseWithVersionInfo(info);
}

void VLBTLEFirmwareUpdateService::connectionDidReceiveEnableDebugResponse(const ConnectionPtr&,
                                                                          uint8_t status) {
    if (auto d = debugDelegate())
        d->connectionDidReceiveEnableDebugResponse(nullptr, status);
}
void VLBTLEFirmwareUpdateService::connectionDidReceiveDisableDebugResponse(const ConnectionPtr&,
                                                                           uint8_t status) {
    if (auto d = debugDelegate())
        d->connectionDidReceiveDisableDebugResponse(nullptr, status);
}
void VLBTLEFirmwareUpdateService::connectionDidReceiveSetDebugModeResponse(const ConnectionPtr&,
                                                                           uint8_t status) {
    if (auto d = debugDelegate())
        d->connectionDidReceiveSetDebugModeResponse(nullptr, status);
}
void VLBTLEFirmwareUpdateService::connectionDidReceiveDebugCommandResponse(const ConnectionPtr&,
                                                                           uint8_t status,
                                                                           uint8_t command,
                                                                           const Bytes& data) {
    if (auto d = debugDelegate())
        d->connectionDidReceiveDebugCommandResponse(nullptr, status, command, data);
}

void VLBTLEFirmwareUpdateService::connectionControlPointDidRespondWithResult(
    int32_t result, const std::optional<VLConnectionControlPointUserInfo>& userInfo) {
    if (auto d = connectionDelegate())
        d->connectionControlPointDidRespondWithResult(result, userInfo);
}
