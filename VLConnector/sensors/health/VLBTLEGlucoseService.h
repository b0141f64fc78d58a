#pragma once
// The Glucose service (0x1808): decodes measurements, their context and the meter's features;
// hands every measurement to its delegate as a complete record, and passes Record Access Control
// Point commands and answers through.
//
// A record carries the context with its own sequence number when its flags announce one, or
// none. A context that came before its measurement is kept for it until the transfer ends (the
// control point's answer); a measurement that announces a context still to come waits for it,
// and is handed on without it when the next measurement or a control point answer arrives
// first, at a reset, or after kContextWait.

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "VLConnector/btle/VLBTLEServiceProcessor.h"
#include "VLConnector/sensordata/VLGlucoseData.h"
#include "VLConnector/sensors/health/VLGlucoseCharacteristics.h"
#include "VLConnector/sensors/health/VLGlucoseDelegates.h"
#include "platform/runtime/Scheduler.h"

class VLBTLEGlucoseService : public VLBTLEServiceProcessor {
  public:
    static constexpr uint16_t kServiceNumber = 0x1808;
    // How long a record waits for the context its measurement announced.
    static constexpr double kContextWait = 5.0;
    // Contexts kept for measurements still to come.
    static constexpr size_t kMaxEarlyContexts = 16;

    VLBTLEGlucoseService();
    ~VLBTLEGlucoseService() override;

    bool startUpdatingForService(const std::shared_ptr<platform::ble::Service>& service,
                                 const PeripheralPtr& peripheral) override;
    void peripheralDidUpdateValueForCharacteristic(const PeripheralPtr& peripheral,
                                                   const CharacteristicPtr& characteristic,
                                                   const Error* error) override;
    // The record access command under way ends with its link, answered as unanswered: asked again
    // on the next link, its records would come twice. Those waiting behind it go on there, also
    // when the same loss is told more than once.
    void peripheralConnectionInterrupted() override;
    // A VLBTLEGlucoseData from every decoder that has data; none when none has. The context is
    // part of it only when the measurement announces one and it belongs to the measurement (the
    // same sequence number), or when there is no measurement yet.
    std::shared_ptr<VLSensorData> getData() override;
    void reset() override;
    void prepareForDelete() override;

    // Keeps [opcode, operator, operands...] for the meter (VLRecordAccessControlPointCh): YES
    // when kept, and the command then gets one answer; NO without a control point or when
    // refused at once.
    bool sendRecordCommand(uint8_t opCode, uint8_t op,
                           const std::optional<std::vector<uint8_t>>& operands);

    // Not owned: the glucose connection sets itself while connected.
    std::shared_ptr<VLBTLEGlucoseDelegate> delegate() const;
    void setDelegate(std::weak_ptr<VLBTLEGlucoseDelegate> delegate);

    std::shared_ptr<VLGlucoseMeasurementCh> glucoseMeasurementCh() const;
    std::shared_ptr<VLGlucoseMeasurementContextCh> glucoseMeasurementContextCh() const;
    std::shared_ptr<VLGlucoseFeatureCh> glucoseFeatureCh() const;
    std::shared_ptr<VLRecordAccessControlPointCh> recordAccessControlPointCh() const;

  private:
    using Context = VLBTLEGlucoseData::MeasurementContext;

    // On the main thread; posted there without waiting from any other thread.
    void delegateReceiveRecord(std::shared_ptr<VLBTLEGlucoseData> record);
    void delegateCommandResponse(int32_t opCode, std::vector<uint8_t> payload);
    // A command that ended without the meter's answer is answered in the meter's form, with
    // `value` (VLRecordAccessResponseNoAnswer and its siblings).
    void answerUnanswered(const std::vector<uint8_t>& command, uint8_t value);
    void answerUnanswered(const VLRecordAccessControlPointCh::EndedCommands& ended);

    // Record delivery with the matching context.
    void measurementDidArrive(std::shared_ptr<VLBTLEGlucoseData> record, bool contextFollows);
    void contextDidArrive(const Context& context);
    // Hands on the record waiting for its context, without it.
    void deliverRecordAwaitingContext();
    // The context as the meter sent it: only the fields its flags announce.
    static Context contextOf(const VLGlucoseMeasurementContextCh& decoder);

    std::mutex recordsMutex_;  // the four fields below
    // Records may still come: no answer ended the transfer since the last request or record.
    bool transferOpen_ = true;
    std::deque<Context> earlyContexts_;
    std::shared_ptr<VLBTLEGlucoseData> recordAwaitingContext_;
    platform::Cancellable contextWait_;

    // The link went since the control point was bound: its command under way ended then.
    std::atomic<bool> linkInterrupted_{false};

    mutable std::mutex mutex_;  // the decoders (bound on the Bluetooth queue) and the delegate
    std::weak_ptr<VLBTLEGlucoseDelegate> delegate_;
    std::shared_ptr<VLGlucoseMeasurementCh> glucoseMeasurementCh_;
    std::shared_ptr<VLGlucoseMeasurementContextCh> glucoseMeasurementContextCh_;
    std::shared_ptr<VLGlucoseFeatureCh> glucoseFeatureCh_;
    std::shared_ptr<VLRecordAccessControlPointCh> recordAccessControlPointCh_;
};
