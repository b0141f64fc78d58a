#pragma once
// The error dialog: a message whose "<a href='address'>text</a>" pieces become links, an OK
// button and the application's name as title. Alerts are the same panel without links.

#include <string>
#include <vector>

#include "platform/dialog/Panel.h"

namespace setupseed {

// Splits a message into plain text and links. A piece whose markup is incomplete stays plain
// text, markup included.
std::vector<platform::dialog::TextRun> parseLinks(const std::string& message);

class ErrorDialogController {
  public:
    void setMessage(const std::string& message, const std::string& localizedOkText,
                    const std::string& appName);
    // Shows the dialog modally; returns the code that ended the modal run (1, from OK).
    int runModal();

    const std::vector<platform::dialog::TextRun>& text() const { return text_; }
    const std::string& title() const { return title_; }
    const std::string& okTitle() const { return okTitle_; }

  private:
    std::vector<platform::dialog::TextRun> text_;
    std::string title_;
    std::string okTitle_;
};

// A modal alert with the message as plain text and one button.
void runOkAlert(const std::string& title, const std::string& message, const std::string& okTitle);

}  // namespace setupseed
