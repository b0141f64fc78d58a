#include "VLConnector/sensors/health/VLBTLEGlucoseService.h"

#include <algorithm>

#include "VLConnector/btle/VLScopedDecoderLock.h"
#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/connections/VLMainQueue.h"
#include "VLConnector/core/VLAPIDebugLog.h"
#include "VLConnector/sensordata/VLGlucoseData.h"
#include "platform/ble/Attributes.h"
#include "platform/runtime/DispatchQueue.h"

VLBTLEGlucoseService::VLBTLEGlucoseService() {
    setSensorType(VL_SENSORTYPE_BTLE_GLUCOSE);
    reset();
}

VLBTLEGlucoseService::~VLBTLEGlucoseService() {
    contextWait_.cancel();
}

std::shared_ptr<VLBTLEGlucoseDelegate> VLBTLEGlucoseService::delegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_.lock();
}

void VLBTLEGlucoseService::setDelegate(std::weak_ptr<VLBTLEGlucoseDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<VLGlucoseMeasurementCh> VLBTLEGlucoseService::glucoseMeasurementCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return glucoseMeasurementCh_;
}

std::shared_ptr<VLGlucoseMeasurementContextCh> VLBTLEGlucoseService::glucoseMeasurementContextCh()
    const {
    std::lock_guard<std::mutex> lock(mutex_);
    return glucoseMeasurementContextCh_;
}

std::shared_ptr<VLGlucoseFeatureCh> VLBTLEGlucoseService::glucoseFeatureCh() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return glucoseFeatureCh_;
}

std::shared_ptr<VLRecordAccessControlPointCh> VLBTLEGlucoseService::recordAccessControlPointCh()
    const {
    std::lock_guard<std::mutex> lock(mutex_);
    return recordAccessControlPointCh_;
}

bool VLBTLEGlucoseService::startUpdatingForService(
    const std::shared_ptr<platform::ble::Service>& service, const PeripheralPtr& peripheral) {
    return startBindingCharacteristics(
        service, peripheral, kServiceNumber, [&](const CharacteristicPtr& c, uint16_t number) {
            switch (number) {
                case VLGlucoseMeasurementCh::kCharacteristicNumber:
                    bindDecoder(glucoseMeasurementCh_, mutex_, c, peripheral,
                                VLCharacteristicUpdateTypeNotify);
                    break;
                case VLGlucoseMeasurementContextCh::kCharacteristicNumber:
                    bindDecoder(glucoseMeasurementContextCh_, mutex_, c, peripheral,
                                VLCharacteristicUpdateTypeNotify);
                    break;
                case VLGlucoseFeatureCh::kCharacteristicNumber:
                    bindDecoder(glucoseFeatureCh_, mutex_, c, peripheral,
                                VLCharacteristicUpdateTypeRead);
                    break;
                case VLRecordAccessControlPointCh::kCharacteristicNumber: {
                    auto old = recordAccessControlPointCh();
                    const bool newLink = linkInterrupted_.exchange(false);
                    // Set up again with the very characteristic it is bound to (a link's
                    // services may be set up more than once): it goes on as it is, and the
                    // command under way gets the answer the meter sends on this link.
                    if (old && !newLink && old->characteristic() == c &&
                        old->peripheral() == peripheral)
                        break;
                    // Set up again on the link it has: the command under way is not written
                    // again by the new control point (its records would come twice).
                    if (old && !newLink) {
                        if (auto ended = old->endCommandUnderWay())
                            answerUnanswered(*ended, VLRecordAccessResponseNoAnswer);
                    }
                    auto cp = bindDecoder(recordAccessControlPointCh_, mutex_, c, peripheral,
                                          VLCharacteristicUpdateTypeNotify);
                    std::weak_ptr<VLBTLEServiceProcessor> weak = weak_from_this();
                    cp->setUnansweredRequestHandler(
                        [weak](VLControlPointDecoder&, const VLControlPointDecoder::Bytes& packet,
                               VLControlPointRequestEnd end) {
                            auto self = std::static_pointer_cast<VLBTLEGlucoseService>(weak.lock());
                            if (!self)
                                return;
                            // A write the meter refused: a procedure of its own, or of another
                            // application, runs.
                            self->answerUnanswered(packet, end == VLControlPointRequestEnd::Refused
                                                               ? VLRecordAccessResponseRefused
                                                               : VLRecordAccessResponseNoAnswer);
                        });
                    break;
                }
                default:
                    break;
            }
        });
}

