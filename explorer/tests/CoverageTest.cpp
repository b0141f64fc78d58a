// Every public request operation of the library has a row in the explorer's tables (or an
// exclusion that says why it needs none, or is pending): a new surface cannot be left out. The
// operations are found from the headers as an application meets them (HeaderScan.h): from the
// connector's public header, through what each class it reaches hands out.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "explorer/Stage.h"
#include "explorer/tests/HeaderScan.h"

namespace {

namespace fs = std::filesystem;
using explorer::coverage::Operation;

// Where an application starts: the connector.
const std::vector<std::string> kStart = {"VLHardwareConnector"};

std::vector<Operation> scanLibrary(std::set<std::string>* declared = nullptr) {
    const auto headers = explorer::coverage::parseHeaders(SW_SOURCE_DIR, {"VLConnector"});
    if (declared)
        *declared = explorer::coverage::declaredMethods(headers);
    return explorer::coverage::requestOperations(
        headers, explorer::coverage::reachableClasses(headers, kStart));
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
    std::set<std::string> seen;
    const auto operations = scanLibrary(&seen);
    ASSERT_GT(operations.size(), 100u) << "the scan found too little: is SW_SOURCE_DIR right?";
    for (const auto& op : operations) {
        const auto* claim = claimFor(tables, op.folder);
        if (!claim) {
            ADD_FAILURE() << op.name << " (" << op.file << "): no area claims " << op.folder;
            continue;
        }
        if (!claim->pending.empty() || covered.count(op.name) || excluded.count(op.name))
            continue;
        ADD_FAILURE() << op.name << " (" << op.file << ", " << op.form
                      << "): a request operation with no row, no exclusion and not pending";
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
             ++it) {
            const auto* row = tables.row(it->str());
            EXPECT_TRUE(row) << e.operation << ": its reason names " << it->str()
                             << ", which is no row";
            // Handed on by another operation: each row named asks that one.
            if (row && !e.via.empty()) {
                EXPECT_NE(std::find(row->covers.begin(), row->covers.end(), e.via),
                          row->covers.end())
                    << e.operation << ": handed on by " << e.via << ", but row " << row->surface
                    << " does not ask it";
            }
        }
    }
}

// An exclusion that says its operation is asked through something names the row that asks it,
// so that the check above can hold that row to it.
TEST(Coverage, AnExclusionAskedThroughARowNamesIt) {
    const auto tables = explorer::allTables();
    const std::regex surface(R"(\b[a-z][A-Za-z]*(\.[A-Za-z]+)+\b)");
    for (const auto& e : tables.exclusions) {
        if (e.reason.find("asked through") == std::string::npos)
            continue;
        bool namesRow = false;
        for (std::sregex_iterator it(e.reason.begin(), e.reason.end(), surface), end; it != end;
             ++it)
            namesRow = namesRow || tables.row(it->str());
        EXPECT_TRUE(namesRow) << e.operation << ": asked through what, says no row: " << e.reason;
    }
}

// An operation handed the request by another is held to a row asking that one, and to the
// operation that hands it on being the library's own (declared in its headers).
TEST(Coverage, WhatHandsARequestOnIsAskedByARow) {
    const auto tables = explorer::allTables();
    std::set<std::string> declared;
    scanLibrary(&declared);
    for (const auto& e : tables.exclusions) {
        if (e.via.empty())
            continue;
        EXPECT_TRUE(declared.count(e.via)) << e.operation << ": handed on by " << e.via
                                           << ", which no header declares";
        bool asked = false;
        for (const auto& row : tables.rows)
            asked = asked || std::find(row.covers.begin(), row.covers.end(), e.via) !=
                                 row.covers.end();
        EXPECT_TRUE(asked) << e.operation << ": handed on by " << e.via << ", which no row asks";
        EXPECT_NE(e.reason.find("row "), std::string::npos)
            << e.operation << ": handed on, its reason names the rows that ask it";
    }
}

}  // namespace

namespace {

// The scan on a fixture header planting each form of request operation, in a class the
// connector hands out under a name no rule of spelling could know.
TEST(Coverage, FindsEveryFormOfRequestFromWhatTheConnectorHandsOut) {
    const auto headers = explorer::coverage::parseHeaders(
        SW_SOURCE_DIR, {"explorer/tests/fixtures/coverage"});
    const auto reached = explorer::coverage::reachableClasses(headers, {"FxConnector"});
    EXPECT_EQ(reached.count("FxUnreached"), 0u);
    EXPECT_EQ(reached.count("FxPageDelegate") ? reached.at("FxPageDelegate") : "", "delegate");
    std::map<std::string, std::string> found;
    for (const auto& op : explorer::coverage::requestOperations(headers, reached))
        found[op.name] = op.form;
    const std::map<std::string, std::string> expected = {
        {"FxTuner::tuneTo", "YES/NO"},                // [[nodiscard]] bool
        {"FxTuner::rescan", "YES/NO"},                // [[nodiscard]] virtual ... noexcept
        {"FxTuner::readLevel", "value or none"},      // std::optional
        {"FxTuner::nameOf", "value or none"},         // static std::optional
        {"FxTuner::checkSignal", "completion"},       // check..., with a completion
        {"FxTuner::hasStation", "completion"},        // has..., const, with an alias of one
        {"FxTuner::canListen", "completion"},         // can..., with a const reference to one
        {"FxConnector::listTuners", "completion"},    // the connector's own
        {"FxPage::requestNext", "YES/NO"},            // handed out through a delegate's call
        {"FxSpecialTuner::boost", "YES/NO"},          // a subclass of what is returned
        {"FxRecorder::startRecording", "YES/NO"},     // made around what is held
        {"FxCloud::upload", "completion"},            // a shared instance
        {"FxBridge::enable", "YES/NO"},               // a part the application gives
        {"FxPageCounter::resetCount", "YES/NO"},      // the library's own delegate
    };
    EXPECT_EQ(found, expected);
}

// Classes the connector's objects hand out whatever their names end in.
TEST(Coverage, ReachesTheClassesTheLibraryHandsOut) {
    std::set<std::string> names;
    for (const auto& op : scanLibrary())
        names.insert(op.name);
    for (const char* op :
         {"VLAntBridgeController::enableBridge", "VLGeoCacheSensor::requestPage",
          "VLPFClient::POSTObject", "VLDebugParser::startDebugStreamMode",
          "VLDebugParser::startMode"})
        EXPECT_TRUE(names.count(op)) << op << ": not found from the connector's header";
}

}  // namespace
