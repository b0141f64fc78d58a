#pragma once
// The system's weight scale service (0x1901): binds the weight measurement and the weight scale
// control point; builds weight snapshots, forwards requests, and reports history, user records,
// user ids and test results to its delegate on the main thread. It also holds the weight scale
// connection's working lists of users.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "VLConnector/btle/VLBTLEServiceProcessor.h"
#include "VLConnector/sensors/weightscale/VLVorlaWeightScaleControlPointCh.h"
#include "VLConnector/sensors/weightscale/VLWeightScaleDelegate.h"
#include "VLConnector/sensors/weightscale/VLWeightScaleMeasurementCh.h"

class VLBTLEWeightScaleService : public VLBTLEServiceProcessor {
  public:
    static constexpr uint16_t kServiceNumber = 0x1901;
    using Users = std::vector<std::shared_ptr<VLBTLEWeightScaleUser>>;

    VLBTLEWeightScaleService();

    bool startUpdatingForService(const std::shared_ptr<platform::ble::Service>& service,
                                 const PeripheralPtr& peripheral) override;
    void peripheralDidUpdateValueForCharacteristic(const PeripheralPtr& peripheral,
                                                   const CharacteristicPtr& characteristic,
                                                   const Error* error) override;
    // Always a VLBTLEWeightScaleData; without a measurement it has no weight and the time now.
    std::shared_ptr<VLSensorData> getData() override;
    void reset() override;
    // The connection process never waits for this service.
    bool isConnectionProcessDoneNowBecauseCharacteristic(const CharacteristicPtr&, bool, bool,
                                                         const Error*) override {
        return true;
    }

    // Forwarded to the control point; NO without it.
    bool requestAllHistory();
    bool requestHistorySinceTimestamp(double timestamp);
    bool setDeviceTime();
    // The user is told added (wsConnectionDidAddNewUserRecord) once the scale confirms the store,
    // or rejected with no overlapping user (wsConnectionUserProfileRejected) once the store ends
    // otherwise: refused, unanswered, or kept when the connection ends.
    bool storeUserRecord(const std::shared_ptr<VLBTLEWeightScaleUser>& user);
    bool setDisplayUnitsToMetric(bool metric);
    bool testConnection(float value);
    bool clearAllHistory();
    bool clearHistoryRecordWithTimestamp(double timestamp);
    bool clearAllUserRecords();
    bool requestUserId();
    bool clearUserRecordWithId(uint8_t userId);
    bool requestAllUserRecords();
    bool assignUserId(uint8_t userId, double timestamp);

    // Not owned: the weight scale connection sets itself while connected.
    std::shared_ptr<VLWeightScaleDelegate> delegate() const;
    void setDelegate(std::weak_ptr<VLWeightScaleDelegate> delegate);

    // The connection's working lists (used on the main thread).
    Users userProfiles() const;
    void setUserProfiles(Users users);
    Users userRecordsAwaitingId() const;
    void setUserRecordsAwaitingId(Users users);
    bool userRequestingRecords() const;
    void setUserRequestingRecords(bool requesting);
    // Records written to the scale since the last user-record answer was taken: the scale may
    // have put that answer together before it took them.
    Users userRecordsStoredSinceUsersAnswer() const;
    void setUserRecordsStoredSinceUsersAnswer(Users users);

    std::shared_ptr<VLWeightScaleMeasurementCh> weightMeasurementCh() const;
    std::shared_ptr<VLVorlaWeightScaleControlPointCh> vlWeightScaleControlPointCh() const;

  private:
    void controlPointUpdated();
    // A request of the control point that ends without its answer (time-out, not sent, its
    // write refused at the link) is told to the delegate where it has a call for it: a connection test fails, a
    // history, users or user-id request fails, a user's store is rejected.
    void reportUnansweredRequests(VLControlPointDecoder& controlPoint);
    // A request ended without its answer, told with `error` (a write refused at the link: the
    // link's own error).
    void requestEndedUnanswered(const VLControlPointDecoder::Bytes& packet, const VLError& error);
    // The oldest store still kept has ended; its user.
    std::shared_ptr<VLBTLEWeightScaleUser> takeStoredUser();
    // The scale answered a request with `status`: a refused history or users request fails, a
    // store is told added or rejected, and after a clear the scale did not take its users are
    // not known.
    void requestAnswered(uint8_t request, uint8_t status);
    // A history, users or user-id request ended without what it asked for: its failure.
    void reportRequestFailed(uint8_t request, const VLError& error);
    // The scale's users are no longer known (a change of them may or may not have been taken):
    // the next new user waits for them to be asked anew.
    void forgetUsers();
    void report(std::function<void(VLWeightScaleDelegate&)> call);

    mutable std::mutex mutex_;  // the decoders, the delegate and the lists
    std::weak_ptr<VLWeightScaleDelegate> delegate_;
    std::shared_ptr<VLWeightScaleMeasurementCh> weightMeasurementCh_;
    std::shared_ptr<VLVorlaWeightScaleControlPointCh> vlWeightScaleControlPointCh_;
    Users userRecordsAwaitingId_;
    Users userProfiles_;
    Users userRecordsStoredSinceUsersAnswer_;
    // The users whose stores the control point keeps, oldest first: stores end in order.
    Users usersBeingStored_;
    bool userRequestingRecords_ = false;
};
