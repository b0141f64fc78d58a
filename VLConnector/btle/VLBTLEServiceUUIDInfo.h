#pragma once
// Which services a peripheral must offer for a sensor type: four sets of catalogue UUID strings
// and the rule that matches them against what a peripheral offers.

#include <set>
#include <string>

#include "VLConnector/btle/VLUUIDServices.h"

class VLBTLEServiceUUIDInfo {
  public:
    // Each adds the string and answers YES; an empty string is refused with NO.
    bool addUUIDToRequiredSet(const std::string& uuid);
    bool addUUIDToAtLeastOneSet(const std::string& uuid);
    bool addUUIDToAllOrNothingSet(const std::string& uuid);
    bool addUUIDToOptionalSet(const std::string& uuid);

    const std::set<std::string>& requiredSet() const { return requiredSet_; }
    const std::set<std::string>& atLeastOneSet() const { return atLeastOneSet_; }
    const std::set<std::string>& allOrNothingSet() const { return allOrNothingSet_; }
    const std::set<std::string>& optionalSet() const { return optionalSet_; }

    // The union of the four sets.
    std::set<std::string> serviceUUIDStrings() const;
    std::set<VLUUID> serviceUUIDs() const;

    // Every required string offered; one of the at-least-one set (when it has any); all or none
    // of the all-or-nothing set. The optional set plays no part. Strings compare exactly.
    bool doServiceUUIDStringsMatch(const std::set<std::string>& offered) const;
    bool doServiceUUIDsMatch(const std::set<VLUUID>& offered) const;
    bool doServiceUUIDStringsMatchAtLeastOneSet(const std::set<std::string>& offered) const;
    bool doServiceUUIDStringsMatchAllOrNothingSet(const std::set<std::string>& offered) const;

  private:
    std::set<std::string> requiredSet_;
    std::set<std::string> atLeastOneSet_;
    std::set<std::string> allOrNothingSet_;
    std::set<std::string> optionalSet_;
};
