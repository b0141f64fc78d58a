#pragma once
// Weight scale snapshots of both networks and the user record a Bluetooth LE scale stores.

#include <cstdint>
#include <memory>
#include <string>

#include "VLConnector/sensordata/VLBTLECommonData.h"
#include "VLConnector/sensordata/VLCommonData.h"
#include "VLConnector/sensordata/VLProperty.h"
#include "VLConnector/sensordata/VLSensorData.h"

class VLWeightScaleData : public VLSensorData {
  public:
    using VLSensorData::VLSensorData;

    // Kilograms or pounds (settings); the stale text while there is no weight.
    std::string formattedWeight(bool withUnits) const;

    VL_PROPERTY(uint16_t, userProfileId, setUserProfileId, 0)
    VL_PROPERTY(float, bodyWeight, setBodyWeight, -1.0f)  // kilograms; -1 without a weight
};

class VLBTLEWeightScaleData : public VLWeightScaleData {
  public:
    using VLWeightScaleData::VLWeightScaleData;

    // The snapshot's data time.
    double timeStamp() const { return lastDataTime(); }

    VL_PROPERTY(std::shared_ptr<VLBTLECommonData>, btleCommonData, setBtleCommonData,
                std::make_shared<VLBTLECommonData>())
    VL_PROPERTY(float, bmi, setBmi, 0)
    VL_PROPERTY(bool, isWeightStabilized, setIsWeightStabilized, false)
};

class VLANTWeightScaleData : public VLWeightScaleData {
  public:
    // The user profile exchanged with the scale.
    struct UserProfile {
        uint16_t userProfileId = 0;
        uint8_t gender = 0;
        uint8_t age = 0;
        uint8_t height = 0;
        bool athelete = false;
        uint8_t activityLevel = 0;
    };

    using VLWeightScaleData::VLWeightScaleData;

    const std::shared_ptr<VLCommonData>& commonData() const { return commonData_; }
    UserProfile* userProfilePtr() { return &userProfile_; }

    VL_PROPERTY(UserProfile, userProfile, setUserProfile, {})
    VL_PROPERTY(bool, hasDisplayExchangeProfile, setHasDisplayExchangeProfile, false)
    VL_PROPERTY(bool, hasScaleExchangeProfile, setHasScaleExchangeProfile, false)
    VL_PROPERTY(bool, hasAntFS, setHasAntFS, false)
    VL_PROPERTY(bool, isUserProfileSelected, setIsUserProfileSelected, false)
    VL_PROPERTY(float, hydrationPercent, setHydrationPercent, 0)
    VL_PROPERTY(float, bodyFatPercent, setBodyFatPercent, 0)
    VL_PROPERTY(float, activeMetabolicRate, setActiveMetabolicRate, 0)  // kcal per day
    VL_PROPERTY(float, basalMetabolicRate, setBasalMetabolicRate, 0)
    VL_PROPERTY(float, muscleMass, setMuscleMass, 0)  // kilograms
    VL_PROPERTY(float, boneMass, setBoneMass, 0)

  private:
    std::shared_ptr<VLCommonData> commonData_ = std::make_shared<VLCommonData>();
};

// One user as a Bluetooth LE scale stores it.
class VLBTLEWeightScaleUser {
  public:
    // None unless 0 < minimum weight < maximum weight. Up to three initials are kept,
    // upper-cased; the height is truncated to whole centimetres.
    static std::shared_ptr<VLBTLEWeightScaleUser> userRecordWithInitials(
        const std::string& initials, float minWeightKg, float maxWeightKg, float heightCm,
        float goalWeightKg, float toleranceKg);

    VL_PROPERTY(int32_t, user_id, setUser_id, 0)  // 1 to 16 once the scale assigned one
    VL_PROPERTY(uint8_t, c_initial_left, setC_initial_left, 0)
    VL_PROPERTY(uint8_t, c_initial_middle, setC_initial_middle, 0)
    VL_PROPERTY(uint8_t, c_initial_right, setC_initial_right, 0)
    VL_PROPERTY(float, user_range_min_weight_kg, setUser_range_min_weight_kg, 0)
    VL_PROPERTY(float, user_range_max_weight_kg, setUser_range_max_weight_kg, 0)
    VL_PROPERTY(float, user_goal_weight_kg, setUser_goal_weight_kg, 0)
    VL_PROPERTY(float, tolerance_kg, setTolerance_kg, 0)
    VL_PROPERTY(int32_t, height_in_cm, setHeight_in_cm, 0)
};
