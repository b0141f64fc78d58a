#include "VLConnector/ant/profiles/VLWeightScaleSensor.h"

#include "VLConnector/ant/radio/link/VLANTLib.h"
#include "VLConnector/core/VLUnpackBytes.h"

namespace {
constexpr uint16_t kComputing = 0xFFFE;
// -2 while the scale computes, -1 for invalid, else the value in its unit.
float measured16(uint16_t v, float divisor) {
    if (v == kComputing)
        return -2.0f;
    if (v == 0xFFFF)
        return -1.0f;
    return static_cast<float>(v) / divisor;
}
float measured8(uint8_t v, float divisor) {
    if (v == 0xFE)
        return -2.0f;
    if (v == 0xFF)
        return -1.0f;
    return static_cast<float>(v) / divisor;
}
}  // namespace

VLWeightScaleSensor::VLWeightScaleSensor() {
    setType(VL_SENSORTYPE_WEIGHT_SCALE);
    reset();
}

void VLWeightScaleSensor::reset() {
    Locked lock(*this);
    resetBase();
    bUserProfileSent_ = false;
    stPage1Data_ = {};
    stPage2Data_ = {};
    stPage3Data_ = {};
    stPage4Data_ = {};
    stPage58Data_ = {};
}

bool VLWeightScaleSensor::processEvent(uint8_t, const VLAntMessageBuffer*) {
    return false;
}

bool VLWeightScaleSensor::processMessage(const VLAntMessageBuffer* buffer) {
    Locked lock(*this);
    if (!buffer || takeCommonPage(*buffer))
        return buffer != nullptr;
    markData();
    const uint8_t* p = payload(*buffer);
    switch (p[0]) {
        case 1: {
            // A weighing: the snapshot is as old as its newest page.
            setLastDataTime(VLSensorData::now());
            stPage1Data_.userProfileId = le16(p + 1);
            // A new user's weight: what the scale told of another user goes.
            forgetOtherUsers(stPage1Data_.userProfileId);
            // A new weighing (the weight computing again after one that was not): what the
            // scale told of the last one goes, of the same user too.
            if (le16(p + 6) == kComputing && stPage1Data_.bodyWeight != kComputing) {
                stPage2Data_ = {};
                stPage3Data_ = {};
                stPage4Data_ = {};
            }
            stPage1Data_.capabilitiesBitField = p[3];
            stPage1Data_.bodyWeight = le16(p + 6);
            const bool selected = p[3] & 0x01;
            const bool exchanges = p[3] & 0x02;
            if (bUserProfileSpecified_ && exchanges) {
                const bool skip =
                    bUserProfileSent_ &&
                    (!selected || stPage1Data_.userProfileId == userProfile_.userProfileId);
                if (!skip) {
                    const auto page = userProfilePageLocked();
                    bUserProfileSent_ = true;
                    later([this, page] { sendBroadcast(page); });
                }
            }
            break;
        }
        case 2:
            setLastDataTime(VLSensorData::now());
            stPage2Data_ = {le16(p + 1), le16(p + 4), le16(p + 6)};
            break;
        case 3:
            setLastDataTime(VLSensorData::now());
            stPage3Data_ = {le16(p + 1), le16(p + 4), le16(p + 6)};
            break;
        case 4:
            setLastDataTime(VLSensorData::now());
            stPage4Data_ = {le16(p + 1), le16(p + 5), p[7]};
            break;
        case 58:
            stPage58Data_ = {le16(p + 1), p[3], p[5], p[6], p[7]};
            break;
        default:
            break;
    }
    return false;
}

void VLWeightScaleSensor::forgetOtherUsers(uint16_t userProfileId) {
    if (stPage2Data_.userProfileId != userProfileId)
        stPage2Data_ = {};
    if (stPage3Data_.userProfileId != userProfileId)
        stPage3Data_ = {};
    if (stPage4Data_.userProfileId != userProfileId)
        stPage4Data_ = {};
    if (stPage58Data_.userProfileId != userProfileId)
        stPage58Data_ = {};
}

