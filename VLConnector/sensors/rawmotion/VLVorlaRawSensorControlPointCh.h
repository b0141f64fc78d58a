#pragma once
// The raw motion sensor's control point (0xE012, notified): switches measurement streams on
// (01, ids...) and off (02, ids...). The sensor answers FE, request opcode, result code and the
// identifiers it acted on; events (FD) carry nothing this system uses.

#include <memory>
#include <mutex>
#include <set>

#include "VLConnector/btle/VLControlPointDecoder.h"
#include "VLConnector/sensors/rawmotion/VLVorlaRawSensorDelegates.h"

class VLVorlaRawSensorControlPointCh : public VLControlPointDecoder,
                                       public VLVorlaRawSensorEventSource {
  public:
    static constexpr uint16_t kCharacteristicNumber = 0xE012;
    // A packet holds the opcode and at most this many identifiers.
    static constexpr size_t kMaxIdentifiers = 17;

    VLVorlaRawSensorControlPointCh();
    const char* className() const override { return "VLVorlaRawSensorControlPointCh"; }

    // NO without a bound characteristic or with an identifier no byte holds (nothing is sent),
    // else YES: the command is kept, written in its turn and again every 5.0 s until answered
    // (see VLControlPointDecoder).
    bool activateMeasurements(const VLMeasurementIdList& ids);
    bool deactivateMeasurements(const VLMeasurementIdList& ids);

    bool decodeCharacteristicData() override;
    // Clears the answer's error only: the commands kept go on.
    void reset() override;

    // Whether the sensor last said it streams this measurement: its answers to every
    // activation and deactivation heard on this link, whoever asked (another connection to the
    // same sensor included).
    bool isMeasurementActive(int64_t id) const;

    bool isCommandTransmitInProgress() const { return commandPacket().has_value(); }
    uint8_t getOpCodeFromCommandPacket() const;
    static VLOptionalError deviceControlPointErrorFromControlPointResponseCode(uint8_t code);

    std::shared_ptr<VLVorlaRawSensorControlEventsDelegate> controlEventsDelegate() const;
    void setControlEventsDelegate(std::weak_ptr<VLVorlaRawSensorControlEventsDelegate> delegate);
    const VLOptionalError& currentResponseError() const { return currentResponseError_; }

  protected:
    std::optional<uint8_t> answeredRequestOpcode() const override;
    // A successful answer names the identifiers the sensor acted on: only those the command
    // asked for, so the late answer of another command of that opcode is not taken for its own.
    bool answerMatchesKeptRequest(const Bytes& kept) const override;
    bool answersNameValue(const Bytes& kept) const override;
    // Each command switches streams: one asked again waits its turn like any other, so the
    // commands are carried out and answered in the order asked (joined to the one in flight, it
    // would overtake those waiting, and a stream switched on, off and on again would end off).
    bool joinsRepeatedRequest() const override { return false; }
    // An activation or deactivation the sensor never answered ends through its delegate call:
    // written and unanswered, whatever ended it (its time-out, its link lost, the connection's
    // end: the sensor may have carried it out), with "No response (timeout)"; never written,
    // with "Unable to send".
    void requestDidEndUnanswered(const Bytes& packet, VLControlPointRequestEnd end) override;
    // One whose write the sensor refused at the link ends so with the link's error
    // (writeRefusalError()), never one of the sensor's result codes.
    void requestDidEndRefused(const Bytes& packet, const platform::ble::Error& error) override;

  private:
    bool send(uint8_t opCode, const VLMeasurementIdList& ids);
    void endUnanswered(const Bytes& packet, const VLError& error);
    // Takes the streams an accepted activation or deactivation names.
    void noteAnsweredStreams(uint8_t request, uint8_t result);

    mutable std::mutex delegateMutex_;
    std::weak_ptr<VLVorlaRawSensorControlEventsDelegate> controlEventsDelegate_;
    VLOptionalError currentResponseError_;
    mutable std::mutex streamsMutex_;
    std::set<int64_t> activeMeasurements_;
};
