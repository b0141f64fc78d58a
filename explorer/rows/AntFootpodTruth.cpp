// The ANT world's footpods against their runners: the speed and the cadence shown are what a page
// heard since the value's date carried (or the last one of its kind before it), within the
// encoding's resolution (a page 2's speed only until a page 1 carried one after it; a speed of
// 0 too: the runner stood), or a cadence of 0 (none heard yet); the distance and strides grow by
// no more than the footpod counted since a connection first showed them.

#include <cmath>
#include <sstream>
#include <string>

#include "VLConnector/sensordata/VLFootpodData.h"
#include "explorer/Session.h"
#include "explorer/rows/AntStage.h"
#include "explorer/rows/TruthCheck.h"
#include "platform/runtime/Clock.h"

namespace explorer {

namespace antfootpod {

using antvalues::describe;
using antvalues::kTimeSlack;
using antvalues::libraryNowMs;

// Pages the library may have heard before a connection first showed its totals (on this or
// another channel hearing the footpod).
constexpr size_t kPagesBack = 6;

}  // namespace antfootpod

void AntStage::checkFootpod(const std::shared_ptr<VLSensorConnection>& c, const VLSensorData& d,
                            const simant::SimFootpod& footpod) {
    auto data = dynamic_cast<const VLFootpodData*>(&d);
    if (!data)
        return;
    const std::string name = footpodName(footpod.deviceNumber());
    using Sent = simant::SimFootpod::Sent;
    const auto sent = footpod.sent();
    if (sent.empty())
        return;
    const double offset = now() - antfootpod::libraryNowMs() / 1000.0;
    // The pages a value may be of: those since its date, and the last of each page before it.
    const double from = sentFrom(data->lastDataTime());
    std::vector<Sent> pages;
    const Sent* lastBefore[3] = {nullptr, nullptr, nullptr};
    for (const auto& s : sent) {
        if (s.atMs / 1000.0 + offset < from)
            lastBefore[s.page] = &s;
        else
            pages.push_back(s);
    }
    for (const Sent* s : lastBefore)
        if (s)
            pages.push_back(*s);
    const struct {
        const char* what;
        const char* subject;
        double shown;
        double resolution;
        double Sent::*field;
        bool page1;
    } values[] = {
        {"speed", "ant.footpod.speed", data->instantaneousSpeed(), 1 / 256.0, &Sent::speed, true},
        {"cadence", "ant.footpod.cadence", data->cadence(), 1 / 16.0, &Sent::cadence, false},
    };
    // A page 2's speed is out of date once a page 1 carried a speed after it (a footpod that
    // carries its speed on page 1 sends 0 there when the runner stands): those the library
    // has surely heard.
    const double heardBy = sentFrom(now());
    const auto outdated = [&](const Sent& page) {
        if (page.page != 2)
            return false;
        for (const auto& s : sent)
            if (s.page == 1 && s.speed > 0 && s.atMs > page.atMs &&
                s.atMs / 1000.0 + offset < heardBy)
                return true;
        return false;
    };
    for (const auto& v : values) {
        // A speed of 0 is a page's (the runner stood, or page 1 carries none); a cadence of 0
        // may be one before any page 2 was heard. Nothing heard yet: none.
        if (data->lastDataTime() == 0 || (v.shown == 0 && !v.page1))
            continue;
        bool ok = false;
        std::string carried;
        for (const auto& page : pages) {
            if (page.page == 1 && !v.page1)
                continue;
            const bool same = std::fabs(page.*v.field - v.shown) <= v.resolution / 2 + 1e-4;
            ok = ok || (same && !(v.page1 && outdated(page)));
            char text[48];
            std::snprintf(text, sizeof text, "%.3f%s", page.*v.field,
                          v.page1 && outdated(page) ? " (a page 2 a page 1 overtook)" : "");
            carried += (carried.empty() ? "" : ", ") + std::string(text);
        }
        if (!ok)
            reportUntrue(*session_, v.subject, name,
                         antfootpod::describe(c) + ": " + v.what + " shown as " +
                             std::to_string(v.shown) + ", the footpod's pages since carried " +
                             (carried.empty() ? std::string("none") : carried));
    }

    // The totals grow by no more than it counted since first shown.
    const double distance = data->accumulatedDistance();
    const uint32_t strides = data->accumulatedStride();
    auto& base = footpodBaselines_[c.get()];
    if (base.counted.atMs == 0 || distance < base.distance || strides < base.strides) {
        base.distance = distance;
        base.strides = strides;
        base.counted =
            sent[sent.size() > antfootpod::kPagesBack ? sent.size() - 1 - antfootpod::kPagesBack
                                                      : 0];
        base.counted.atMs = std::max<uint32_t>(base.counted.atMs, 1);
        return;
    }
    const Sent& last = sent.back();
    const double countedDistance = last.distance - base.counted.distance;
    const auto countedStrides = last.strides - base.counted.strides;
    if (distance - base.distance > countedDistance + 2 / 16.0 ||
        strides - base.strides > countedStrides + 1) {
        std::ostringstream out;
        out << antfootpod::describe(c) << ": distance grew " << distance - base.distance
            << " m (footpod " << countedDistance << " m), strides " << strides - base.strides
            << " (footpod " << countedStrides << ")";
        reportUntrue(*session_, "ant.footpod.total", name, out.str());
    }
}

}  // namespace explorer
