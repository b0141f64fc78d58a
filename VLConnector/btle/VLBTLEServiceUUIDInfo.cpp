#include "VLConnector/btle/VLBTLEServiceUUIDInfo.h"

#include <algorithm>

namespace {

bool addTo(std::set<std::string>& set, const std::string& uuid) {
    if (uuid.empty())
        return false;
    set.insert(uuid);
    return true;
}

}  // namespace

bool VLBTLEServiceUUIDInfo::addUUIDToRequiredSet(const std::string& uuid) {
    return addTo(requiredSet_, uuid);
}
bool VLBTLEServiceUUIDInfo::addUUIDToAtLeastOneSet(const std::string& uuid) {
    return addTo(atLeastOneSet_, uuid);
}
bool VLBTLEServiceUUIDInfo::addUUIDToAllOrNothingSet(const std::string& uuid) {
    return addTo(allOrNothingSet_, uuid);
}
bool VLBTLEServiceUUIDInfo::addUUIDToOptionalSet(const std::string& uuid) {
    return addTo(optionalSet_, uuid);
}

std::set<std::string> VLBTLEServiceUUIDInfo::serviceUUIDStrings() const {
    std::set<std::string> all = requiredSet_;
    all.insert(atLeastOneSet_.begin(), atLeastOneSet_.end());
    all.insert(allOrNothingSet_.begin(), allOrNothingSet_.end());
    all.insert(optionalSet_.begin(), optionalSet_.end());
    return all;
}

std::set<VLUUID> VLBTLEServiceUUIDInfo::serviceUUIDs() const {
    return VLUUIDServices::uuidSetFromStringSet(serviceUUIDStrings());
}

bool VLBTLEServiceUUIDInfo::doServiceUUIDStringsMatchAtLeastOneSet(
    const std::set<std::string>& offered) const {
    if (atLeastOneSet_.empty())
        return true;
    return std::any_of(atLeastOneSet_.begin(), atLeastOneSet_.end(),
                       [&](const std::string& s) { return offered.count(s) > 0; });
}

bool VLBTLEServiceUUIDInfo::doServiceUUIDStringsMatchAllOrNothingSet(
    const std::set<std::string>& offered) const {
    if (allOrNothingSet_.empty())
        return true;
    size_t present = std::count_if(allOrNothingSet_.begin(), allOrNothingSet_.end(),
                                   [&](const std::string& s) { return offered.count(s) > 0; });
    return present == 0 || present == allOrNothingSet_.size();
}

bool VLBTLEServiceUUIDInfo::doServiceUUIDStringsMatch(const std::set<std::string>& offered) const {
    bool required = std::all_of(requiredSet_.begin(), requiredSet_.end(),
                                [&](const std::string& s) { return offered.count(s) > 0; });
    return required && doServiceUUIDStringsMatchAtLeastOneSet(offered) &&
           doServiceUUIDStringsMatchAllOrNothingSet(offered);
}

bool VLBTLEServiceUUIDInfo::doServiceUUIDsMatch(const std::set<VLUUID>& offered) const {
    return doServiceUUIDStringsMatch(VLUUIDServices::stringSetFromUUIDSet(offered));
}
