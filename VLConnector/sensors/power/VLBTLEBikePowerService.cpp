#include "VLConnector/sensors/power/VLBTLEBikePowerService.h"

#include <algorithm>
#include <limits>

#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/connections/VLMainQueue.h"
#include "VLConnector/sensordata/VLBikePowerData.h"
#include "platform/runtime/DispatchQueue.h"

namespace {

constexpr uint16_t kSensorLocation = 0x2A5D;
constexpr uint16_t kPowerFeature = 0x2A65;
constexpr uint16_t kPowerMeasurement = 0x2A63;
constexpr uint16_t kVorlaPowerMeasurement = 0x2B00;
constexpr uint16_t kPowerControlPoint = 0x2A66;
constexpr uint16_t kTrainerControlPoint = 0xE005;
constexpr uint16_t kUserDescription = 0x2901;

uint16_t numberOf(const VLUUID& uuid) {
    return VLUUIDServices::shortUUID(uuid);
}

int16_t doubled(int16_t v) {
    int32_t d = 2 * static_cast<int32_t>(v);
    return static_cast<int16_t>(std::clamp<int32_t>(d, std::numeric_limits<int16_t>::min(),
                                                    std::numeric_limits<int16_t>::max()));
}

}  // namespace

VLBTLEBikePowerService::VLBTLEBikePowerService() {
    setSensorType(VL_SENSORTYPE_BIKE_POWER);
}

VLBTLEBikePowerService::~VLBTLEBikePowerService() = default;

void VLBTLEBikePowerService::onMain(std::function<void(VLBTLEBikePowerService&)> work) {
    std::weak_ptr<VLBTLEServiceProcessor> weak = weak_from_this();
    VLRunOnMainThread([weak, work = std::move(work)] {
        if (auto self = weak.lock())
            work(static_cast<VLBTLEBikePowerService&>(*self));
    });
}

// ---- decoders ----

bool VLBTLEBikePowerService::isVorlaCPMDevice() const {
    auto p = btlePeripheral();
    auto name = p ? p->name() : std::nullopt;
    return name &&
           (*name == "Vorla VELDR" || *name == "stages_power_meter" || *name == "InRide by Vorla");
}

bool VLBTLEBikePowerService::bVorlaSpecDevice() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bVorlaSpecDevice_;
}

std::shared_ptr<VLCPMFeatureCh> VLBTLEBikePowerService::powerFeatureCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return powerFeatureCh_;
}

std::shared_ptr<VLCPMPowerMeasurementCh> VLBTLEBikePowerService::powerMeasurementCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return powerMeasurementCh_;
}

std::shared_ptr<VLVorlaCPMControlPointCh> VLBTLEBikePowerService::vorlaCPMControlPointCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return vorlaCPMControlPointCh_;
}

std::shared_ptr<VLCPMControlPointCh> VLBTLEBikePowerService::cpmControlPointCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cpmControlPointCh_;
}

std::shared_ptr<VLSensorLocationCh> VLBTLEBikePowerService::sensorLocationCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sensorLocationCh_;
}

std::shared_ptr<VLBikePowerDelegate> VLBTLEBikePowerService::delegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_;
}

void VLBTLEBikePowerService::setDelegate(std::shared_ptr<VLBikePowerDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<VLBikeTrainerDelegate> VLBTLEBikePowerService::btDelegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return btDelegate_;
}

void VLBTLEBikePowerService::setBtDelegate(std::shared_ptr<VLBikeTrainerDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    btDelegate_ = std::move(delegate);
}

bool VLBTLEBikePowerService::startUpdatingForService(
    const std::shared_ptr<platform::ble::Service>& service, const PeripheralPtr& peripheral) {
    bool started = VLBTLEServiceProcessor::startUpdatingForService(service, peripheral);
    if (!started || !service)
        return started;
    uint16_t number = numberOf(service->uuid());
    if (number != kCyclingPowerService && number != kVorlaPowerService)
        return started;
    for (const auto& c : service->characteristics())
        createDecoder(c, peripheral);
    return started;
}

