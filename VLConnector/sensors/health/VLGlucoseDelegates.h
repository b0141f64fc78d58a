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

class VLBTLEGlucoseDelegate {
  public:
    virtual ~VLBTLEGlucoseDelegate() = default;
    // One stored or new measurement, with the latest context and the meter's features.
    virtual void glucoseConnectionDidReceiveRecord(
        const std::shared_ptr<VLSensorConnection>& connection,
        const std::shared_ptr<VLBTLEGlucoseData>& record) = 0;
    // A Record Access Control Point answer: its opcode and the bytes after it.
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
