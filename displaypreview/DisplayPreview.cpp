#include "displaypreview/DisplayPreview.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "VLConnector/core/VLAPIDebugLog.h"
#include "VLConnector/core/VLSensorTypes.h"
#include "VLConnector/display/VLDisplayConfiguration.h"
#include "VLConnector/display/VLDisplayElementGroup.h"
#include "VLConnector/display/VLDisplayGlobalString.h"
#include "VLConnector/display/render/VLDisplayGlyphRasterizer.h"
#include "VLConnector/display/render/VLDisplayPageView.h"

namespace displaypreview {

namespace {

constexpr const char* kUsage =
    "usage: displaypreview CONFIG.json PAGE-KEY OUT.png [glanx|echo|timex]";

// Keeps the library's log lines (it explains there why a file could not be read) so that the
// program can say it in one line of its own.
class LogKeeper : public VLDebugLoggerDelegate {
  public:
    LogKeeper() { VLDebugLogger::setDelegate(this); }
    ~LogKeeper() override { VLDebugLogger::setDelegate(nullptr); }
    void logVLConnectorAsync(bool, int32_t, int32_t, int32_t, const char*, const char*, int32_t,
                             const std::any&, const std::string& message) override {
        std::lock_guard<std::mutex> lock(mutex_);
        last_ = message;
    }
    std::string last() {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_;
    }

  private:
    std::mutex mutex_;
    std::string last_;
};

// The reason of the library's last message, without its own prefixes.
std::string reasonFrom(std::string message) {
    for (const char* prefix : {"error = ", "ERROR: "})
        if (message.rfind(prefix, 0) == 0)
            message.erase(0, std::strlen(prefix));
    return message.empty() ? "not a display configuration" : message;
}

// Every validation problem of the file, in its order: the configuration's own, then each
// page's and its elements' (a group's and its members'). The display takes such a file too,
// and shows it as the preview does, but the designer should know what was left out.
std::vector<std::string> validationProblems(const VLDisplayConfiguration& configuration) {
    std::vector<std::string> problems;
    auto add = [&problems](const std::vector<VLDisplayError>& errors) {
        for (const auto& error : errors) {
            std::string text = error.text;
            while (!text.empty() && text.back() == ' ')
                text.pop_back();
            problems.push_back(std::move(text));
        }
    };
    add(configuration.errors());
    for (const auto& page : configuration.pages()) {
        add(page->errors());
        // A sound key that names no sound plays nothing when the page is shown.
        if (page->soundKey() && !configuration.namesSound(*page->soundKey()))
            problems.push_back("Unknown sound ('" + *page->soundKey() +
                               "') for key ('soundKey') in page ('" + page->key().value_or("") +
                               "') configuration");
        for (const auto& element : page->elements()) {
            add(element->errors());
            if (auto group = std::dynamic_pointer_cast<VLDisplayElementGroup>(element))
                for (const auto& member : group->elements())
                    add(member->errors());
        }
    }
    return problems;
}

std::string pageKeys(const VLDisplayConfiguration& configuration) {
    std::string keys;
    for (const auto& page : configuration.pages()) {
        if (!page->key())
            continue;
        keys += (keys.empty() ? "" : ", ") + printable(*page->key());
    }
    return keys.empty() ? "none" : keys;
}

}  // namespace

std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    return out;
}

std::optional<int32_t> subtypeForModel(const std::string& name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "glanx")
        return VL_SENSOR_SUBTYPE_GLANX;
    if (lower == "echo")
        return VL_SENSOR_SUBTYPE_ECHO;
    if (lower == "timex")
        return VL_SENSOR_SUBTYPE_TIMEX;
    return std::nullopt;
}

int run(const std::vector<std::string>& args, std::ostream& err) {
    if (args.size() < 3 || args.size() > 4) {
        err << kUsage << "\n";
        return 1;
    }
    const std::string& configPath = args[0];
    const std::string& pageKey = args[1];
    const std::string& outPath = args[2];
    int32_t subtype = VL_SENSOR_SUBTYPE_GLANX;
    if (args.size() == 4) {
        auto chosen = subtypeForModel(args[3]);
        if (!chosen) {
            err << "displaypreview: unknown display model \"" << printable(args[3])
                << "\" (glanx, echo or timex)\n";
            return 1;
        }
        subtype = *chosen;
    }

    LogKeeper log;
    auto configuration = VLDisplayConfiguration::instanceWithContentsOfFile(configPath);
    if (!configuration) {
        err << "displaypreview: cannot read the configuration " << printable(configPath) << ": "
            << printable(reasonFrom(log.last())) << "\n";
        return 1;
    }
    // What the display would refuse, the preview refuses the same way: it cannot show it. The
    // check is the display service's own, on the image as the model receives it (the texts
    // composed and folded; drawing adapts them alike).
    if (auto refusal = configuration->refusalForModel(subtype, 3)) {
        err << "displaypreview: cannot preview " << printable(configPath) << ": "
            << printable(refusal->text) << "\n";
        return 1;
    }
    auto page = configuration->pageForKey(pageKey);
    if (!page) {
        err << "displaypreview: no page \"" << printable(pageKey) << "\" in "
            << printable(configPath) << " (pages: " << pageKeys(*configuration) << ")\n";
        return 1;
    }

    // The view as large as the display's picture, so that it fills it: 512 x 768 for GLANX,
    // 512 x 512 for the round and square watches.
    double height = subtype == VL_SENSOR_SUBTYPE_GLANX ? 768 : 512;
    VLDisplayPageView view({0, 0, 512, height});
    view.setSensorSubType(subtype);
    view.setGlobalStrings(configuration->strings());
    view.setPage(page);
    view.layout();

    // Written beside the target, then renamed over it: a failed write leaves no file behind.
    std::filesystem::path target(outPath);
    std::filesystem::path temporary = target;
    temporary += ".part-" + std::to_string(getpid());
    if (!view.writePNG(temporary.string())) {
        int error = errno;
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        err << "displaypreview: cannot write " << printable(outPath) << ": "
            << (error ? std::strerror(error) : "the picture could not be encoded") << "\n";
        return 1;
    }
    std::error_code renamed;
    std::filesystem::rename(temporary, target, renamed);
    if (renamed) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        err << "displaypreview: cannot write " << printable(outPath) << ": " << renamed.message()
            << "\n";
        return 1;
    }
    for (const auto& problem : validationProblems(*configuration))
        err << "displaypreview: warning: " << printable(problem) << "\n";
    auto face =
        subtype == VL_SENSOR_SUBTYPE_ECHO ? VLDisplayTypeface::SansBold : VLDisplayTypeface::Sans;
    if (!VLDisplayGlyphRasterizer::shared().available(face))
        err << "displaypreview: warning: no font at "
            << printable(VLDisplayGlyphRasterizer::fontPath(face))
            << "; letters are drawn as boxes\n";
    return 0;
}

}  // namespace displaypreview