void VLBTLEGlucoseService::peripheralDidUpdateValueForCharacteristic(
    const PeripheralPtr& peripheral, const CharacteristicPtr& characteristic, const Error* error) {
    VLBTLEServiceProcessor::peripheralDidUpdateValueForCharacteristic(peripheral, characteristic,
                                                                      error);
    if (error || !characteristic)
        return;
    auto recordAccess = recordAccessControlPointCh();
    if (auto m = glucoseMeasurementCh(); owns(m, characteristic)) {
        // A record of a report under way: its answer is still to come.
        if (recordAccess)
            recordAccess->restartAnswerTimer();
        const bool decoded = m->decodeCharacteristicDataUsingLock();
        setHasData(decoded);
        // A value that does not decode is no new record.
        if (!decoded)
            return;
        bool contextFollows = false;
        {
            VLScopedDecoderLock lock(m);
            contextFollows = lock && m->hasContext();
        }
        if (auto record = std::static_pointer_cast<VLBTLEGlucoseData>(getData()))
            measurementDidArrive(std::move(record), contextFollows);
    } else if (auto c = glucoseMeasurementContextCh(); owns(c, characteristic)) {
        if (recordAccess)
            recordAccess->restartAnswerTimer();
        const bool decoded = c->decodeCharacteristicDataUsingLock();
        setHasData(decoded);
        if (!decoded)
            return;
        std::optional<Context> context;
        {
            VLScopedDecoderLock lock(c);
            if (lock)
                context = contextOf(*c);
        }
        if (context)
            contextDidArrive(*context);
    } else if (auto f = glucoseFeatureCh(); owns(f, characteristic)) {
        setHasData(f->decodeCharacteristicDataUsingLock());
    } else if (auto cp = recordAccess; owns(cp, characteristic)) {
        if (!cp->decodeCharacteristicDataUsingLock())
            return;
        int32_t opCode = 0;
        std::optional<std::vector<uint8_t>> payload;
        {
            VLScopedDecoderLock lock(cp);
            if (!lock || !cp->hasCommandResponse())
                return;
            opCode = cp->ucOpCode();
            // Only the answer of the command under way is one: a command answered already (by
            // this library, when the meter's did not come in time) gets no second answer.
            if (!cp->answersKeptRequest()) {
                VL_DEBUG_LOG("Record access answer 0x%02X to no command under way dropped",
                             static_cast<unsigned>(opCode));
                return;
            }
            payload = cp->commandResponse();
        }
        if (payload) {
            // The answer ends a transfer: every record reaches the connection before it, and a
            // context that found no record stays with this transfer.
            deliverRecordAwaitingContext();
            {
                std::lock_guard<std::mutex> lock(recordsMutex_);
                earlyContexts_.clear();
                transferOpen_ = false;
            }
            delegateCommandResponse(opCode, std::move(*payload));
        }
    }
}

VLBTLEGlucoseService::Context VLBTLEGlucoseService::contextOf(
    const VLGlucoseMeasurementContextCh& c) {
    Context r;
    r.usSequence = c.usSequence();
    if (c.hasCarbInfo()) {
        r.carbohydrateId = c.ucCarbId();
        r.carbohydrate = c.carbohydrate();
    }
    if (c.hasMealInfo())
        r.mealInfo = c.ucMealInfo();
    if (c.hasTesterHealth()) {
        r.testerInfo = c.ucTesterInfo();
        r.healthInfo = c.ucHealthInfo();
    }
    if (c.hasExerciseInfo()) {
        r.usExerciseDuration = c.usExerciseDuration();
        r.ucExerciseIntensity = c.ucExerciseIntensity();
    }
    if (c.hasMedInfo()) {
        r.medicationId = c.ucMedicationId();
        r.medication = c.medication();
        r.medicationUnits = c.ucMedUnits();
    }
    if (c.hasHbA1c())
        r.hbA1c = c.hbA1c();
    return r;
}

void VLBTLEGlucoseService::measurementDidArrive(std::shared_ptr<VLBTLEGlucoseData> record,
                                                bool contextFollows) {
    const uint16_t sequence = record->pstGlucoseMeasurement()->usSequence;
    // Only a context with this record's sequence number belongs to it.
    *record->pstGlucoseMeasurementContext() = Context{};
    std::shared_ptr<VLBTLEGlucoseData> earlier;
    bool deliverNow = true;
    {
        std::lock_guard<std::mutex> lock(recordsMutex_);
        transferOpen_ = true;
        earlier = std::move(recordAwaitingContext_);
        recordAwaitingContext_.reset();
        contextWait_.cancel();
        auto early =
            std::find_if(earlyContexts_.begin(), earlyContexts_.end(),
                         [sequence](const Context& c) { return c.usSequence == sequence; });
        // A context that came early is this record's only when the record announces one;
        // otherwise it belongs to no record of this transfer and goes.
        if (early != earlyContexts_.end()) {
            if (contextFollows)
                *record->pstGlucoseMeasurementContext() = *early;
            earlyContexts_.erase(early);
        } else if (contextFollows) {
            deliverNow = false;
            recordAwaitingContext_ = record;
            std::weak_ptr<VLBTLEServiceProcessor> weak = weak_from_this();
            contextWait_ = platform::DispatchQueue::main()->asyncAfter(
                platform::seconds(kContextWait), [weak] {
                    if (auto self = std::static_pointer_cast<VLBTLEGlucoseService>(weak.lock()))
                        self->deliverRecordAwaitingContext();
                });
        }
    }
    if (earlier)
        delegateReceiveRecord(std::move(earlier));
    if (deliverNow)
        delegateReceiveRecord(std::move(record));
}

