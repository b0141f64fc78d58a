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

}  // namespace
