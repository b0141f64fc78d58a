#include "explorer/Script.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace explorer {

namespace {

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

bool parseNumber(const std::string& text, uint64_t& value) {
    if (text.empty())
        return false;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

bool validName(const std::string& name) {
    if (name.empty())
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-'))
            return false;
    return true;
}

}  // namespace

std::string printScript(const Script& script, const std::string& comment) {
    std::ostringstream out;
    out << "seed " << script.seed << '\n';
    std::istringstream lines(comment);
    for (std::string line; std::getline(lines, line);)
        out << "# " << line << '\n';
    for (const auto& step : script.steps)
        out << step.name << ' ' << step.arg << '\n';
    return out.str();
}

std::optional<Script> parseScript(const std::string& text, std::string* error) {
    auto fail = [&](size_t line, const std::string& why) -> std::optional<Script> {
        if (error)
            *error = "line " + std::to_string(line) + ": " + why;
        return std::nullopt;
    };
    Script script;
    bool seenSeed = false;
    std::istringstream lines(text);
    size_t number = 0;
    for (std::string raw; std::getline(lines, raw);) {
        ++number;
        const auto line = trim(raw);
        if (line.empty() || line[0] == '#')
            continue;
        const auto space = line.find_first_of(" \t");
        if (space == std::string::npos)
            return fail(number, "expected \"name number\", got \"" + line + "\"");
        const auto name = line.substr(0, space);
        const auto value = trim(line.substr(space + 1));
        uint64_t arg = 0;
        if (!parseNumber(value, arg))
            return fail(number, "\"" + value + "\" is not a number from 0 to 2^64-1");
        if (!seenSeed) {
            if (name != "seed")
                return fail(number, "a script starts with \"seed N\"");
            script.seed = arg;
            seenSeed = true;
            continue;
        }
        if (!validName(name))
            return fail(number, "\"" + name + "\" is not a step name");
        script.steps.push_back({name, arg});
    }
    if (!seenSeed)
        return fail(number, "no \"seed N\" line");
    return script;
}

std::optional<Script> readScriptFile(const std::string& path, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        if (error)
            *error = path + ": cannot be read";
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string why;
    auto script = parseScript(text.str(), &why);
    if (!script && error)
        *error = path + ": " + why;
    return script;
}

bool writeScriptFile(const std::string& path, const Script& script, const std::string& comment,
                     std::string* error) {
    std::ofstream out(path, std::ios::trunc);
    out << printScript(script, comment);
    out.close();
    if (!out) {
        if (error)
            *error = path + ": cannot be written";
        return false;
    }
    return true;
}

}  // namespace explorer
