#include <gtest/gtest.h>

#include "VLConnector/ant/profiles/VLWeightScaleSensor.h"
#include "VLConnector/ant/profiles/tests/AntPageBuffers.h"
#include "platform/runtime/ManualRuntime.h"

namespace {

class RecordingScale : public VLWeightScaleSensor {
  public:
    std::vector<Page> sent;

  protected:
    bool sendBroadcast(const std::array<uint8_t, 8>& p) override {
        sent.emplace_back(p.begin(), p.end());
        return true;
    }
};

Page weightPage(uint16_t id, uint8_t caps, uint16_t weight) {
    return {1,    static_cast<uint8_t>(id),     static_cast<uint8_t>(id >> 8),    caps, 0xFF,
            0xFF, static_cast<uint8_t>(weight), static_cast<uint8_t>(weight >> 8)};
}

TEST(WeightScaleDecoder, MeasuredValuesWithSpecialCodes) {
    platform::ManualRuntime runtime;
    RecordingScale scale;
    auto empty = std::static_pointer_cast<VLANTWeightScaleData>(scale.getData());
    for (float v : {empty->bodyWeight(), empty->hydrationPercent(), empty->bodyFatPercent(),
                    empty->activeMetabolicRate(), empty->basalMetabolicRate(), empty->muscleMass(),
                    empty->boneMass()})
        EXPECT_EQ(v, -1.0f);
    EXPECT_EQ(empty->userProfile().userProfileId, 0);
    EXPECT_EQ(empty->userProfile().age, 0);

    const Page pages[] = {
        weightPage(7, 0x85, 6000),
        {2, 7, 0, 0xFF, 0x10, 0x17, 0xFE, 0xFF},  // hydration 59.04 %, body fat computing
        {3, 7, 0, 0xFF, 0x40, 0x1F, 0x20, 0x1C},  // 8000/4, 7200/4 kcal
        {4, 7, 0, 0xFF, 0xFF, 0x88, 0x13, 0x1E},  // muscle 50 kg, bone 3 kg
        {58, 7, 0, 0x02, 0xFF, 0xA8, 0xB4, 0x83},
    };
    for (const auto& p : pages) {
        auto b = dataBuffer(p);
        EXPECT_FALSE(scale.processMessage(&b));
    }
    auto d = std::static_pointer_cast<VLANTWeightScaleData>(scale.getData());
    EXPECT_FLOAT_EQ(d->bodyWeight(), 60.0f);
    EXPECT_EQ(d->userProfileId(), 7);
    EXPECT_TRUE(d->isUserProfileSelected());
    EXPECT_FALSE(d->hasScaleExchangeProfile());
    EXPECT_TRUE(d->hasAntFS());
    EXPECT_TRUE(d->hasDisplayExchangeProfile());
    EXPECT_FLOAT_EQ(d->hydrationPercent(), 59.04f);
    EXPECT_EQ(d->bodyFatPercent(), -2.0f);
    EXPECT_FLOAT_EQ(d->activeMetabolicRate(), 2000.0f);
    EXPECT_FLOAT_EQ(d->basalMetabolicRate(), 1800.0f);
    EXPECT_FLOAT_EQ(d->muscleMass(), 50.0f);
    EXPECT_FLOAT_EQ(d->boneMass(), 3.0f);
    const auto u = d->userProfile();
    EXPECT_EQ(u.userProfileId, 7);
    EXPECT_EQ(u.gender, 1);
    EXPECT_EQ(u.age, 40);
    EXPECT_EQ(u.height, 180);
    EXPECT_TRUE(u.athelete);
    EXPECT_EQ(u.activityLevel, 3);

    auto computing = dataBuffer(weightPage(7, 0, 0xFFFE));
    scale.processMessage(&computing);
    EXPECT_EQ(std::static_pointer_cast<VLANTWeightScaleData>(scale.getData())->bodyWeight(), -2.0f);
    EXPECT_TRUE(scale.sent.empty());  // no profile given
}

// A household of two on one scale: what the scale tells of a user (composition, metabolic rates,
// masses, profile) belongs with that user's weight, and goes when another user's weight comes; a
// page of the next user that comes before that user's weight is not shown with the last one's. A
// snapshot is as old as the newest page of the weighing.
TEST(WeightScaleDecoder, WhatTheScaleTellsOfAUserGoesWithThatUsersWeight) {
    platform::ManualRuntime runtime;
    RecordingScale scale;
    const uint16_t anna = 3, ben = 4;
    auto composition = [](uint16_t id, uint16_t bodyFat) {
        return Page{
            2,    static_cast<uint8_t>(id),      static_cast<uint8_t>(id >> 8),     0xFF, 0x10,
            0x17, static_cast<uint8_t>(bodyFat), static_cast<uint8_t>(bodyFat >> 8)};
    };
    auto rates = [](uint16_t id) {
        return Page{3, static_cast<uint8_t>(id), 0, 0xFF, 0x40, 0x1F, 0x20, 0x1C};
    };
    auto masses = [](uint16_t id) {
        return Page{4, static_cast<uint8_t>(id), 0, 0xFF, 0xFF, 0x88, 0x13, 0x1E};
    };
    auto profile = [](uint16_t id) {
        return Page{58, static_cast<uint8_t>(id), 0, 0x02, 0xFF, 0xA8, 0xB4, 0x83};
    };
    const struct Moment {
        const char* what;
        std::vector<Page> pages;
        double after;  // seconds from the pages to the snapshot
        float weight, bodyFat, basal, muscle;
        uint16_t profileId;
        bool stale;
    } moments[] = {
        {"nobody weighed yet", {}, 0, -1, -1, -1, -1, 0, true},
        {"Anna weighs in",
         {weightPage(anna, 0x01, 6000), composition(anna, 2500), rates(anna), masses(anna),
          profile(anna)},
         0,
         60,
         25,
         1800,
         50,
         anna,
         false},
        {"a little later", {}, 4, 60, 25, 1800, 50, anna, false},
        {"long after", {}, 2, 60, 25, 1800, 50, anna, true},
        {"Ben's composition comes before his weight",
         {composition(ben, 1800), profile(ben)},
         0,
         60,
         -1,
         1800,
         50,
         0,
         false},
        {"Ben's weight: nothing of Anna's with it",
         {weightPage(ben, 0x01, 8000)},
         0,
         80,
         18,
         -1,
         -1,
         ben,
         false},
        {"Ben's masses", {masses(ben)}, 0, 80, 18, -1, 50, ben, false},
        {"Anna again: nothing of Ben's",
         {weightPage(anna, 0x01, 6100)},
         0,
         61,
         -1,
         -1,
         -1,
         0,
         false},
        {"Anna's composition",
         {composition(anna, 2400), masses(anna)},
         0,
         61,
         24,
         -1,
         50,
         0,
         false},
        // A new weighing of the same user: what the scale told of the last one goes with it.
        {"Anna steps on again", {weightPage(anna, 0x01, 0xFFFE)}, 0, -2, -1, -1, -1, 0, false},
        {"her new weight", {weightPage(anna, 0x01, 6050)}, 0, 60.5, -1, -1, -1, 0, false},
        {"her new composition", {composition(anna, 2450)}, 0, 60.5, 24.5, -1, -1, 0, false},
    };
    for (const auto& m : moments) {
        for (const auto& page : m.pages) {
            auto b = dataBuffer(page);
            scale.processMessage(&b);
        }
        runtime.advanceSeconds(m.after);
        auto d = std::static_pointer_cast<VLANTWeightScaleData>(scale.getData());
        SCOPED_TRACE(m.what);
        EXPECT_FLOAT_EQ(d->bodyWeight(), m.weight);
        EXPECT_FLOAT_EQ(d->bodyFatPercent(), m.bodyFat);
        EXPECT_FLOAT_EQ(d->basalMetabolicRate(), m.basal);
        EXPECT_FLOAT_EQ(d->muscleMass(), m.muscle);
        EXPECT_EQ(d->userProfile().userProfileId, m.profileId);
        EXPECT_EQ(d->isDataStale(), m.stale);
    }
}

TEST(WeightScaleDecoder, ProfileExchange) {
    platform::ManualRuntime runtime;
    RecordingScale scale;
    EXPECT_FALSE(scale.sendUserProfile());
    VLWeightScaleSensor::UserProfile profile;
    profile.userProfileId = 5;
    profile.gender = 1;
    profile.age = 40;
    profile.height = 180;
    profile.athelete = true;
    profile.activityLevel = 3;
    EXPECT_TRUE(scale.setUserProfile(&profile));
    const Page expected{0x3A, 0x05, 0x00, 0x02, 0xFF, 0xA8, 0xB4, 0x83};

    auto feed = [&](uint16_t id, uint8_t caps) {
        auto b = dataBuffer(weightPage(id, caps, 6000));
        scale.processMessage(&b);
        return scale.sent.size();
    };
    // No selected user: once.
    EXPECT_EQ(feed(0, 0x02), 1u);
    EXPECT_EQ(scale.sent[0], expected);
    EXPECT_EQ(feed(0, 0x02), 1u);
    // Another user selected: every page 1 until the ids match.
    EXPECT_EQ(feed(9, 0x03), 2u);
    EXPECT_EQ(feed(9, 0x03), 3u);
    EXPECT_EQ(feed(5, 0x03), 3u);
    // A scale that does not exchange profiles never gets one.
    EXPECT_EQ(feed(9, 0x01), 3u);
    // A reset keeps the profile and sends it again.
    scale.reset();
    EXPECT_EQ(feed(0, 0x02), 4u);
    EXPECT_EQ(scale.sent.back(), expected);
}

// The profile page holds an age of at most 127 and an activity level of at most 7: a profile
// beyond them is refused, not sent cut to what the page holds, and the one given before stays.
TEST(WeightScaleDecoder, AProfileThePageCannotHoldIsRefused) {
    platform::ManualRuntime runtime;
    RecordingScale scale;
    VLWeightScaleSensor::UserProfile kept;
    kept.userProfileId = 5;
    kept.age = 40;
    kept.height = 180;
    ASSERT_TRUE(scale.setUserProfile(&kept));
    struct Case {
        uint8_t age, activityLevel;
        bool taken;
    };
    for (const Case c : {Case{127, 7, true}, Case{128, 3, false}, Case{200, 0, false},
                         Case{30, 8, false}}) {
        SCOPED_TRACE(std::to_string(c.age) + " " + std::to_string(c.activityLevel));
        VLWeightScaleSensor::UserProfile profile = kept;
        profile.age = c.age;
        profile.activityLevel = c.activityLevel;
        EXPECT_EQ(scale.setUserProfile(&profile), c.taken);
        if (c.taken)
            kept = profile;
        EXPECT_EQ(scale.userProfilePage()[5], kept.age);
        EXPECT_EQ(scale.userProfilePage()[7], kept.activityLevel);
    }
}

}  // namespace
