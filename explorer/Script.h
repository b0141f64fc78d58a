#pragma once
// A script: the seed it was made from and its steps, each the name of a request surface or a
// world event and the number its arguments and moment are drawn from. Its text form is one
// step a line ("name arg"), "#" starting a comment, after a first line "seed N".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace explorer {

struct Step {
    std::string name;
    uint64_t arg = 0;
    bool operator==(const Step&) const = default;
};

struct Script {
    uint64_t seed = 0;
    std::vector<Step> steps;
    bool operator==(const Script&) const = default;
};

// The text form; `comment` (one or more lines) goes before the steps.
std::string printScript(const Script& script, const std::string& comment = {});

// Reads the text form. A line that is neither a step, a comment nor blank, or a missing or
// malformed seed line, gives no script and says which line in `error`.
std::optional<Script> parseScript(const std::string& text, std::string* error = nullptr);

// Reads a script file; none with `error` set when it cannot be read or parsed.
std::optional<Script> readScriptFile(const std::string& path, std::string* error = nullptr);
bool writeScriptFile(const std::string& path, const Script& script, const std::string& comment,
                     std::string* error = nullptr);

}  // namespace explorer
