#include "VLConnector/settings/VLUUIDString.h"

#include <cctype>

namespace {

// The next character that is not a dash, from position i on; false at the end.
bool nextSignificant(std::string_view text, size_t& i, char& out) {
    while (i < text.size() && text[i] == '-')
        ++i;
    if (i == text.size())
        return false;
    out = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i++])));
    return true;
}

}  // namespace

bool VLIsUUIDStringEqualToUUIDString(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty())
        return false;
    size_t i = 0, j = 0;
    char ca = 0, cb = 0;
    while (true) {
        const bool moreA = nextSignificant(a, i, ca);
        const bool moreB = nextSignificant(b, j, cb);
        if (!moreA || !moreB)
            return moreA == moreB;
        if (ca != cb)
            return false;
    }
}
