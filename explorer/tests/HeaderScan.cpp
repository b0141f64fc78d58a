#include "explorer/tests/HeaderScan.h"

#include <algorithm>
#include <deque>
#include <fstream>
#include <regex>
#include <sstream>

namespace explorer::coverage {

namespace fs = std::filesystem;

namespace {

std::string trim(const std::string& s) {
    const auto begin = s.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    const auto end = s.find_last_not_of(" \t\r\n");
    return s.substr(begin, end - begin + 1);
}

// The text with comments, literals' contents and preprocessor lines blanked out (newlines kept).
std::string stripped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool lineStart = true;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (lineStart && c == '#') {
            // A directive, with its continuation lines.
            while (i < text.size() && !(text[i] == '\n' && text[i - 1] != '\\'))
                ++i;
            out += '\n';
            continue;
        }
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n')
                ++i;
            out += '\n';
            lineStart = true;
            continue;
        }
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            i += 2;
            while (i + 1 < text.size() && !(text[i] == '*' && text[i + 1] == '/'))
                ++i;
            ++i;
            out += ' ';
            continue;
        }
        if (c == '"' || c == '\'') {
            out += c;
            for (++i; i < text.size() && text[i] != c; ++i)
                if (text[i] == '\\')
                    ++i;
            out += c;
            continue;
        }
        out += c;
        if (c == '\n')
            lineStart = true;
        else if (c != ' ' && c != '\t')
            lineStart = false;
    }
    return out;
}

// Removes [[...]] attributes and a leading template<...> header.
std::string withoutAttributes(std::string s) {
    for (size_t at; (at = s.find("[[")) != std::string::npos;) {
        const auto end = s.find("]]", at);
        if (end == std::string::npos)
            break;
        s.erase(at, end + 2 - at);
    }
    s = trim(s);
    if (s.rfind("template", 0) == 0) {
        const auto open = s.find('<');
        if (open != std::string::npos) {
            int depth = 0;
            for (size_t i = open; i < s.size(); ++i) {
                if (s[i] == '<')
                    ++depth;
                else if (s[i] == '>' && --depth == 0) {
                    s = trim(s.substr(i + 1));
                    break;
                }
            }
        }
    }
    return s;
}

// The position of the first '(' outside angle brackets; npos when none.
size_t firstParen(const std::string& s) {
    int angle = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '<')
            ++angle;
        else if (s[i] == '>' && angle > 0)
            --angle;
        else if (s[i] == '(' && angle == 0)
            return i;
    }
    return std::string::npos;
}

// Whether `s` has a '=' outside parentheses and angle brackets (an initializer).
bool hasInitializer(const std::string& s) {
    int depth = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '(' || s[i] == '<')
            ++depth;
        else if ((s[i] == ')' || s[i] == '>') && depth > 0)
            --depth;
        else if (s[i] == '=' && depth == 0 && (i + 1 >= s.size() || s[i + 1] != '=') &&
                 (i == 0 || (s[i - 1] != '=' && s[i - 1] != '!' && s[i - 1] != '<' &&
                             s[i - 1] != '>')))
            return true;
    }
    return false;
}

std::vector<std::string> identifiers(const std::string& s) {
    static const std::regex word("[A-Za-z_]\\w*");
    std::vector<std::string> all;
    for (std::sregex_iterator it(s.begin(), s.end(), word), end; it != end; ++it)
        all.push_back(it->str());
    return all;
}

struct Scope {
    enum Kind { Namespace, Class, Other } kind = Namespace;
    std::string name;
    bool isPublic = false;
    int publicMethods = 0, virtualMethods = 0;
};

