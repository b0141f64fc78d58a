// The ANT+ scale's user profile, given through the application's scale connection: a scale that
// takes profiles from the display is sent the one the application gave, field by field as it
// was given, and no other (nor one refused, nor one asked of a connection the application
// ended); the simulated scale keeps every profile page it heard.

#include <cstdio>
#include <string>

#include "VLConnector/connections/VLConnectionParams.h"
#include "VLConnector/connections/VLDeviceParams.h"
#include "VLConnector/sensordata/VLWeightScaleData.h"
#include "VLConnector/sensors/weightscale/VLWeightScaleConnection.h"
#include "explorer/Session.h"
#include "explorer/rows/AntStage.h"
#include "explorer/rows/TruthCheck.h"
#include "sim/ant/SimAntDevices.h"

namespace explorer {

namespace {

constexpr const char* kSurface = "ant.scale.userProfile";

// A profile's fields as the user profile page carries them (id, age, gender, height, activity
// level, athlete), in one line for a breach.
std::string describeProfile(const AntStage::ScaleProfile& p) {
    char text[96];
    std::snprintf(text, sizeof text, "user %u, age %u, gender %u, height %u, activity %u%s",
                  p.userId, p.age, p.gender, p.height, p.activityLevel,
                  p.athlete ? ", athlete" : "");
    return text;
}

}  // namespace

AntStage::ScaleProfile AntStage::ScaleProfile::fromPage(const simant::Bytes& page) {
    ScaleProfile p;
    p.userId = static_cast<uint16_t>(page[1] | page[2] << 8);
    p.age = page[5] & 0x7F;
    p.gender = page[5] >> 7;
    p.height = page[6];
    p.activityLevel = page[7] & 0x07;
    p.athlete = (page[7] & 0x80) != 0;
    return p;
}

void AntStage::askScaleProfile(uint64_t arg) {
    auto params = std::make_shared<VLConnectionParams>();
    params->setSensorType(VL_SENSORTYPE_WEIGHT_SCALE);
    params->setNetworkType(VL_NETWORKTYPE_ANTPLUS);
    AskedConnection* asked = connectionOfType(VL_SENSORTYPE_WEIGHT_SCALE, params, arg);
    if (!asked)
        return;
    auto connection = std::dynamic_pointer_cast<VLWeightScaleConnection>(asked->connection);
    if (!connection)
        return;
    // Users the scale knows and one it does not; ages, heights and activity levels inside their
    // fields and beyond them.
    Draw d(arg >> 8);
    ScaleProfile wanted;
    wanted.userId = d.pick(std::vector<uint16_t>{1, 2, 3, 7});
    wanted.age = d.pick(std::vector<uint8_t>{35, 0, 127, 130});
    wanted.gender = static_cast<uint8_t>(d.below(2));
    wanted.height = d.pick(std::vector<uint8_t>{178, 120, 255});
    wanted.activityLevel = d.pick(std::vector<uint8_t>{3, 0, 6, 9});
    wanted.athlete = d.chance(0.3);
    VLANTWeightScaleData::UserProfile profile;
    profile.userProfileId = wanted.userId;
    profile.age = wanted.age;
    profile.gender = wanted.gender;
    profile.height = wanted.height;
    profile.activityLevel = wanted.activityLevel;
    profile.athelete = wanted.athlete;
    const bool yes = connection->setWeightScaleUserProfile(profile);
    if (yes && asked->ended())
        breach(rule::kWrongAnswer, kSurface,
               describe(asked->connection) + ": a profile given to a connection the application " +
                   "ended was taken (YES)");
    std::lock_guard<std::mutex> lock(scaleProfileMutex_);
    (yes ? scaleProfilesGiven_ : scaleProfilesRefused_).push_back(wanted);
}

void AntStage::checkScaleProfiles() {
    if (!scale_)
        return;
    const auto heard = scale_->profilesHeard();
    std::lock_guard<std::mutex> lock(scaleProfileMutex_);
    for (size_t i = scaleProfilesJudged_; i < heard.size(); ++i) {
        const ScaleProfile sent = ScaleProfile::fromPage(heard[i]);
        // The display sends the profile the application gave last; one it gave since the last
        // look may be on its way already.
        bool given = false;
        for (size_t g = scaleProfilesCurrent_; g < scaleProfilesGiven_.size(); ++g)
            given |= scaleProfilesGiven_[g] == sent;
        if (given)
            continue;
        bool refused = false;
        for (const auto& r : scaleProfilesRefused_)
            refused |= r == sent;
        if (refused) {
            breach(rule::kWrittenForNo, kSurface,
                   "the scale was sent a profile the application was refused (" +
                       describeProfile(sent) + ")");
            continue;
        }
        reportUntrue(*session_, kSurface, kScaleName,
                     "the scale was sent the profile " + describeProfile(sent) +
                         (scaleProfilesGiven_.empty()
                              ? std::string(", and the application gave none")
                              : ", the application gave last " +
                                    describeProfile(scaleProfilesGiven_.back())));
    }
    scaleProfilesJudged_ = heard.size();
    if (!scaleProfilesGiven_.empty())
        scaleProfilesCurrent_ = scaleProfilesGiven_.size() - 1;
}

}  // namespace explorer
