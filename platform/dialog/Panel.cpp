#include "platform/dialog/Panel.h"

#include <cstdio>
#include <mutex>

namespace platform::dialog {

namespace {
std::mutex outputMutex;
std::function<void(const std::string&)> output;
}  // namespace

std::string render(const std::string& title, const std::vector<TextRun>& text,
                   const std::vector<std::string>& buttons) {
    std::string out = "== " + title + " ==\n";
    for (const auto& run : text) {
        out += run.text;
        if (!run.link.empty())
            out += " <" + run.link + ">";
    }
    if (out.back() != '\n')
        out += '\n';
    for (size_t i = 0; i < buttons.size(); ++i)
        out += (i ? " [" : "[") + buttons[i] + "]";
    if (!buttons.empty())
        out += '\n';
    return out;
}

int runModal(const std::string& title, const std::vector<TextRun>& text,
             const std::vector<std::string>& buttons) {
    std::string panel = render(title, text, buttons);
    std::function<void(const std::string&)> current;
    {
        std::lock_guard<std::mutex> lock(outputMutex);
        current = output;
    }
    if (current) {
        current(panel);
    } else {
        std::fputs(panel.c_str(), stderr);
        std::fflush(stderr);
    }
    return 0;
}

void setOutput(std::function<void(const std::string&)> newOutput) {
    std::lock_guard<std::mutex> lock(outputMutex);
    output = std::move(newOutput);
}

}  // namespace platform::dialog