void VLBTLEBikePowerService::createDecoder(const CharacteristicPtr& c,
                                           const PeripheralPtr& peripheral) {
    using D = VLCharacteristicDecoder;
    switch (numberOf(c->uuid())) {
        case kSensorLocation:
            bindDecoder(sensorLocationCh_, mutex_, c, peripheral, VLCharacteristicUpdateTypeRead);
            break;
        case kPowerFeature:
            bindDecoder(powerFeatureCh_, mutex_, c, peripheral, VLCharacteristicUpdateTypeRead);
            break;
        case kPowerMeasurement:
        case kVorlaPowerMeasurement: {
            if (auto existing = powerMeasurementCh()) {
                existing->reinitializeWithCharacteristic(c, peripheral,
                                                         VLCharacteristicUpdateTypeNotify);
                break;
            }
            if (checkdescriptorsForSpecProfile(c))
                break;
            std::shared_ptr<VLCPMPowerMeasurementCh> d;
            if (!bVorlaSpecDevice() && isVorlaCPMDevice()) {
                d = D::initWithCharacteristic<VLVorlaCPMLegacyPowerCh>(
                    c, peripheral, VLCharacteristicUpdateTypeNotify);
            } else {
                d = D::initWithCharacteristic<VLCPMPowerMeasurementCh>(
                    c, peripheral, VLCharacteristicUpdateTypeNotify);
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                powerMeasurementCh_ = d;
            }
            addDataCharacteristic(d);
            break;
        }
        case kPowerControlPoint: {
            if (auto existing = cpmControlPointCh()) {
                existing->reinitializeWithCharacteristic(c, peripheral,
                                                         VLCharacteristicUpdateTypeIndicate);
                break;
            }
            std::shared_ptr<VLCPMControlPointCh> d;
            if (!bVorlaSpecDevice() && isVorlaCPMDevice()) {
                d = D::initWithCharacteristic<VLVorlaCPMLegacyControlPointCh>(
                    c, peripheral, VLCharacteristicUpdateTypeIndicate);
            } else {
                d = D::initWithCharacteristic<VLCPMControlPointCh>(
                    c, peripheral, VLCharacteristicUpdateTypeIndicate);
            }
            reportUnansweredRequests(*d);
            rememberControlPoint(d);
            std::lock_guard<std::mutex> lock(mutex_);
            cpmControlPointCh_ = d;
            break;
        }
        case kTrainerControlPoint:
            // Made anew; the requests the trainer has not answered go on over the new link.
            reportUnansweredRequests(*bindDecoder(vorlaCPMControlPointCh_, mutex_, c, peripheral,
                                                  VLCharacteristicUpdateTypeIndicate));
            break;
        default:
            break;
    }
}

bool VLBTLEBikePowerService::checkdescriptorsForSpecProfile(const CharacteristicPtr& c) {
    if (!c || numberOf(c->uuid()) != kPowerMeasurement || c->descriptors().empty())
        return false;
    const bool vorla = isVorlaCPMDevice();
    bool result = false;
    for (const auto& descriptor : c->descriptors()) {
        if (numberOf(descriptor->uuid()) != kUserDescription || !vorla)
            continue;
        auto peripheral = btlePeripheral();
        std::shared_ptr<VLCPMPowerMeasurementCh> newMeasurement;
        std::shared_ptr<VLCPMControlPointCh> newControlPoint;
        std::shared_ptr<VLCPMPowerMeasurementCh> oldMeasurement;
        std::shared_ptr<VLCPMControlPointCh> oldControlPoint;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            bVorlaSpecDevice_ = true;
            oldMeasurement = powerMeasurementCh_;
            oldControlPoint = cpmControlPointCh_;
        }
        if (!oldMeasurement ||
            oldMeasurement->className() != std::string("VLCPMPowerMeasurementCh")) {
            auto bound = oldMeasurement ? oldMeasurement->characteristic() : c;
            newMeasurement =
                VLCharacteristicDecoder::initWithCharacteristic<VLCPMPowerMeasurementCh>(
                    bound, peripheral, VLCharacteristicUpdateTypeNotify);
        }
        if (!oldControlPoint ||
            oldControlPoint->className() != std::string("VLCPMControlPointCh")) {
            if (oldControlPoint && oldControlPoint->characteristic()) {
                newControlPoint =
                    VLCharacteristicDecoder::initWithCharacteristic<VLCPMControlPointCh>(
                        oldControlPoint->characteristic(), peripheral,
                        VLCharacteristicUpdateTypeIndicate);
            } else {
                // Bound when the control point's characteristic is met.
                newControlPoint = VLCharacteristicDecoder::make<VLCPMControlPointCh>();
            }
        }
        if (newControlPoint) {
            reportUnansweredRequests(*newControlPoint);
            rememberControlPoint(newControlPoint);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (newMeasurement)
                powerMeasurementCh_ = newMeasurement;
            if (newControlPoint)
                cpmControlPointCh_ = newControlPoint;
        }
        // The standard control point goes on with the requests the legacy one kept.
        if (newControlPoint && oldControlPoint)
            newControlPoint->takeOverCommandTransmit(*oldControlPoint);
        // The snapshot takes the decoder's lock only when it is registered.
        if (newMeasurement)
            addDataCharacteristic(newMeasurement);
        result = true;
    }
    return result;
}