void memberDeclaration(const std::string& raw, Scope& scope, ClassInfo& cls) {
    const std::string text = trim(raw);
    if (text.empty() || !scope.isPublic)
        return;
    static const std::regex skipped("^(using|typedef|friend|static_assert|enum|class|struct)\\b");
    if (std::regex_search(text, skipped))
        return;
    std::string s = withoutAttributes(text);
    const auto open = firstParen(s);
    if (open == std::string::npos) {
        // A field: its type is what comes before its name (and any initializer).
        std::string declaration = s.substr(0, s.find('='));
        const auto words = identifiers(declaration);
        if (words.size() > 1)
            cls.fieldTypes.push_back(declaration);
        return;
    }
    // The name: the identifier right before the parenthesis.
    size_t end = open;
    while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\t' || s[end - 1] == '\n'))
        --end;
    size_t begin = end;
    while (begin > 0 && (std::isalnum(static_cast<unsigned char>(s[begin - 1])) || s[begin - 1] == '_'))
        --begin;
    const std::string name = s.substr(begin, end - begin);
    if (name == cls.name && !(begin > 0 && s[begin - 1] == '~')) {
        const auto close = s.rfind(')');
        if (close != std::string::npos && close > open)
            cls.makerParams.push_back(s.substr(open + 1, close - open - 1));
        return;
    }
    if (name.empty() || (begin > 0 && s[begin - 1] == '~') ||
        s.find("operator") != std::string::npos || name == "decltype" || name == "alignas")
        return;
    // The parameters, to the matching parenthesis.
    int depth = 0;
    size_t close = std::string::npos;
    for (size_t i = open; i < s.size(); ++i) {
        if (s[i] == '(')
            ++depth;
        else if (s[i] == ')' && --depth == 0) {
            close = i;
            break;
        }
    }
    if (close == std::string::npos)
        return;
    Method m;
    m.name = name;
    m.params = s.substr(open + 1, close - open - 1);
    m.tail = trim(s.substr(close + 1));
    std::string returns = " " + s.substr(0, begin) + " ";
    static const std::regex specifiers("\\s(virtual|static|inline|explicit|constexpr|friend)\\s");
    m.isStatic = returns.find(" static ") != std::string::npos;
    const bool isVirtual = returns.find(" virtual ") != std::string::npos ||
                           m.tail.find("override") != std::string::npos;
    std::string previous;
    while (previous != returns) {
        previous = returns;
        returns = std::regex_replace(returns, specifiers, " ");
    }
    m.returns = trim(returns);
    if (m.returns.empty())
        return;  // a constructor of another spelling, or a macro call
    if (m.isStatic) {
        const auto words = identifiers(m.returns);
        if (std::find(words.begin(), words.end(), cls.name) != words.end()) {
            cls.makerParams.push_back(m.params);
            if (trim(m.params).empty())
                cls.sharedInstance = true;
        }
    }
    ++scope.publicMethods;
    if (isVirtual)
        ++scope.virtualMethods;
    cls.methods.push_back(std::move(m));
}

}  // namespace

