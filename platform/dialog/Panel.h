#pragma once
// Modal panels (alerts and message windows). This platform has no window system for them: a
// panel is written as a block of text to standard error, and nobody can click, so the first
// button is the answer at once.

#include <functional>
#include <string>
#include <vector>

namespace platform::dialog {

// One piece of a panel's text; a non-empty `link` makes it a link to that address.
struct TextRun {
    std::string text;
    std::string link;
    bool operator==(const TextRun&) const = default;
};

// The panel as text: the title, the text (a link shows its address in angle brackets after
// its text) and the buttons in brackets.
std::string render(const std::string& title, const std::vector<TextRun>& text,
                   const std::vector<std::string>& buttons);

// Shows the panel and returns the index of the button that closed it.
int runModal(const std::string& title, const std::vector<TextRun>& text,
             const std::vector<std::string>& buttons);

// Tests take the rendered panels; empty function: standard error again.
void setOutput(std::function<void(const std::string&)> output);

}  // namespace platform::dialog
