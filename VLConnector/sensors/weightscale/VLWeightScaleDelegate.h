#pragma once
// Answers of a weight scale, delivered on the main thread. The weight scale service calls the
// connection with no connection argument; the connection passes its outermost connection on.

#include <cstdint>
#include <memory>
#include <vector>

#include "VLConnector/core/VLError.h"
#include "VLConnector/sensordata/VLWeightScaleData.h"

class VLSensorConnection;

// Why a new user was not stored on the scale.
inline constexpr const char* VLWeightScaleErrorDomain = "VLWeightScaleErrorDomain";
// The scale holds as many users as it can (ids 1 to 16 all taken).
inline constexpr int64_t VLWeightScaleErrorScaleFull = 1;

// The base protocol: the connection-test result, optional. The service calls it only on a
// delegate that says it implements it.
class VLWeightScaleDelegatePrivate {
  public:
    virtual ~VLWeightScaleDelegatePrivate() = default;
    virtual bool implementsDidReceiveTestResult() const { return false; }
    virtual void wsConnectionDidReceiveTestResult(
        const std::shared_ptr<VLSensorConnection>& connection, bool success) {}
};

class VLWeightScaleDelegate : public VLWeightScaleDelegatePrivate {
  public:
    using History = std::vector<std::shared_ptr<VLBTLEWeightScaleData>>;
    using Users = std::vector<std::shared_ptr<VLBTLEWeightScaleUser>>;

    virtual void wsConnectionDidReceiveWeightHistory(
        const std::shared_ptr<VLSensorConnection>& connection, const History& history) = 0;
    virtual void wsConnectionDidReceiveUserRecords(
        const std::shared_ptr<VLSensorConnection>& connection, const Users& users) = 0;
    // A user whose weight range overlaps that of a stored user was not added; with no
    // overlapping user, the connection ended before the user could be written to the scale.
    virtual void wsConnectionUserProfileRejected(
        const std::shared_ptr<VLSensorConnection>& connection,
        const std::shared_ptr<VLBTLEWeightScaleUser>& rejected,
        const std::shared_ptr<VLBTLEWeightScaleUser>& overlappingWith) = 0;
    virtual void wsConnectionDidAddNewUserRecord(
        const std::shared_ptr<VLSensorConnection>& connection,
        const std::shared_ptr<VLBTLEWeightScaleUser>& user) = 0;
    // A new user was not stored for `error` (VLWeightScaleErrorScaleFull: the scale holds 16
    // users already; delete one first). By default told as a rejection with no overlapping user.
    virtual void wsConnectionUserProfileNotStored(
        const std::shared_ptr<VLSensorConnection>& connection,
        const std::shared_ptr<VLBTLEWeightScaleUser>& rejected, const VLError& error) {
        wsConnectionUserProfileRejected(connection, rejected, nullptr);
    }
    virtual void wsConnectionDidReceiveUserId(const std::shared_ptr<VLSensorConnection>& connection,
                                              int32_t userId) {}
    // A request for the history, the users or a new user's id that ended without the scale's
    // answer: written and not answered, whatever ended it (its time-out, its link lost, the
    // connection's end: the scale may have carried it out), "No response (timeout)"; never
    // written (its connection ended or its link stayed away first), "Unable to send"; its write
    // refused at the link, "Operation failed"; errors of VLDeviceControlPointErrorDomain. The
    // last sync time stays as it was.
    virtual void wsConnectionDidFailToReceiveWeightHistory(
        const std::shared_ptr<VLSensorConnection>& connection, const VLError& error) {}
    virtual void wsConnectionDidFailToReceiveUserRecords(
        const std::shared_ptr<VLSensorConnection>& connection, const VLError& error) {}
    virtual void wsConnectionDidFailToReceiveUserId(
        const std::shared_ptr<VLSensorConnection>& connection, const VLError& error) {}
};

// What a weight scale connection asks of its ANT+ weight scale decoder; the ANT side adopts it.
class VLWeightScaleSensorLink {
  public:
    virtual ~VLWeightScaleSensorLink() = default;
    // The decoder sends the profile to the scale later (page 58).
    virtual bool setUserProfile(const VLANTWeightScaleData::UserProfile& profile) = 0;
};
