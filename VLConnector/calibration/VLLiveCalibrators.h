#pragma once
// The calibrators of one kind that are alive, so that one can tell whether another works on
// its device (a strap or a trainer answers one calibration at a time, and takes the commands of
// a second for the first's). Main thread only, as the calibrators are.

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

template <class Calibrator>
class VLLiveCalibrators {
  public:
    static void add(std::weak_ptr<Calibrator> calibrator) {
        auto& all = calibrators();
        std::erase_if(all, [](const auto& weak) { return weak.expired(); });
        all.push_back(std::move(calibrator));
    }

    // Whether a calibrator alive other than `self`, on the device of `self`, is `working`.
    // `deviceOf` tells a calibrator's device by the sender its connection posts as (none: no
    // device, never taken).
    static bool isDeviceTakenByAnother(
        const Calibrator& self, const std::function<const void*(const Calibrator&)>& deviceOf,
        const std::function<bool(const Calibrator&)>& working) {
        const void* device = deviceOf(self);
        if (!device)
            return false;
        return std::any_of(calibrators().begin(), calibrators().end(), [&](const auto& weak) {
            auto other = weak.lock();
            return other && other.get() != &self && deviceOf(*other) == device && working(*other);
        });
    }

  private:
    static std::vector<std::weak_ptr<Calibrator>>& calibrators() {
        static std::vector<std::weak_ptr<Calibrator>> all;
        return all;
    }
};
