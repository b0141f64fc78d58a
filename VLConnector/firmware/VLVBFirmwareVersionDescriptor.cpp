#include "VLConnector/firmware/VLVBFirmwareVersionDescriptor.h"

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

namespace {

std::optional<std::string> stringAt(const nlohmann::json& d, const char* key) {
    auto it = d.find(key);
    if (it == d.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// A JSON boolean, or a number or text read as a boolean (the server is not strict about it).
bool boolAt(const nlohmann::json& d, const char* key) {
    auto it = d.find(key);
    if (it == d.end())
        return false;
    if (it->is_boolean())
        return it->get<bool>();
    if (it->is_number())
        return it->get<double>() != 0;
    if (it->is_string()) {
        auto s = it->get<std::string>();
        if (s.empty())
            return false;
        char c = s[0];
        return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    return false;
}

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (true) {
        auto pos = text.find(sep, start);
        parts.push_back(text.substr(start, pos - start));
        if (pos == std::string::npos)
            break;
        start = pos + 1;
    }
    return parts;
}

void removeAll(std::string& text, const std::string& what) {
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos))
        text.erase(pos, what.size());
}

// Leading decimal digits (after optional white space and sign), 0 when there are none.
long long leadingInteger(const std::string& part) {
    return std::strtoll(part.c_str(), nullptr, 10);
}

}  // namespace

VLVBFirmwareVersionDescriptor
VLVBFirmwareVersionDescriptor::firmwareVersionDesctiptorWithDictionary(const nlohmann::json& d) {
    VLVBFirmwareVersionDescriptor out;
    if (!d.is_object())
        return out;
    if (auto it = d.find("firmware_current_overide_bundles"); it != d.end() && it->is_array())
        for (const auto& b : *it)
            if (b.is_string())
                out.currentOverideBundles.push_back(b.get<std::string>());
    out.firmwareName = stringAt(d, "firmware_name");
    out.firmwareDirectory = stringAt(d, "firmware_directory");
    out.firmwareVendor = stringAt(d, "firmware_vendor");
    auto version = stringAt(d, "firmware_version");
    if (version && out.firmwareVendor == "4" && version->rfind("4.", 0) == 0 &&
        split(*version, '.').size() == 4)
        version = version->substr(2);
    out.firmwareVersion = formatVersionString(version);
    out.firmwareVersionComment = stringAt(d, "firmware_comment");
    out.firmwarePassword = stringAt(d, "firmware_password");
    out.firmwareMoreInfoURL = stringAt(d, "firmware_more_info_url");
    out.firmwareForceBTToggle = boolAt(d, "firmware_force_bt_toggle");
    out.currentVersion = boolAt(d, "firmware_current_version");
    out.betaVersion = boolAt(d, "firmware_beta_version");
    out.utilityAppCustomURLScheme = stringAt(d, "utility_app_custom_url_scheme");
    out.utilityAppITunesURLScheme = stringAt(d, "utility_app_itunes_url_scheme");
    out.utilityAppITunesBrowserURL = stringAt(d, "utility_app_itunes_browser_url");
    return out;
}

std::string VLVBFirmwareVersionDescriptor::formatVersionString(
    const std::optional<std::string>& version) {
    if (!version)
        return "n/a";
    std::string text = *version;
    removeAll(text, ".a");
    removeAll(text, ".b");
    auto parts = split(text, '.');
    if (parts.size() != 3 && parts.size() != 4)
        return "n/a";
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty())
            out += '.';
        out += std::to_string(leadingInteger(part));
    }
    return out == "0.0.0" ? "n/a" : out;
}

std::string VLVBFirmwareVersionDescriptor::utilityURLWithUtilityAppCustomURLScheme(
    const std::optional<std::string>&, const std::optional<std::string>&,
    const std::optional<std::string>& iTunesBrowserURL, const std::optional<std::string>&) {
    if (iTunesBrowserURL && !iTunesBrowserURL->empty())
        return *iTunesBrowserURL;
    return kFixedUtilityAppURL;
}

std::string VLVBFirmwareVersionDescriptor::utilityURL() const {
    return utilityURLWithUtilityAppCustomURLScheme(utilityAppCustomURLScheme,
                                                   utilityAppITunesURLScheme,
                                                   utilityAppITunesBrowserURL, firmwareDirectory);
}

bool VLVBFirmwareVersionDescriptor::isVorlaUtilityURL() const {
    return !utilityAppCustomURLScheme && !utilityAppITunesURLScheme && !utilityAppITunesBrowserURL;
}

std::string VLVBFirmwareInfo::versionString() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%c", ucMajor, ucMinor, ucBuild, chFormat_);
    return buf;
}
