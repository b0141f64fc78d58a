#include "VLConnector/settings/VLUUIDString.h"

#include <cctype>
#include <string>

namespace {

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

bool VLIsUUIDStringEqualToUUIDString(std::string_view a, std::string_view b) {
    if (equalIgnoringCase(a, b))
        return true;
    std::string withoutDashes;
    withoutDashes.reserve(b.size());
    for (char c : b)
        if (c != '-')
            withoutDashes.push_back(c);
    return equalIgnoringCase(a, withoutDashes);
}
