#pragma once
// ANT+ weight scale: weight, composition, metabolic rates, masses and the scale's user profile;
// sends the application's user profile (page 58) to a scale that exchanges profiles.

#include <array>
#include <cstdint>
#include <memory>

#include "VLConnector/ant/profiles/VLAntDevice.h"
#include "VLConnector/sensordata/VLWeightScaleData.h"
#include "VLConnector/sensors/weightscale/VLWeightScaleDelegate.h"

class VLWeightScaleSensor : public VLAntDevice, public VLWeightScaleSensorLink {
  public:
    using UserProfile = VLANTWeightScaleData::UserProfile;

    VLWeightScaleSensor();
    bool processMessage(const VLAntMessageBuffer* buffer) override;
    bool processEvent(uint8_t eventCode, const VLAntMessageBuffer* buffer) override;
    void reset() override;
    std::shared_ptr<VLSensorData> getData() override;
    std::shared_ptr<VLSensorData> getRawData() override { return getData(); }

    bool setUserProfile(const UserProfile* profile);
    // VLWeightScaleSensorLink: the weight scale connection's profile.
    bool setUserProfile(const UserProfile& profile) override { return setUserProfile(&profile); }
    bool sendUserProfile();
    // Page 58 as it goes to the scale.
    std::array<uint8_t, 8> userProfilePage() const;

  protected:
    virtual bool sendBroadcast(const std::array<uint8_t, 8>& page);

  private:
    std::array<uint8_t, 8> userProfilePageLocked() const;
    // With the lock held: clears the pages of every user but this one.
    void forgetOtherUsers(uint16_t userProfileId);

    bool bUserProfileSpecified_ = false;
    bool bUserProfileSent_ = false;
    UserProfile userProfile_;
    struct Page1 {
        uint16_t userProfileId = 0;
        uint8_t capabilitiesBitField = 0;
        uint16_t bodyWeight = 0xFFFF;
    } stPage1Data_;
    struct Page2 {
        uint16_t userProfileId = 0, hydrationPercent = 0xFFFF, bodyFatPercent = 0xFFFF;
    } stPage2Data_;
    struct Page3 {
        uint16_t userProfileId = 0, activeMetabolicRate = 0xFFFF, basalMetabolicRate = 0xFFFF;
    } stPage3Data_;
    struct Page4 {
        uint16_t userProfileId = 0, muscleMass = 0xFFFF;
        uint8_t boneMass = 0xFF;
    } stPage4Data_;
    struct Page58 {
        uint16_t userProfileId = 0;
        uint8_t capabilitiesBitField = 0, genderAndAge = 0, userHeight = 0, descriptiveBitField = 0;
    } stPage58Data_;
};
