#pragma once
// Values shown against the truth of the device that measured them: a value is the device's
// within what its encoding and averaging allow, or none; one the device said it does not have
// (a field left out, a special code) is none. A breach names the device's personality, so that a
// find says what the device was like.

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "explorer/Session.h"

namespace explorer {

namespace rule {
// A value shown that is not what the device measured.
inline constexpr const char* kUntrueValue = "untrue-value";
}  // namespace rule

// How a snapshot's float field says "none": not a number, or left at zero (no measurement of
// these kinds is ever zero).
inline bool shownAsNone(double shown) {
    return std::isnan(shown) || shown == 0;
}

// A value of `device` shown that is none of what the device measured (`text` says what it was
// and what the device measured).
inline void reportUntrue(Session& session, const std::string& subject, const std::string& device,
                         const std::string& text) {
    session.ledger().breach(rule::kUntrueValue, subject,
                            text + "; device: " + session.personalityText(device));
}

// `shown` of `device` against `truth` (none: the device sent no number). `tolerance`: the
// encoding's resolution and the library's conversions. Returns false on a breach.
inline bool checkTrue(Session& session, const std::string& subject, const std::string& device,
                      const std::string& what, double shown, std::optional<double> truth,
                      double tolerance, const std::string& context = {}) {
    bool ok;
    if (!truth)
        ok = shownAsNone(shown);
    else
        ok = std::isfinite(shown) && std::fabs(shown - *truth) <= tolerance;
    if (ok)
        return true;
    char text[200];
    if (truth)
        std::snprintf(text, sizeof text, "%s of %s shown as %.4g, the device measured %.4g", what.c_str(),
                      device.c_str(), shown, *truth);
    else
        std::snprintf(text, sizeof text, "%s of %s shown as %.4g, the device sent none", what.c_str(),
                      device.c_str(), shown);
    reportUntrue(session, subject, device,
                 std::string(text) + (context.empty() ? "" : " (" + context + ")"));
    return false;
}

// As above, for a field that says "none" itself: none is right only where the device sent none.
template <typename Number>
inline bool checkTrue(Session& session, const std::string& subject, const std::string& device,
                      const std::string& what, const std::optional<Number>& shown,
                      std::optional<double> truth, double tolerance,
                      const std::string& context = {}) {
    if (!shown && !truth)
        return true;
    if (!shown) {
        char text[200];
        std::snprintf(text, sizeof text, "%s of %s shown as none, the device measured %.4g",
                      what.c_str(), device.c_str(), *truth);
        reportUntrue(session, subject, device,
                     std::string(text) + (context.empty() ? "" : " (" + context + ")"));
        return false;
    }
    if (!truth && std::isnan(static_cast<double>(*shown)))
        return true;
    const double value = static_cast<double>(*shown);
    // A number shown where the device sent none is a breach even when it is 0.
    if (!truth) {
        char text[200];
        std::snprintf(text, sizeof text, "%s of %s shown as %.4g, the device sent none",
                      what.c_str(), device.c_str(), value);
        reportUntrue(session, subject, device,
                     std::string(text) + (context.empty() ? "" : " (" + context + ")"));
        return false;
    }
    return checkTrue(session, subject, device, what, value, truth, tolerance, context);
}

// Totals a connection shows that the library counts from a device's rate (beats, strides)
// against what the device measured: each connection's first sight of a total is its baseline,
// taken again when the total falls (the count starts anew). After a reset the application was
// told done, the baseline is 0 and what the device had measured then.
class CountedTotals {
  public:
    // The application's reset of the connection's totals was told done at `at` (seconds since
    // 2001), when the device had measured `measured`.
    void restarted(const void* connection, double measured, double at) {
        restarts_[connection] = {measured, at};
    }
    // How much more `shown`, dated `dated`, grew than `measured` since the connection first
    // showed it (or since its last reset), beyond `slack` (0: not more); a find takes the
    // baseline again. A total dated before a reset is the count it reset, not looked at.
    double overgrowth(const void* connection, double shown, double measured, double slack,
                      double dated) {
        if (auto reset = restarts_.find(connection); reset != restarts_.end()) {
            if (dated <= reset->second.second)
                return 0;
            base_[connection] = {0, reset->second.first};
            restarts_.erase(reset);
        }
        auto [it, first] = base_.try_emplace(connection, shown, measured);
        auto& base = it->second;
        if (first || shown < base.first) {
            base = {shown, measured};
            return 0;
        }
        const double over = (shown - base.first) - (measured - base.second) - slack;
        if (over <= 0)
            return 0;
        base = {shown, measured};
        return over + slack;
    }

  private:
    std::map<const void*, std::pair<double, double>> base_;      // shown, measured
    std::map<const void*, std::pair<double, double>> restarts_;  // measured, when
};

}  // namespace explorer
