#pragma once
// The display preview program: reads a display configuration file, renders one of its pages
// with the renderer of the chosen display model and writes the view's picture as a PNG file.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace displaypreview {

// Arguments: CONFIG.json PAGE-KEY OUT.png [glanx|echo|timex]. Returns the exit code: 0 with the
// picture written, and one warning line on `err` for each validation problem of the file; 1
// with one line on `err` and no file written.
int run(const std::vector<std::string>& args, std::ostream& err);

// The sensor subtype of a model name (any letter case); none for an unknown name.
std::optional<int32_t> subtypeForModel(const std::string& name);

// The text with every byte outside printable ASCII written as \xNN, for messages.
std::string printable(const std::string& text);

}  // namespace displaypreview