void parseHeaderText(const std::string& original, const std::string& file,
                     const std::string& folder, Headers& into) {
    const std::string text = stripped(original);
    static const std::regex alias("using\\s+(\\w+)\\s*=\\s*std::function\\b");
    static const std::regex typedefAlias("typedef\\s+std::function\\s*<.*>\\s*(\\w+)\\s*$");
    for (std::sregex_iterator it(text.begin(), text.end(), alias), end; it != end; ++it)
        into.completionAliases.insert((*it)[1]);
    static const std::regex classHead(
        "^(?:template\\s*<[^{]*>\\s*)?(class|struct)\\s+(\\w+)(?:\\s+(\\w+))?(?:\\s+final)?\\s*"
        "(?::([^{]*))?$");
    std::vector<Scope> scopes{Scope{}};
    std::vector<ClassInfo*> classes{nullptr};
    std::string stmt;
    int parens = 0;
    auto close = [&](Scope& scope, ClassInfo* cls) {
        if (scope.kind == Scope::Class && cls)
            cls->callbackInterface =
                scope.publicMethods > 0 && scope.virtualMethods == scope.publicMethods;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        Scope& top = scopes.back();
        if (top.kind == Scope::Other) {
            if (c == '{') {
                scopes.push_back({Scope::Other});
                classes.push_back(nullptr);
            } else if (c == '}') {
                scopes.pop_back();
                classes.pop_back();
                stmt.clear();
            }
            continue;
        }
        if (c == '(')
            ++parens;
        else if (c == ')' && parens > 0)
            --parens;
        if (parens > 0 && c != '(') {
            stmt += c;
            continue;
        }
        if (c == '{') {
            const std::string head = trim(withoutAttributes(stmt));
            std::smatch m;
            if (!hasInitializer(head) && std::regex_match(head, m, classHead)) {
                // class MACRO Name: the second word is the name.
                std::string name = m[3].matched && m[3] != "final" ? m[3].str() : m[2].str();
                Scope scope{Scope::Class, name, m[1] == "struct"};
                std::string enclosing;
                for (auto it = scopes.rbegin(); it != scopes.rend(); ++it)
                    if (it->kind == Scope::Class) {
                        enclosing = it->name;
                        break;
                    }
                auto& info = into.classes[name];
                info = ClassInfo{};
                info.enclosing = enclosing;
                info.name = name;
                info.file = file;
                info.folder = folder;
                if (m[4].matched) {
                    std::string bases = m[4];
                    // Template arguments go: the base is the name before them.
                    std::string flat;
                    int angle = 0;
                    for (char b : bases) {
                        if (b == '<')
                            ++angle;
                        else if (b == '>')
                            --angle;
                        else if (angle == 0)
                            flat += b;
                    }
                    std::stringstream parts(flat);
                    for (std::string part; std::getline(parts, part, ',');) {
                        const auto words = identifiers(part);
                        if (!words.empty())
                            info.bases.push_back(words.back());
                    }
                }
                scopes.push_back(scope);
                classes.push_back(&info);
            } else if (head.rfind("namespace", 0) == 0 || head.rfind("extern", 0) == 0) {
                scopes.push_back({Scope::Namespace});
                classes.push_back(nullptr);
            } else {
                // An inline method's body, an enum, an initializer.
                if (top.kind == Scope::Class && !hasInitializer(head) &&
                    firstParen(head) != std::string::npos)
                    memberDeclaration(head, top, *classes.back());
                scopes.push_back({Scope::Other});
                classes.push_back(nullptr);
            }
            stmt.clear();
            continue;
        }
        if (c == '}') {
            if (scopes.size() > 1) {
                close(scopes.back(), classes.back());
                scopes.pop_back();
                classes.pop_back();
            }
            stmt.clear();
            continue;
        }
        if (c == ';') {
            if (top.kind == Scope::Class && classes.back())
                memberDeclaration(stmt, top, *classes.back());
            stmt.clear();
            continue;
        }
        if (c == ':' && top.kind == Scope::Class && (i + 1 >= text.size() || text[i + 1] != ':') &&
            (i == 0 || text[i - 1] != ':')) {
            const std::string label = trim(stmt);
            if (label == "public" || label == "private" || label == "protected") {
                top.isPublic = label == "public";
                stmt.clear();
                continue;
            }
        }
        stmt += c;
    }
    std::smatch m;
    std::stringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (std::regex_search(line, m, typedefAlias))
            into.completionAliases.insert(m[1]);
}

Headers parseHeaders(const fs::path& root, const std::vector<std::string>& folders) {
    Headers headers;
    for (const auto& folder : folders) {
        for (auto it = fs::recursive_directory_iterator(root / folder);
             it != fs::recursive_directory_iterator(); ++it) {
            const auto name = it->path().filename().string();
            if (it->is_directory() && (name == "tests" || name == "bench" || name == "fuzz")) {
                it.disable_recursion_pending();
                continue;
            }
            if (it->path().extension() != ".h")
                continue;
            std::ifstream in(it->path());
            std::stringstream text;
            text << in.rdbuf();
            parseHeaderText(text.str(), it->path().string(),
                            fs::relative(it->path().parent_path(), root).string(), headers);
        }
    }
    return headers;
}

namespace {

bool takesCompletion(const Headers& headers, const std::string& params) {
    if (params.find("std::function") != std::string::npos)
        return true;
    for (const auto& word : identifiers(params))
        if (headers.completionAliases.count(word))
            return true;
    return false;
}

// The parts of a parameter list that are completions (what the library passes back in them).
std::vector<std::string> completionParams(const Headers& headers, const std::string& params) {
    std::vector<std::string> found;
    std::string part;
    int depth = 0;
    auto flush = [&] {
        if (takesCompletion(headers, part))
            found.push_back(part);
        part.clear();
    };
    for (char c : params) {
        if (c == '<' || c == '(')
            ++depth;
        else if ((c == '>' || c == ')') && depth > 0)
            --depth;
        if (c == ',' && depth == 0) {
            flush();
            continue;
        }
        part += c;
    }
    flush();
    return found;
}

}  // namespace

