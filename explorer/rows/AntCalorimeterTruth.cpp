// The ANT world's calorimeter against what it measured: its burn rate, total calories and
// elapsed time are those of one page 1 it sent by the time the snapshot is dated, its
// confidence, average burn rate and smart calories those of one page 2 (none from a calorimeter
// that sends no page 2).

#include <cstdio>
#include <string>
#include <vector>

#include "VLConnector/sensordata/VLFitnessEquipmentData.h"
#include "explorer/Session.h"
#include "explorer/rows/AntStage.h"
#include "explorer/rows/TruthCheck.h"
#include "platform/runtime/Clock.h"

namespace explorer {

void AntStage::checkCalorimeter(const std::shared_ptr<VLSensorConnection>& c,
                                const VLSensorData& d) {
    auto cal = dynamic_cast<const VLCalorieData*>(&d);
    if (!cal)
        return;
    using Sent = simant::SimCalorimeter::Sent;
    const double offset =
        platform::Clock::referenceDateNow() - antvalues::libraryNowMs() / 1000.0;
    const double t = cal->lastDataTime();
    // The last few pages of each kind sent by the time the snapshot is dated (one handled late
    // may be older than the newest).
    std::vector<Sent> ones, twos;
    for (const auto& sent : calorimeter_->sent()) {
        if (sent.atMs / 1000.0 + offset > t + antvalues::kTimeSlack)
            break;
        (sent.page == 1 ? ones : twos).push_back(sent);
    }
    constexpr size_t kKept = 3;
    const auto last = [](const std::vector<Sent>& pages) {
        return std::vector<Sent>(pages.size() > kKept ? pages.end() - kKept : pages.begin(),
                                 pages.end());
    };
    const auto device = antvalues::describe(c);
    const auto personality = session_->personalityText(kCalorimeterName);

    const bool pageOneShown =
        cal->usBurnRate() || cal->usTotalCalories() || cal->usElapsedTime();
    if (pageOneShown) {
        bool found = false;
        std::string sentText;
        for (const auto& s : last(ones)) {
            found = found || (s.burnRate == cal->usBurnRate() &&
                              s.totalCalories == cal->usTotalCalories() &&
                              s.elapsed == cal->usElapsedTime());
            char text[64];
            std::snprintf(text, sizeof text, "%s%u kcal/h %u kcal %u s", sentText.empty() ? "" : ", ",
                          unsigned{s.burnRate}, unsigned{s.totalCalories}, unsigned{s.elapsed});
            sentText += text;
        }
        if (!found) {
            char text[96];
            std::snprintf(text, sizeof text, ": shown %u kcal/h, %u kcal in %u s",
                          unsigned{cal->usBurnRate()}, unsigned{cal->usTotalCalories()},
                          unsigned{cal->usElapsedTime()});
            reportUntrue(*session_, "ant.calorimeter.calories", kCalorimeterName,
                         device + text + ", the calorimeter's last pages 1 carried " +
                             (sentText.empty() ? std::string("none") : sentText) +
                             "; device: " + personality);
        }
    }

    const bool pageTwoShown = cal->confidence() || cal->usAvgBurnRate() || cal->usSmartCal();
    if (!pageTwoShown)
        return;
    bool found = false;
    std::string sentText;
    for (const auto& s : last(twos)) {
        found = found || (s.confidence == cal->confidence() &&
                          s.averageBurnRate == cal->usAvgBurnRate() &&
                          s.smartCalories == cal->usSmartCal());
        char text[64];
        std::snprintf(text, sizeof text, "%sconfidence %u, %u kcal/h, %u kcal",
                      sentText.empty() ? "" : ", ", unsigned{s.confidence},
                      unsigned{s.averageBurnRate}, unsigned{s.smartCalories});
        sentText += text;
    }
    if (!found) {
        char text[112];
        std::snprintf(text, sizeof text, ": shown confidence %d, average %u kcal/h, smart %u kcal",
                      cal->confidence(), unsigned{cal->usAvgBurnRate()}, unsigned{cal->usSmartCal()});
        reportUntrue(*session_, "ant.calorimeter.average", kCalorimeterName,
                     device + text + ", the calorimeter's last pages 2 carried " +
                         (sentText.empty() ? std::string("none") : sentText) +
                         "; device: " + personality);
    }
}

}  // namespace explorer