void VLBTLEBikePowerService::peripheralDidDiscoverDescriptorsForCharacteristic(
    const PeripheralPtr&, const CharacteristicPtr& characteristic, const Error*) {
    checkdescriptorsForSpecProfile(characteristic);
}

void VLBTLEBikePowerService::reset() {
    if (auto m = powerMeasurementCh())
        m->resetUsingLock();
    if (auto cp = vorlaCPMControlPointCh())
        cp->resetUsingLock();
}

void VLBTLEBikePowerService::resetSensorData() {
    if (auto m = powerMeasurementCh())
        m->resetUsingLock();
}

// ---- notifications ----

void VLBTLEBikePowerService::peripheralDidUpdateValueForCharacteristic(
    const PeripheralPtr& peripheral, const CharacteristicPtr& c, const Error* error) {
    VLBTLEServiceProcessor::peripheralDidUpdateValueForCharacteristic(peripheral, c, error);
    if (error || !c)
        return;
    std::shared_ptr<VLCharacteristicDecoder> location, feature, measurement;
    std::shared_ptr<VLCPMControlPointCh> powerControlPoint;
    std::shared_ptr<VLVorlaCPMControlPointCh> trainerControlPoint;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        location = sensorLocationCh_;
        feature = powerFeatureCh_;
        measurement = powerMeasurementCh_;
        powerControlPoint = cpmControlPointCh_;
        trainerControlPoint = vorlaCPMControlPointCh_;
    }
    for (const auto& d : {location, feature, measurement}) {
        if (owns(d, c)) {
            setHasData(d->decodeCharacteristicDataUsingLock());
            return;
        }
    }
    if (owns(powerControlPoint, c)) {
        // A value that could not be decoded is not reported: the fields would still describe
        // the previous answer.
        if (powerControlPoint->decodeCharacteristicDataUsingLock())
            dispatchPowerControlPointAnswer(powerControlPoint);
        return;
    }
    if (owns(trainerControlPoint, c)) {
        if (!trainerControlPoint->decodeCharacteristicDataUsingLock())
            return;
        if (!trainerControlPoint->lockBeforeTimeout(1.0))
            return;
        Fields f = trainerControlPoint->fields();
        trainerControlPoint->unlock();
        // A late or repeated answer to a request that has ended was told when it ended.
        if (f.bAnswersEndedRequest)
            return;
        dispatchTrainerAnswer(f);
    }
}

// ---- snapshot ----

std::shared_ptr<VLSensorData> VLBTLEBikePowerService::getData() {
    setHasData(false);
    auto m = powerMeasurementCh();
    if (!m || !isDecoderReadable(m.get()))
        return nullptr;
    auto data = std::make_shared<VLBTLEBikePowerData>(m->lastDataTime(), m->lastWheelDataTime(),
                                                      m->lastCadenceDataTime());
    data->setSensorType(VL_BIKE_POWER_TYPE_BTLE);
    const VLCPMCalculatedData calc = m->stCalculatedData();
    data->setInstantPower(m->ssInstPower());
    data->setInstantCadence(calc.instantCadence);
    data->setInstantWheelRPM(calc.instantWheelRPM);
    data->setAccumulatedTorque(m->ulAccumTorque() * 0.03125);

    data->setCrankRevolutionSupported(m->hasCadenceData());
    data->setCadenceSupported(m->hasCadenceData());
    if (m->hasCadenceData()) {
        data->setCrankRevolutions(calc.accumCrankRevolutions);
        data->setCrankTimestamp(m->timestampCadence().dataTime());
        data->setCrankTime(m->timestampCadence().timeSinceFirst());
        data->setCrankTimestampOverflow(m->timestampCadence().rolloverOverflow());
    }
    data->setWheelRevolutionSupported(m->hasSpeedData());
    if (m->hasSpeedData()) {
        data->setWheelRevolutions(calc.accumWheelRevolutions);
        data->setWheelTimestamp(m->timestampSpeed().dataTime());
        data->setWheelTime(m->timestampSpeed().timeSinceFirst());
        data->setWheelTimestampOverflow(m->timestampSpeed().rolloverOverflow());
    }

    if (m->hasSpeedData()) {
        data->setAccumulatedPower(calc.accumPower);
        data->setAccumulatedEventCount(static_cast<uint32_t>(data->wheelRevolutions()));
        data->setAccumulatedTimestamp(data->wheelTimestamp());
        data->setAccumulatedTimestampOverflow(data->wheelTimestampOverflow());
        data->setAccumulatedTime(data->wheelTime());
    } else if (m->hasCadenceData()) {
        data->setAccumulatedPower(calc.accumPower);
        data->setAccumulatedEventCount(static_cast<uint32_t>(data->crankRevolutions()));
        data->setAccumulatedTimestamp(data->crankTimestamp());
        data->setAccumulatedTimestampOverflow(data->crankTimestampOverflow());
        data->setAccumulatedTime(data->crankTime());
    } else if (!m->hasAccumTorque()) {
        data->setAccumulatedPower(m->ulAccumPower());
        data->setAccumulatedEventCount(m->ulAccumPowerEventCount());
        data->setAccumulatedTimestamp(m->lastDataTime());
        data->setAccumulatedTime(m->lastDataTime());
    }

    auto location = sensorLocationCh();
    data->setSensorLocation(location ? location->eSensorLocation() : 0);
    if (location && location->isLeftOrRightLocation()) {
        // One side of two: the whole is twice the side.
        data->setInstantPower(doubled(data->instantPower()));
        data->setAccumulatedPower(data->accumulatedPower() * 2);
        data->setAccumulatedTorque(data->accumulatedTorque() * 2);
    }
    if (auto sd = serviceDelegate())
        sd->btleServiceRequestsCommonDataConfiguration(*this, *data->btleCommonData());
    return data;
}

