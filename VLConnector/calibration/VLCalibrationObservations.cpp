#include "VLConnector/calibration/VLCalibrationObservations.h"

#include <algorithm>

void VLCalibrationObservations::observe(const std::string& name, const void* sender,
                                        Handler handler) {
    stopObserving(name, sender);
    entries_.push_back({name, sender,
                        platform::NotificationCenter::defaultCenter().addObserver(
                            name, sender, std::move(handler))});
}

void VLCalibrationObservations::stopObserving(const std::string& name, const void* sender) {
    std::erase_if(entries_, [&](const Entry& e) { return e.name == name && e.sender == sender; });
}

bool VLCalibrationObservations::isObserving(const std::string& name) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const Entry& e) { return e.name == name; });
}

void VLCalibrationObservations::stopObserving(const std::string& name) {
    std::erase_if(entries_, [&](const Entry& e) { return e.name == name; });
}