bool VLWeightScaleSensor::setUserProfile(const UserProfile* profile) {
    Locked lock(*this);
    // The profile page holds an age of 7 bits and an activity level of 3: a profile beyond
    // them cannot be sent as given.
    if (!profile || profile->age > 0x7F || profile->activityLevel > 0x07)
        return false;
    userProfile_ = *profile;
    bUserProfileSpecified_ = true;
    bUserProfileSent_ = false;
    return true;
}

std::array<uint8_t, 8> VLWeightScaleSensor::userProfilePage() const {
    Locked lock(*this);
    return userProfilePageLocked();
}

std::array<uint8_t, 8> VLWeightScaleSensor::userProfilePageLocked() const {
    const auto& u = userProfile_;
    return {58,
            static_cast<uint8_t>(u.userProfileId),
            static_cast<uint8_t>(u.userProfileId >> 8),
            0x02,
            0xFF,
            static_cast<uint8_t>((u.age & 0x7F) | (u.gender == 1 ? 0x80 : 0)),
            u.height,
            static_cast<uint8_t>(u.activityLevel | (u.athelete ? 0x80 : 0))};
}

bool VLWeightScaleSensor::sendUserProfile() {
    std::array<uint8_t, 8> page;
    {
        Locked lock(*this);
        if (!bUserProfileSpecified_)
            return false;
        page = userProfilePageLocked();
        bUserProfileSent_ = true;
    }
    return sendBroadcast(page);
}

bool VLWeightScaleSensor::sendBroadcast(const std::array<uint8_t, 8>& page) {
    auto lib = antLib();
    return lib && lib->SendBroadcastData(channelNumber(), page.data());
}

std::shared_ptr<VLSensorData> VLWeightScaleSensor::getData() {
    Locked lock(*this);
    clearData();
    auto data = std::make_shared<VLANTWeightScaleData>(lastDataTime());
    configureCommonDataLocked(*data->commonData());
    // What the scale tells of a user belongs with that user's weight: a page of another user
    // than the weight's (one that came before the weight of its own) is not shown with it.
    const uint16_t user = stPage1Data_.userProfileId;
    const Page2 page2 = stPage2Data_.userProfileId == user ? stPage2Data_ : Page2{};
    const Page3 page3 = stPage3Data_.userProfileId == user ? stPage3Data_ : Page3{};
    const Page4 page4 = stPage4Data_.userProfileId == user ? stPage4Data_ : Page4{};
    const Page58 page58 = stPage58Data_.userProfileId == user ? stPage58Data_ : Page58{};
    UserProfile profile;
    profile.userProfileId = page58.userProfileId;
    profile.gender = page58.genderAndAge >> 7;
    profile.age = page58.genderAndAge & 0x7F;
    profile.height = page58.userHeight;
    profile.athelete = (page58.descriptiveBitField & 0x80) != 0;
    profile.activityLevel = page58.descriptiveBitField & 0x07;
    data->setUserProfile(profile);
    data->setUserProfileId(stPage1Data_.userProfileId);
    data->setBodyWeight(measured16(stPage1Data_.bodyWeight, 100.0f));
    const uint8_t caps = stPage1Data_.capabilitiesBitField;
    data->setHasDisplayExchangeProfile(caps & 0x80);
    data->setHasScaleExchangeProfile(caps & 0x02);
    data->setHasAntFS(caps & 0x04);
    data->setIsUserProfileSelected(caps & 0x01);
    data->setHydrationPercent(measured16(page2.hydrationPercent, 100.0f));
    data->setBodyFatPercent(measured16(page2.bodyFatPercent, 100.0f));
    data->setActiveMetabolicRate(measured16(page3.activeMetabolicRate, 4.0f));
    data->setBasalMetabolicRate(measured16(page3.basalMetabolicRate, 4.0f));
    data->setMuscleMass(measured16(page4.muscleMass, 100.0f));
    data->setBoneMass(measured8(page4.boneMass, 10.0f));
    return data;
}