void VLBTLEGlucoseService::contextDidArrive(const Context& context) {
    std::shared_ptr<VLBTLEGlucoseData> completed;
    {
        std::lock_guard<std::mutex> lock(recordsMutex_);
        if (!transferOpen_) {
            // After the transfer's answer no record of it is left: a context that comes now
            // belongs to none, and must not be given to a record of the next transfer.
            VL_DEBUG_LOG("Glucose context %u after the transfer's answer dropped",
                         unsigned{context.usSequence});
            return;
        }
        if (recordAwaitingContext_ &&
            recordAwaitingContext_->pstGlucoseMeasurement()->usSequence == context.usSequence) {
            completed = std::move(recordAwaitingContext_);
            recordAwaitingContext_.reset();
            contextWait_.cancel();
            *completed->pstGlucoseMeasurementContext() = context;
        } else {
            std::erase_if(earlyContexts_, [&context](const Context& c) {
                return c.usSequence == context.usSequence;
            });
            earlyContexts_.push_back(context);
            if (earlyContexts_.size() > kMaxEarlyContexts)
                earlyContexts_.pop_front();
        }
    }
    if (completed)
        delegateReceiveRecord(std::move(completed));
}

void VLBTLEGlucoseService::deliverRecordAwaitingContext() {
    std::shared_ptr<VLBTLEGlucoseData> record;
    {
        std::lock_guard<std::mutex> lock(recordsMutex_);
        record = std::move(recordAwaitingContext_);
        recordAwaitingContext_.reset();
        contextWait_.cancel();
    }
    if (record)
        delegateReceiveRecord(std::move(record));
}

std::shared_ptr<VLSensorData> VLBTLEGlucoseService::getData() {
    setHasData(false);
    auto data = std::make_shared<VLBTLEGlucoseData>();
    bool any = false;
    bool hasMeasurement = false;
    bool measurementHasContext = false;
    // The snapshot is as old as the newest value it carries.
    double dataTime = 0;
    auto shows = [&dataTime](const VLCharacteristicDecoder& decoder) {
        dataTime = std::max(dataTime, decoder.dataTime());
    };
    if (auto m = glucoseMeasurementCh()) {
        VLScopedDecoderLock lock(m);
        if (lock && m->hasData()) {
            measurementHasContext = m->hasContext();
            auto* r = data->pstGlucoseMeasurement();
            r->usSequence = m->usSequence();
            r->baseTime = m->baseTime();
            r->ssTimeOffset = m->ssTimeOffset();
            r->concentration = m->concentration();
            r->sampleType = m->ucSampleType();
            r->sampleLocation = m->ucSampleLocation();
            r->sensorStatus.usStatus = m->usStatus();
            shows(*m);
            any = true;
            hasMeasurement = true;
        }
    }
    if (auto c = glucoseMeasurementContextCh()) {
        VLScopedDecoderLock lock(c);
        if (lock && c->hasData()) {
            any = true;
            // Another record's context is not this measurement's, nor is any context of a
            // measurement that announces none.
            if (!hasMeasurement || (measurementHasContext &&
                                    c->usSequence() == data->pstGlucoseMeasurement()->usSequence)) {
                *data->pstGlucoseMeasurementContext() = contextOf(*c);
                shows(*c);
            }
        }
    }
    if (auto f = glucoseFeatureCh()) {
        VLScopedDecoderLock lock(f);
        if (lock && f->hasData()) {
            const auto& in = f->features();
            auto* r = data->pstDeviceFeatures();
            r->bLowBatteryDetect = in.bLowBatteryDetect;
            r->bSensorMalfunctionDetect = in.bSensorMalfunctionDetect;
            r->bSampleSize = in.bSampleSize;
            r->bStripInsertErrorDetect = in.bStripInsertErrorDetect;
            r->bStripTypeErrorDetect = in.bStripTypeErrorDetect;
            r->bResultHighLowDetect = in.bResultHighLowDetect;
            r->bTempHighLowDetect = in.bTempHighLowDetect;
            r->bReadInterruptDetect = in.bReadInterruptDetect;
            r->bGeneralDeviceFault = in.bGeneralDeviceFault;
            r->bTimeFault = in.bTimeFault;
            r->bMultipleBond = in.bMultipleBond;
            shows(*f);
            any = true;
        }
    }
    if (!any)
        return nullptr;
    data->setLastDataTime(dataTime);
    if (auto d = serviceDelegate())
        d->btleServiceRequestsCommonDataConfiguration(*this, *data->btleCommonData());
    return data;
}

