#include "setupseed/ErrorDialogController.h"

namespace setupseed {

std::vector<platform::dialog::TextRun> parseLinks(const std::string& message) {
    static const std::string kOpen = "<a href='";
    static const std::string kClose = "'>";
    static const std::string kEnd = "</a>";
    std::vector<platform::dialog::TextRun> runs;
    size_t pos = 0;
    while (pos < message.size()) {
        size_t open = message.find(kOpen, pos);
        size_t close = open == std::string::npos ? open : message.find(kClose, open + kOpen.size());
        size_t end = close == std::string::npos ? close : message.find(kEnd, close + kClose.size());
        if (end == std::string::npos) {
            runs.push_back({message.substr(pos), {}});
            break;
        }
        if (open > pos)
            runs.push_back({message.substr(pos, open - pos), {}});
        std::string address = message.substr(open + kOpen.size(), close - open - kOpen.size());
        runs.push_back(
            {message.substr(close + kClose.size(), end - close - kClose.size()), address});
        pos = end + kEnd.size();
    }
    return runs;
}

void ErrorDialogController::setMessage(const std::string& message,
                                       const std::string& localizedOkText,
                                       const std::string& appName) {
    okTitle_ = localizedOkText;
    title_ = appName;
    text_ = parseLinks(message);
}

int ErrorDialogController::runModal() {
    platform::dialog::runModal(title_, text_, {okTitle_});
    return 1;
}

void runOkAlert(const std::string& title, const std::string& message, const std::string& okTitle) {
    platform::dialog::runModal(title, {{message, {}}}, {okTitle});
}

}  // namespace setupseed
