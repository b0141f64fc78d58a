#pragma once
// The application's handle on a weight scale. On Bluetooth LE it works through the weight scale
// service: stored weighings (and when they were last fetched), the users stored on the scale,
// new users checked against the stored users' weight ranges and given the lowest free id from 1
// to 16, the clock and display units. On ANT+ it can hand a user profile to the ANT+ decoder.
// Answers reach `wsDelegate` on the main thread with the outermost connection first.

#include <cstdint>
#include <memory>
#include <mutex>

#include "VLConnector/connections/VLConnectionParams.h"
#include "VLConnector/connections/VLSensorConnection.h"
#include "VLConnector/sensordata/VLWeightScaleData.h"
#include "VLConnector/sensors/weightscale/VLWeightScaleDelegate.h"
#include "platform/runtime/Clock.h"

class VLBTLEWeightScaleService;

// User-defaults key: whole seconds since 2001-01-01 of the last weight history received.
inline constexpr const char* kVLBTLEScaleLastSyncTimeKey = "VLBTLEScaleLastSyncTime";

class VLWeightScaleConnectionPrivate : public VLSensorConnection {
  public:
    VLWeightScaleConnectionPrivate() : VLSensorConnection(VL_SENSORTYPE_WEIGHT_SCALE) {}
    bool testConnection() const { return false; }
};

class VLWeightScaleConnection : public VLWeightScaleConnectionPrivate,
                                public VLWeightScaleDelegate {
  public:
    VLWeightScaleConnection() = default;

    std::shared_ptr<VLWeightScaleData> getWeightScaleData() const;
    // The weight scale service of the Bluetooth LE device, or none.
    std::shared_ptr<VLBTLEWeightScaleService> weightScaleService() const;

    // Each: NO without the service or while the connection is being ended, else whether the
    // request was written.
    bool requestAllHistory() const;
    bool requestHistorySinceTimestamp(double timestamp) const;
    bool requestHistorySinceLastSync() const;
    bool clearAllHistory() const;
    bool clearHistoryRecordWithTimestamp(double timestamp) const;
    bool setDeviceTime() const;
    // NO also for an id outside 0 to 255.
    bool assignUserId(int32_t userId, double timestamp) const;
    // 1 imperial, anything else metric.
    bool setDisplayUnitType(int32_t unitType) const;
    // The scale's answer is passed to the application (wsConnectionDidReceiveUserId); ids of
    // new users are still given here, not by the scale.
    bool requestUserId() const;
    // The answer is passed to the application; a request the link took with it unanswered is
    // asked again on the next link.
    bool requestAllUserRecords() const;
    // Queues the user; it is placed once the scale's users are known (asked for when needed)
    // and reported added once the scale has confirmed its store. While the link is down it
    // waits, and is placed on the next link; when the scale's users cannot be had, or its store
    // is refused, never answered or cut by the connection's end, it is reported rejected with no
    // overlapping user. NO for a record the scale could never take (a weight range that cannot
    // be stored, an id whose low byte is 0).
    bool storeUserRecord(const std::shared_ptr<VLBTLEWeightScaleUser>& user);
    // The local list follows only when the request was written.
    bool clearAllUserRecords() const;
    bool clearUserRecordWithId(int32_t userId) const;
    // To the ANT+ weight scale decoder; NO when the device is not one.
    bool setWeightScaleUserProfile(const VLANTWeightScaleData::UserProfile& profile) const;

    // Seconds since 2001-01-01 of the last weight history received; 0 when never.
    static double getLastSyncTime();

    // Kept in the winning child once there is one. Not owned.
    std::shared_ptr<VLWeightScaleDelegate> wsDelegate() const;
    void setWsDelegate(std::weak_ptr<VLWeightScaleDelegate> delegate);

    // Restricts a request for one named scale to scales advertising data newer than the last
    // sync. NO, with nothing changed, for none, another sensor type, a wildcard, or a date
    // before 2001 or beyond the 32-bit range.
    static bool configureConditionalConnection(const std::shared_ptr<VLConnectionParams>& params,
                                               platform::WallTime lastSyncDate);

    void setConnectionStatus(VLSensorConnectionStatus status) override;
    void disconnect() override;

    // From the service.
    void wsConnectionDidReceiveWeightHistory(const std::shared_ptr<VLSensorConnection>&,
                                             const History& history) override;
    void wsConnectionDidReceiveUserRecords(const std::shared_ptr<VLSensorConnection>&,
                                           const Users& users) override;
    void wsConnectionUserProfileRejected(
        const std::shared_ptr<VLSensorConnection>&,
        const std::shared_ptr<VLBTLEWeightScaleUser>& rejected,
        const std::shared_ptr<VLBTLEWeightScaleUser>& overlappingWith) override;
    // The scale confirmed a user's store: the application hears it added.
    void wsConnectionUserProfileNotStored(const std::shared_ptr<VLSensorConnection>&,
                                          const std::shared_ptr<VLBTLEWeightScaleUser>& rejected,
                                          const VLError& error) override;
    void wsConnectionDidAddNewUserRecord(
        const std::shared_ptr<VLSensorConnection>&,
        const std::shared_ptr<VLBTLEWeightScaleUser>& user) override;
    void wsConnectionDidReceiveUserId(const std::shared_ptr<VLSensorConnection>&,
                                      int32_t userId) override;
    // A connection test's outcome, passed on to an application that wants it.
    bool implementsDidReceiveTestResult() const override { return true; }
    void wsConnectionDidReceiveTestResult(const std::shared_ptr<VLSensorConnection>&,
                                          bool success) override;
    void wsConnectionDidFailToReceiveWeightHistory(const std::shared_ptr<VLSensorConnection>&,
                                                   const VLError& error) override;
    // Also the users waiting to be placed, which needed that answer, are rejected.
    void wsConnectionDidFailToReceiveUserRecords(const std::shared_ptr<VLSensorConnection>&,
                                                 const VLError& error) override;
    void wsConnectionDidFailToReceiveUserId(const std::shared_ptr<VLSensorConnection>&,
                                            const VLError& error) override;

    // Registers the weight scale service processor and this connection class.
    static void registerProfile();

  private:
    void processUserRecordsAwaitingId(const std::shared_ptr<VLBTLEWeightScaleService>& service);
    std::shared_ptr<VLWeightScaleDelegate> answerDelegate();
    // The connection ended for good: the users still waiting never reached the scale and are
    // reported rejected (with no stored user), each once; an application's request for the
    // users still unanswered fails.
    void endUserRecordsAwaitingId();

    mutable std::mutex delegateMutex_;
    std::weak_ptr<VLWeightScaleDelegate> wsDelegate_;
    // The scale's service and the application's connection as last reached while connected:
    // at the end the device and the link to the application's connection may be cut already.
    std::weak_ptr<VLBTLEWeightScaleService> scaleService_;
    std::weak_ptr<VLSensorConnection> outerConnection_;
};