void VLBTLEGlucoseService::reset() {
    VLBTLEServiceProcessor::reset();
    deliverRecordAwaitingContext();
    {
        std::lock_guard<std::mutex> lock(recordsMutex_);
        earlyContexts_.clear();
    }
    if (auto d = glucoseMeasurementCh())
        d->resetUsingLock();
    if (auto d = glucoseMeasurementContextCh())
        d->resetUsingLock();
    if (auto d = glucoseFeatureCh())
        d->resetUsingLock();
}

void VLBTLEGlucoseService::prepareForDelete() {
    deliverRecordAwaitingContext();
    VLBTLEServiceProcessor::prepareForDelete();
}

bool VLBTLEGlucoseService::sendRecordCommand(uint8_t opCode, uint8_t op,
                                             const std::optional<std::vector<uint8_t>>& operands) {
    auto cp = recordAccessControlPointCh();
    if (!cp)
        return false;
    std::vector<uint8_t> packet;
    packet.reserve(2 + (operands ? operands->size() : 0));
    packet.push_back(opCode);
    packet.push_back(op);
    if (operands)
        for (uint8_t operand : *operands)
            packet.push_back(operand);
    {
        // A new request opens a new transfer, whose records and contexts may come in any order.
        std::lock_guard<std::mutex> lock(recordsMutex_);
        transferOpen_ = true;
    }
    VLRecordAccessControlPointCh::EndedCommands ended;
    const bool kept = cp->sendCommand(packet, ended);
    answerUnanswered(ended);
    return kept;
}

void VLBTLEGlucoseService::peripheralConnectionInterrupted() {
    VLBTLEServiceProcessor::peripheralConnectionInterrupted();
    // One link lost ends one command: told again of the same loss (the radio going off, then
    // its link), the command that waited behind it goes on on the next link.
    if (linkInterrupted_.exchange(true))
        return;
    if (auto cp = recordAccessControlPointCh()) {
        if (auto ended = cp->endCommandUnderWay())
            answerUnanswered(*ended, VLRecordAccessResponseNoAnswer);
    }
}

void VLBTLEGlucoseService::answerUnanswered(const std::vector<uint8_t>& command, uint8_t value) {
    if (command.empty())
        return;
    // Told later, never from inside the call that ended it, to the delegate there is now (a
    // connection that ends lets go of it right after its commands' last answers).
    auto d = delegate();
    if (!d)
        return;
    std::vector<uint8_t> answer{0x00, command[0], value};
    platform::DispatchQueue::main()->async([d, answer = std::move(answer)] {
        d->glucoseConnectionDidReceiveCommandResponse(nullptr, VLRecordAccessResponseCodeOpcode,
                                                      answer);
    });
}

void VLBTLEGlucoseService::answerUnanswered(
    const VLRecordAccessControlPointCh::EndedCommands& ended) {
    for (const auto& [command, value] : ended)
        answerUnanswered(command, value);
}

void VLBTLEGlucoseService::delegateReceiveRecord(std::shared_ptr<VLBTLEGlucoseData> record) {
    std::weak_ptr<VLBTLEServiceProcessor> weak = weak_from_this();
    VLRunOnMainThread([weak, record = std::move(record)] {
        auto self = std::static_pointer_cast<VLBTLEGlucoseService>(weak.lock());
        if (auto d = self ? self->delegate() : nullptr)
            d->glucoseConnectionDidReceiveRecord(nullptr, record);
    });
}

void VLBTLEGlucoseService::delegateCommandResponse(int32_t opCode, std::vector<uint8_t> payload) {
    std::weak_ptr<VLBTLEServiceProcessor> weak = weak_from_this();
    VLRunOnMainThread([weak, opCode, payload = std::move(payload)] {
        auto self = std::static_pointer_cast<VLBTLEGlucoseService>(weak.lock());
        if (auto d = self ? self->delegate() : nullptr)
            d->glucoseConnectionDidReceiveCommandResponse(nullptr, opCode, payload);
    });
}
