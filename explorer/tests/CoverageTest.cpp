// Every public request operation of the library has a row in the explorer's tables (or an
// exclusion that says why it needs none): a new surface cannot be left out. The operations are
// found in the public headers of the classes an application holds (connections, the
// connector, services, calibrators, managers, links, devices): methods that answer YES/NO
// (bool, not a getter) or take a completion.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "explorer/Stage.h"

namespace {

namespace fs = std::filesystem;

struct Operation {
    std::string name;    // Class::method
    std::string folder;  // from the repository's root
    std::string file;
};

bool applicationHeld(const std::string& cls) {
    static const std::regex held(
        "^VL\\w*(Connection|ConnectionPrivate|Connector|Calibrator\\w*|Service|Manager|Link|"
        "Device|Channel)$");
    return std::regex_match(cls, held) && cls.find("Delegate") == std::string::npos;
}

bool getterName(const std::string& method) {
    static const std::regex getter(
        "^((is|has|should|can|was|did|allow|contains|supports|implements|check|matches|equals)"
        "[A-Z].*|operator.*)");
    return std::regex_match(method, getter);
}

// The request operations declared in one header.
std::vector<Operation> scanHeader(const fs::path& path, const std::string& folder) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    static const std::regex classStart("^(class|struct)\\s+(\\w+)\\b[^;]*$");
    static const std::regex access("^\\s*(public|private|protected):");
    static const std::regex method(
        "^\\s+(?:(?:static|virtual|inline)\\s+)*(bool|void)\\s+(\\w+)\\s*\\(");
    std::vector<Operation> found;
    std::string cls;
    bool isPublic = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto& line = lines[i];
        std::smatch m;
        if (cls.empty()) {
            if (std::regex_match(line, m, classStart)) {
                cls = m[2];
                isPublic = m[1] == "struct";
            }
            continue;
        }
        if (line.rfind("};", 0) == 0) {
            cls.clear();
            continue;
        }
        if (std::regex_search(line, m, access)) {
            isPublic = m[1] == "public";
            continue;
        }
        if (!isPublic || !applicationHeld(cls) || !std::regex_search(line, m, method))
            continue;
        const std::string returns = m[1], name = m[2];
        // The whole declaration, up to its end.
        std::string decl = line;
        size_t j = i;
        while (decl.find(';') == std::string::npos && decl.find('{') == std::string::npos &&
               j + 1 < lines.size())
            decl += " " + lines[++j];
        const auto close = decl.rfind(')');
        const std::string tail = close == std::string::npos ? "" : decl.substr(close);
        const std::string params =
            decl.substr(decl.find('(') + 1, close == std::string::npos ? 0 : close - decl.find('(') - 1);
        if (tail.find("override") != std::string::npos || tail.find("final") != std::string::npos ||
            getterName(name))
            continue;
        const bool takesCompletion =
            std::regex_search(params, std::regex("std::function|Completion|Handler|Callback|Block"));
        if (returns == "bool" || takesCompletion)
            found.push_back({cls + "::" + name, folder, path.string()});
    }
    return found;
}

std::vector<Operation> scanLibrary() {
    const fs::path root = SW_SOURCE_DIR;
    std::vector<Operation> all;
    for (auto it = fs::recursive_directory_iterator(root / "VLConnector");
         it != fs::recursive_directory_iterator(); ++it) {
        const auto name = it->path().filename().string();
        if (it->is_directory() && (name == "tests" || name == "bench" || name == "fuzz")) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->path().extension() != ".h")
            continue;
        const auto folder = fs::relative(it->path().parent_path(), root).string();
        for (auto& op : scanHeader(it->path(), folder))
            all.push_back(std::move(op));
    }
    return all;
}

// The claim that covers a folder: the longest claimed folder it lies in.
const explorer::Claim* claimFor(const explorer::Tables& tables, const std::string& folder) {
    const explorer::Claim* best = nullptr;
    for (const auto& c : tables.claims)
        if ((folder == c.folder || folder.rfind(c.folder + "/", 0) == 0) &&
            (!best || c.folder.size() > best->folder.size()))
            best = &c;
    return best;
}

TEST(Coverage, EveryRequestOperationHasARow) {
    const auto tables = explorer::allTables();
    std::set<std::string> covered;
    for (const auto& row : tables.rows)
        for (const auto& op : row.covers)
            covered.insert(op);
    std::map<std::string, std::string> excluded;
    for (const auto& e : tables.exclusions) {
        EXPECT_FALSE(e.reason.empty()) << e.operation << ": an exclusion says why";
        excluded[e.operation] = e.reason;
    }
    for (const auto& p : tables.pending) {
        EXPECT_FALSE(p.reason.empty()) << p.operation << ": a pending operation says what it is";
        EXPECT_FALSE(covered.count(p.operation))
            << p.operation << ": pending, but a row covers it already";
        excluded[p.operation] = p.reason;
    }
    const auto operations = scanLibrary();
    ASSERT_GT(operations.size(), 100u) << "the scan found too little: is SW_SOURCE_DIR right?";
    std::set<std::string> seen;
    for (const auto& op : operations) {
        seen.insert(op.name);
        const auto* claim = claimFor(tables, op.folder);
        if (!claim) {
            ADD_FAILURE() << op.name << " (" << op.file << "): no area claims " << op.folder;
            continue;
        }
        if (!claim->pending.empty() || covered.count(op.name) || excluded.count(op.name))
            continue;
        ADD_FAILURE() << op.name << " (" << op.file
                      << "): a request operation with no row and no exclusion";
    }
    // A row or exclusion that names what no header declares any more is stale.
    for (const auto& name : covered)
        EXPECT_TRUE(seen.count(name)) << name << ": a row covers an operation that is not there";
    for (const auto& [name, reason] : excluded)
        EXPECT_TRUE(seen.count(name)) << name << ": excluded, but not there";
}

// An exclusion that says a row asks the operation names rows that exist.
TEST(Coverage, ExclusionsNameRowsThatExist) {
    const auto tables = explorer::allTables();
    const std::regex surface(R"(\b[a-z][A-Za-z]*(\.[A-Za-z]+)+\b)");
    for (const auto& e : tables.exclusions) {
        if (e.reason.find("row") == std::string::npos)
            continue;
        for (std::sregex_iterator it(e.reason.begin(), e.reason.end(), surface), end; it != end;
             ++it)
            EXPECT_TRUE(tables.row(it->str()))
                << e.operation << ": its reason names " << it->str() << ", which is no row";
    }
}

}  // namespace
