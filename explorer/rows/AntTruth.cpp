// The ANT world's fitness machine and weight scale against what each measured: every value the
// library hands out is one the device sent at the time it is dated (within the encoding's
// resolution), or none where the device sent none; a total grows only by what the device counted.

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "VLConnector/sensordata/VLFitnessEquipmentData.h"
#include "VLConnector/sensordata/VLWeightScaleData.h"
#include "explorer/Session.h"
#include "explorer/rows/AntStage.h"
#include "explorer/rows/TruthCheck.h"
#include "platform/runtime/Clock.h"

namespace explorer {

namespace anttruth {

using antvalues::describe;
using antvalues::kTimeSlack;
using antvalues::libraryNowMs;

}  // namespace anttruth

void AntStage::checkMachine(AskedConnection& asked, const VLSensorData& d,
                            const simant::SimFitnessMachine& machine) {
    auto fe = dynamic_cast<const VLFitnessEquipmentData*>(&d);
    if (!fe)
        return;
    const auto& c = asked.connection;
    const std::string name = machineName(machine.deviceNumber());
    const auto& personality = machine.personality();
    // The pages the snapshot may be of: the library clock's time on the platform clock, within
    // the delivery of the radio's threads.
    const double offset = platform::Clock::referenceDateNow() - anttruth::libraryNowMs() / 1000.0;
    const double t = fe->lastDataTime();
    bool anyPage = false, speedSent = fe->instSpeed() == 0, rateSent = fe->heartrate() == 0;
    std::string speeds, rates;
    for (const auto& sent : machine.sent()) {
        const double at = sent.atMs / 1000.0 + offset;
        // A page may also come out dated before it was sent by up to the slack: the ANT clock
        // moves on its own while a call of the application blocks on it, and the platform's
        // clock catches up only at the next step.
        if (at > t + anttruth::kTimeSlack)
            break;
        if (at < sentFrom(t))
            continue;
        anyPage = true;
        // Speed in mm/s: what the library shows in m/s is the page's.
        speedSent = speedSent || std::fabs(fe->instSpeed() - sent.speed / 1000.0) <= 0.0005;
        rateSent = rateSent || (sent.heartRate && fe->heartrate() == *sent.heartRate);
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", sent.speed / 1000.0);
        speeds += (speeds.empty() ? "" : ", ") + std::string(text);
        if (sent.heartRate)
            rates += (rates.empty() ? "" : ", ") + std::to_string(*sent.heartRate);
    }
    if (anyPage && !speedSent)
        reportUntrue(*session_, "ant.fitness.speed", name,
                     anttruth::describe(c) + ": speed shown as " + std::to_string(fe->instSpeed()) +
                         " m/s, the machine sent " + speeds + " m/s in its last pages");
    // A heart rate the machine said it does not have ("invalid") is none.
    if (!personality.withHeartRate && fe->heartrate() != 0)
        reportUntrue(*session_, "ant.fitness.heartrate", name,
                     anttruth::describe(c) + ": a heart rate of " + std::to_string(fe->heartrate()) +
                         " shown, the machine sends none");
    else if (anyPage && !rateSent)
        reportUntrue(*session_, "ant.fitness.heartrate", name,
                     anttruth::describe(c) + ": heart rate shown as " + std::to_string(fe->heartrate()) +
                         ", the machine sent " + (rates.empty() ? std::string("none") : rates) +
                         " in its last pages");
    // A distance the machine does not count is none.
    if (!personality.withDistance && fe->accumDistance() != 0)
        reportUntrue(*session_, "ant.fitness.distance", name,
                     anttruth::describe(c) + ": a distance of " + std::to_string(fe->accumDistance()) +
                         " m shown, the machine counts none");

    // Totals grow only by what the machine counted since they were first seen.
    const auto counted = machine.counted();
    const double time = fe->accumTime(), distance = fe->accumDistance();
    if (!asked.haveBaseline || time < asked.baseTime || distance < asked.baseDistance) {
        asked.haveBaseline = true;
        asked.baseTime = time;
        asked.baseDistance = distance;
        asked.baseCounted = counted;
        return;
    }
    const double countedTime = (counted.quarterSeconds - asked.baseCounted.quarterSeconds) * 0.25;
    const double countedDistance = static_cast<double>(counted.metres - asked.baseCounted.metres);
    // A page's worth either way: the first sight may lag the device by a page, and by every main
    // page in a row that a common page took the place of or the air lost.
    const int missed = (personality.backgroundEvery ? 1 : 0) + (personality.lostEvery ? 1 : 0);
    if (time - asked.baseTime > countedTime + 0.5 + 0.25 * (missed + 1) ||
        distance - asked.baseDistance > countedDistance + 2 + 2 * missed) {
        std::ostringstream out;
        out << anttruth::describe(c) << ": total time grew " << time - asked.baseTime << " s (device "
            << countedTime << " s), distance " << distance - asked.baseDistance << " m (device "
            << countedDistance << " m); device: " << session_->personalityText(name);
        breach(rule::kTotalOvergrown, subjectOf(c), out.str());
    }
}

void AntStage::checkScale(const std::shared_ptr<VLSensorConnection>& c, const VLSensorData& d) {
    auto ws = dynamic_cast<const VLANTWeightScaleData*>(&d);
    if (!ws)
        return;
    const auto values = simant::SimWeightScale::valuesOf(ws->userProfileId());
    if (!values)
        return;
    using Field = simant::SimWeightScale::Field;
    const auto& personality = scale_->personality();
    // Each value shown is none (below 0: not heard yet, invalid, computing) or the named user's
    // own; one the scale does not measure is none.
    const struct {
        Field field;
        const char* name;
        float shown;
        float own;
    } fields[] = {
        {Field::Weight, "weight", ws->bodyWeight(), values->weight / 100.0f},
        {Field::Hydration, "hydration", ws->hydrationPercent(), values->hydration / 100.0f},
        {Field::BodyFat, "body fat", ws->bodyFatPercent(), values->bodyFat / 100.0f},
        {Field::ActiveRate, "active rate", ws->activeMetabolicRate(), values->activeRate / 4.0f},
        {Field::BasalRate, "basal rate", ws->basalMetabolicRate(), values->basalRate / 4.0f},
        {Field::MuscleMass, "muscle mass", ws->muscleMass(), values->muscleMass / 100.0f},
        {Field::BoneMass, "bone mass", ws->boneMass(), values->boneMass / 10.0f},
    };
    for (const auto& f : fields) {
        if (f.shown < 0 || (personality.measures(f.field) && std::fabs(f.shown - f.own) <= 0.01f))
            continue;
        std::ostringstream out;
        out << anttruth::describe(c) << ": user " << ws->userProfileId() << " shown " << f.name << " "
            << f.shown;
        // Another user's value under this one's id is foreign; any other is untrue.
        bool another = false;
        for (uint16_t other = 1; other <= 3; ++other) {
            const auto theirs = simant::SimWeightScale::valuesOf(other);
            const float values[] = {theirs->weight / 100.0f,    theirs->hydration / 100.0f,
                                    theirs->bodyFat / 100.0f,   theirs->activeRate / 4.0f,
                                    theirs->basalRate / 4.0f,   theirs->muscleMass / 100.0f,
                                    theirs->boneMass / 10.0f};
            another = another || (other != ws->userProfileId() &&
                                  std::fabs(values[f.field] - f.shown) <= 0.01f);
        }
        if (personality.measures(f.field))
            out << ", theirs is " << f.own;
        else
            out << ", the scale does not measure it";
        if (another)
            breach(rule::kForeignValue, subjectOf(c), out.str());
        else
            reportUntrue(*session_, "ant.scale", kScaleName, out.str());
    }
}

}  // namespace explorer
