#include "VLConnector/core/VLAdvancedCompare.h"

namespace {

// Numbers compare by value whatever their stored kind (1 equals 1.0), as number objects do.
bool equalValues(const platform::PlistValue& a, const platform::PlistValue& b) {
    if (a.isNumber() && b.isNumber() && !(a.isInteger() && b.isInteger())) {
        return a.asReal() == b.asReal();
    }
    return a == b;
}

}  // namespace

bool isEqualToDictionary(const platform::PlistValue::Dict& dictionary,
                         const platform::PlistValue::Dict& other,
                         const std::vector<std::string>& keys) {
    for (const auto& key : keys) {
        auto mine = dictionary.find(key);
        auto theirs = other.find(key);
        bool haveMine = mine != dictionary.end();
        bool haveTheirs = theirs != other.end();
        if (haveMine != haveTheirs)
            return false;
        if (haveMine && !equalValues(mine->second, theirs->second))
            return false;
    }
    return true;
}
