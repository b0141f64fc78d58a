#pragma once
// Deliveries of the two glucose connections, on the main thread. The Bluetooth LE glucose
// service and the ANT glucose decoder pass no connection; the connection puts its outermost
// connection in its place.

#include <cstdint>
#include <memory>
#include <vector>

class VLSensorConnection;
class VLBTLEGlucoseData;
class VLGlucoseData;

// A record access command that ends without the meter's own answer is answered all the same, in
// the meter's form: a response code answer (VLRecordAccessResponseCodeOpcode) whose bytes are the
// operator 0, the command's opcode and one of the values below (a meter's own values are the
// standard's, 0x01 to 0x09).
inline constexpr int32_t VLRecordAccessResponseCodeOpcode = 0x06;
// No answer came: the meter left the command unanswered, or its link or connection ended first
// (a stream of records cut by a drop is not asked again: its records would come twice).
inline constexpr uint8_t VLRecordAccessResponseNoAnswer = 0xFF;
// An abort asked after it ended it before its answer.
inline constexpr uint8_t VLRecordAccessResponseAborted = 0xFE;
// The meter refused to take the command (another procedure of it runs, say).
inline constexpr uint8_t VLRecordAccessResponseRefused = 0xFD;

class VLBTLEGlucoseDelegate {
  public:
    virtual ~VLBTLEGlucoseDelegate() = default;
    // One stored or new measurement, with the latest context and the meter's features.
    virtual void glucoseConnectionDidReceiveRecord(
        const std::shared_ptr<VLSensorConnection>& connection,
        const std::shared_ptr<VLBTLEGlucoseData>& record) = 0;
    // A Record Access Control Point answer: its opcode and the bytes after it. Each command
    // asked gets one (see VLRecordAccessResponseCodeOpcode).
    virtual void glucoseConnectionDidReceiveCommandResponse(
        const std::shared_ptr<VLSensorConnection>& connection, int32_t response,
        const std::vector<uint8_t>& responseData) = 0;
};

class VLGlucoseDelegate {
  public:
    virtual ~VLGlucoseDelegate() = default;
    virtual void glucoseConnectionDidReceiveRecord(
        const std::shared_ptr<VLSensorConnection>& connection,
        const std::shared_ptr<VLGlucoseData>& record) = 0;
};

// What the ANT glucose connection asks of the ANT continuous glucose monitor decoder (its
// device object). The ANT side adopts it; until then the connection's commands answer NO.
class VLGlucoseSensorLink {
  public:
    virtual ~VLGlucoseSensorLink() = default;
    virtual void setDelegate(std::weak_ptr<VLGlucoseDelegate> delegate) = 0;
    virtual bool setAlertLevelsRising(int32_t rising, int32_t falling, uint16_t highGlucose,
                                      uint16_t lowGlucose) = 0;
    // NO unless the key has exactly 4 bytes and the transmitter id exactly 5.
    virtual bool setPermissionKey(const std::vector<uint8_t>& key,
                                  const std::vector<uint8_t>& txId) = 0;
};