std::map<std::string, std::string> reachableClasses(const Headers& headers,
                                                    const std::vector<std::string>& start) {
    std::map<std::string, std::string> reached;
    std::deque<std::string> queue;
    // An interface (every public method virtual) is a delegate however it is met, but as a
    // part the application fills in or where it starts (`asPart`).
    auto reach = [&](const std::string& name, const std::string& role, bool asPart = false) {
        auto it = headers.classes.find(name);
        if (it == headers.classes.end())
            return;
        const std::string as = it->second.callbackInterface && !asPart ? "delegate" : role;
        auto [at, added] = reached.emplace(name, as);
        if (!added && !(at->second == "delegate" && as == "held"))
            return;
        at->second = as;
        queue.push_back(name);
    };
    for (const auto& name : start)
        reach(name, "held", true);
    for (const auto& [name, info] : headers.classes)
        if (info.sharedInstance)
            reach(name, "held");
    while (!queue.empty()) {
        const std::string name = queue.front();
        queue.pop_front();
        const auto& cls = headers.classes.at(name);
        const std::string role = reached[name];
        // Its bases: an interface it implements for the library stays a delegate.
        for (const auto& base : cls.bases)
            reach(base, role);
        if (role == "delegate") {
            // The library's own implementations of a delegate, which the application may set.
            for (const auto& [other, info] : headers.classes)
                for (const auto& base : info.bases)
                    if (base == name && !info.callbackInterface)
                        reach(other, "held");
        }
        if (role == "held") {
            for (const auto& [other, info] : headers.classes) {
                // The subclasses an application casts what it gets to.
                for (const auto& base : info.bases)
                    if (base == name)
                        reach(other, "held");
                // What it makes around what it holds.
                for (const auto& params : info.makerParams) {
                    const auto words = identifiers(params);
                    if (std::find(words.begin(), words.end(), name) != words.end())
                        reach(other, "held");
                }
                // The parts it fills for it.
                if (info.enclosing == name)
                    for (const auto& field : info.fieldTypes)
                        for (const auto& word : identifiers(field))
                            reach(word, "held", true);
            }
        }
        for (const auto& m : cls.methods) {
            if (role == "delegate") {
                // What the library passes the application in its calls.
                for (const auto& word : identifiers(m.params))
                    reach(word, "held");
                continue;
            }
            for (const auto& word : identifiers(m.returns))
                reach(word, "held");
            for (const auto& completion : completionParams(headers, m.params))
                for (const auto& word : identifiers(completion))
                    reach(word, "held");
            // A delegate the application sets.
            for (const auto& word : identifiers(m.params)) {
                auto it = headers.classes.find(word);
                if (it != headers.classes.end() && it->second.callbackInterface)
                    reach(word, "delegate");
            }
        }
    }
    return reached;
}

std::vector<Operation> requestOperations(const Headers& headers,
                                         const std::map<std::string, std::string>& reached) {
    static const std::regex getterName(
        "^(is|has|should|can|was|did|allow|contains|supports|implements|check|matches|equals)"
        "[A-Z].*");
    static const std::regex yesNo("^(const\\s+)?bool$");
    static const std::regex valueOrNone("^(const\\s+)?std::optional\\s*<.*>\\s*&?$");
    std::vector<Operation> found;
    for (const auto& [name, role] : reached) {
        if (role != "held")
            continue;
        const auto& cls = headers.classes.at(name);
        for (const auto& m : cls.methods) {
            // An implementation of a base's operation: the base's declaration is the one.
            if (m.tail.find("override") != std::string::npos ||
                m.tail.find("final") != std::string::npos)
                continue;
            const bool completion = takesCompletion(headers, m.params);
            std::string form;
            if (completion)
                form = "completion";
            else if (std::regex_match(m.returns, yesNo))
                form = "YES/NO";
            else if (std::regex_match(m.returns, valueOrNone))
                form = "value or none";
            else
                continue;
            // A getter of state: no completion, and const or a test by its name.
            const bool isConst = std::regex_search(m.tail, std::regex("^const\\b"));
            if (!completion && (isConst || std::regex_match(m.name, getterName)))
                continue;
            found.push_back({name + "::" + m.name, cls.folder, cls.file, form});
        }
    }
    return found;
}

std::set<std::string> declaredMethods(const Headers& headers) {
    std::set<std::string> all;
    for (const auto& [name, cls] : headers.classes)
        for (const auto& m : cls.methods)
            all.insert(name + "::" + m.name);
    return all;
}

}  // namespace explorer::coverage