// ---- flywheel-trainer sequence ----

std::shared_ptr<VLBraskFlywheelSequence> VLBTLEBikePowerService::flywheelSequence() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return flywheelSequence_;
}

int32_t VLBTLEBikePowerService::braskSetConfiguartionState() const {
    auto sequence = flywheelSequence();
    return sequence ? sequence->state() : 0;
}
int32_t VLBTLEBikePowerService::braskInitalConfiguartionState() const {
    auto sequence = flywheelSequence();
    return sequence ? sequence->initialState() : 0;
}
unsigned VLBTLEBikePowerService::braskSetConfigurationRetryCount() const {
    auto sequence = flywheelSequence();
    return sequence ? sequence->retryCount() : 0;
}
bool VLBTLEBikePowerService::braskSetFlywheel() const {
    auto sequence = flywheelSequence();
    return sequence && sequence->flywheelSet();
}
bool VLBTLEBikePowerService::braskProFlywheel() const {
    auto sequence = flywheelSequence();
    return sequence && sequence->proFlywheel();
}
bool VLBTLEBikePowerService::braskSpindownEnabled() const {
    auto sequence = flywheelSequence();
    return sequence && sequence->spindownEnabled();
}

bool VLBTLEBikePowerService::braskSetProFlyWheelEnabled(bool proFlywheel, bool spindownEnabled) {
    std::shared_ptr<VLBraskFlywheelSequence> sequence;
    {
        // Made on first use: it needs this service's owner.
        std::lock_guard<std::mutex> lock(mutex_);
        // The trainer is gone (braskEndSetUps()).
        if (setUpsEnded_)
            return false;
        if (!flywheelSequence_)
            flywheelSequence_ = std::make_shared<VLBraskFlywheelSequence>(
                std::weak_ptr<VLBraskFlywheelSequence::Trainer>(
                    std::static_pointer_cast<VLBTLEBikePowerService>(weak_from_this().lock())));
        sequence = flywheelSequence_;
    }
    return sequence->start(proFlywheel, spindownEnabled);
}

void VLBTLEBikePowerService::processBraskResponse(const Fields& f) {
    if (auto sequence = flywheelSequence())
        sequence->processResponse(f.eResponse, f.bResponseSuccess);
}

void VLBTLEBikePowerService::braskSequenceEndsItsCommands() {
    // The sequence's commands are not written (again).
    if (auto cp = vorlaCPMControlPointCh()) {
        cp->cancelRequests([](const VLControlPointDecoder::Bytes& packet) {
            return !packet.empty() && packet[0] >= 0x80 && packet[0] <= 0x83;
        });
    }
}

void VLBTLEBikePowerService::braskSequenceDidFinish(bool pro, bool spindown, bool success) {
    // Whom to tell is taken now: a set-up ended by this service's own end is told after it.
    auto d = btDelegate();
    if (!d)
        return;
    VLRunOnMainThread([d, pro, spindown, success] {
        d->cpmConnectionDidReceiveBraskSetProFlywheelEnabled(nullptr, pro, spindown, success);
    });
}

void VLBTLEBikePowerService::braskEndSetUps() {
    std::shared_ptr<VLBraskFlywheelSequence> sequence;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        setUpsEnded_ = true;
        sequence = flywheelSequence_;
    }
    if (sequence)
        sequence->end();
}

void VLBTLEBikePowerService::prepareForDelete() {
    braskEndSetUps();
    VLBTLEServiceProcessor::prepareForDelete();
}
