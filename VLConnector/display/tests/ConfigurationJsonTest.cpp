#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <utility>

#include "TestSupport.h"
#include "VLConnector/core/VLAPIDebugLog.h"
#include "VLConnector/display/VLDisplayConfiguration.h"
#include "VLConnector/display/VLDisplayElementString.h"
#include "VLConnector/display/VLDisplayJson.h"

namespace {

// Collects the library's log lines while it lives.
class LogCapture : public VLDebugLoggerDelegate {
  public:
    LogCapture() { VLDebugLogger::setDelegate(this); }
    ~LogCapture() override { VLDebugLogger::setDelegate(nullptr); }
    void logVLConnectorAsync(bool, int32_t, int32_t, int32_t, const char*, const char*, int32_t,
                             const std::any&, const std::string& message) override {
        lines.push_back(message);
    }
    std::vector<std::string> lines;
};

class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vldisplayXXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string file(const std::string& name) const { return (path / name).string(); }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(file(name)) << text;
    }
    std::filesystem::path path;
};

const char* const kRide = R"({
  "version": 3,
  "id": "ride",
  "type": "Device",
  "comment": "for the road",
  "passwordHash": "abc123",
  "pages": [
    {"key": "main", "soundKey": "go", "elements": [
      {"type": "string", "key": "speed", "frame": [0, 0, 64, 20], "font": "System24", "value": "0"},
      {"type": "group", "key": "left", "groupId": "g1", "elements": [
        {"type": "string", "key": "speed", "value": "1"},
        {"type": "rect", "key": "box", "color": "White", "fillColor": "Black"}]},
      {"type": "bitmap", "key": "logo", "value": "AQID", "transparentColor": 3},
      {"type": "meter", "key": "m1", "userDictionary": {"z": 1, "a": [1, 2]}}]},
    {"key": "other", "hidden": true, "comment": "spare"}],
  "strings": [{"key": "title", "value": "Ride", "own": true}],
  "sounds": [{"key": "go", "value": "C4 200, P 100"}],
  "buttons": [{"key": "buttonNorthEastTouched", "action": "systemActionPageRight"},
              {"key": "buttonScreenTouched", "action": "systemActionYes", "sound": "beep"}]
})";

}  // namespace

TEST(DisplayConfigurationJson, TopLevelErrors) {
    struct Case {
        const char* json;
        int64_t code;
        const char* text;
    };
    const Case cases[] = {
        {R"({"id": "ride", "foo": 1})", -1, "Unknown key ('foo') in display configuration"},
        {R"({"pages": {}})", -2, "Invalid Object Kind. 'pages' must be an Array"},
        {R"({"sounds": "x"})", -2, "Invalid Object Kind. 'sounds' must be an Array"},
        {R"({"strings": 4})", -2, "Invalid Object Kind. 'strings' must be an Array"},
        {R"({"buttons": 5})", -2, "Invalid Object Kind. 'buttons' must be an Dictionary"},
        {R"({"id": 5})", -2, "Invalid Object Kind. 'id' must be an String"},
        {R"({"configurationID": [1]})", -2,
         "Invalid Object Kind. 'configurationID' must be an String"},
        {R"({"type": 1})", -2, "Invalid Object Kind. 'type' must be an String"},
        {R"({"errors": []})", -1, "Unknown key ('errors') in display configuration"},
    };
    for (const auto& c : cases) {
        auto configuration = VLDisplayConfiguration::instanceFromDictionary(json(c.json));
        ASSERT_EQ(configuration->errors().size(), 1u) << c.json;
        const auto& error = configuration->errors()[0];
        EXPECT_EQ(error.domain, "com.kestivo.displayConfiguration");
        EXPECT_EQ(error.code, c.code) << c.json;
        EXPECT_EQ(error.text, c.text);
        EXPECT_EQ(error.userInfo["NSLocalizedDescription"], c.text);
    }
    auto unknown =
        VLDisplayConfiguration::instanceFromDictionary(json(R"({"id": "ride", "foo": 1})"));
    EXPECT_EQ(unknown->configurationID(), "ride");
    EXPECT_EQ(unknown->errors()[0].userInfo["key"], "foo");
    EXPECT_EQ(unknown->errors()[0].userInfo["value"], 1);

    auto clean = VLDisplayConfiguration::instanceFromDictionary(
        json(R"({"version": 3, "id": "ride", "pages": []})"));
    EXPECT_TRUE(clean->errors().empty());
    EXPECT_TRUE(clean->pages().empty());
    EXPECT_EQ(clean->configurationID(), "ride");
}

TEST(DisplayConfigurationJson, TypeNames) {
    const std::pair<const char*, int32_t> cases[] = {
        {"FACTORY", 1}, {"Bike", 0}, {"device", 2}, {"application", 0}};
    for (const auto& [name, type] : cases) {
        VLJson dictionary{{"type", name}};
        EXPECT_EQ(VLDisplayConfiguration::instanceFromDictionary(dictionary)->type(), type) << name;
    }
}

TEST(DisplayConfigurationJson, NamesNoVocabularyHoldsAreRecorded) {
    // Each reads as its vocabulary's first entry, or as nothing, as the display is sent it.
    struct Case {
        const char* json;
        const char* error;  // empty: none
    };
    const Case cases[] = {
        {R"({"type": "Bike"})", "Invalid value (Bike) for key ('type') in display configuration"},
        {R"({"type": "APP"})", ""},
        {R"({"buttons": {"buttonNorthTouched": "systemActionYes"}})",
         "Invalid value (buttonNorthTouched) for key ('buttons') in display configuration"},
        {R"({"buttons": {"buttonFrontTouched": "systemActionMaybe"}})",
         "Invalid value (systemActionMaybe) for key ('buttons.buttonFrontTouched') in display "
         "configuration"},
        {R"({"buttons": [{"key": "buttonFrontTouched", "action": "hardwarepageleft"}]})", ""},
        {R"({"sounds": [{"key": "go", "value": "C4 200, H4 100, 880 50, P 100, "}]})",
         "Invalid value (H4) for key ('sounds.go') in display configuration"},
        {R"({"sounds": [{"key": "old", "value": "Q9 200 beep 100"}]})",
         "Invalid value (Q9) for key ('sounds.old') in display configuration"},
        {R"({"sounds": [{"key": "ok", "value": "a4 200 /s 100"}]})", ""},
    };
    for (const auto& c : cases) {
        auto configuration = VLDisplayConfiguration::instanceFromDictionary(json(c.json));
        if (*c.error == 0) {
            EXPECT_TRUE(configuration->errors().empty()) << c.json;
            continue;
        }
        ASSERT_EQ(configuration->errors().size(), 1u) << c.json;
        EXPECT_EQ(configuration->errors()[0].code, -4) << c.json;
        EXPECT_EQ(configuration->errors()[0].text, c.error);
    }
    EXPECT_EQ(VLDisplayConfiguration::instanceFromDictionary(json(R"({"type": "Bike"})"))->type(),
              0);
}

TEST(DisplayConfigurationJson, ButtonsByObjectAndByArray) {
    auto byObject = VLDisplayConfiguration::instanceFromDictionary(
        json(R"({"buttons": {"buttonNorthEastTouched": "systemActionPageRight"}})"));
    ASSERT_EQ(byObject->buttons().size(), 1u);
    EXPECT_FALSE(byObject->hasHardwareNextPageButton());
    EXPECT_EQ(byObject->buttonFunctionForButtonGesture(0), 2);
    EXPECT_TRUE(byObject->hasHardwareNextPageButton());
    EXPECT_EQ(byObject->buttonFunctionForButtonGesture(1), 0);
    EXPECT_EQ(byObject->buttonFunctionForButtonGesture(9), 0);

    auto byArray = VLDisplayConfiguration::instanceFromDictionary(json(R"({"buttons": [
        {"key": "buttonScreenTouched", "action": "systemActionYes", "sound": "beep"}, 7,
        {"key": "buttonFrontTouched", "action": "systemActionNone"},
        {"key": "buttonFrontTouched", "action": "systemActionNO"}]})"));
    ASSERT_EQ(byArray->buttons().size(), 2u);
    EXPECT_EQ(byArray->buttons()[0]->dictionaryRepresentation().dump(),
              R"({"key":"buttonScreenTouched","action":"systemActionYes"})");
    EXPECT_EQ(byArray->functionForButtonGestureNamed("buttonFrontTouched"), "systemActionNO");
    EXPECT_EQ(byArray->buttonFunctionForButtonGesture(5), 4);

    // Actions through the legacy vocabulary.
    const std::pair<const char*, int64_t> actions[] = {{"HardwarePageLeft", 1},
                                                       {"hardwarepageleft", 1},
                                                       {"PageLeft", 0},
                                                       {"SYSTEMACTIONPAGELEFT", 1},
                                                       {"HardwareYes", 3}};
    for (const auto& [action, function] : actions) {
        VLDisplayConfiguration configuration;
        configuration.setFunction(std::string(action), std::string("buttonSouthWestTouched"));
        EXPECT_EQ(configuration.buttonFunctionForButtonGesture(3), function) << action;
        EXPECT_EQ(configuration.hasHardwarePreviousPageButton(), function == 1) << action;
    }
}

TEST(DisplayConfigurationJson, ListsAppendAndPagesReplace) {
    auto configuration = VLDisplayConfiguration::instanceFromDictionary(json(R"({
        "pages": [{"key": "a"}], "strings": [{"key": "s1"}, 3], "pages": [{"key": "b"}, {"key": "c"}],
        "sounds": [{"key": "x"}], "strings": [{"key": "s2"}]})"));
    // A duplicate JSON key keeps its last value, so only the last "pages" and "strings" count.
    ASSERT_EQ(configuration->pages().size(), 2u);
    EXPECT_EQ(configuration->pages()[0]->key(), "b");
    EXPECT_EQ(configuration->strings().size(), 1u);
    configuration->setValueForKey(json(R"([{"key": "s3"}, "no"])"), "strings");
    EXPECT_EQ(configuration->strings().size(), 2u);
    configuration->setValueForKey(json(R"([{"key": "z"}])"), "pages");
    ASSERT_EQ(configuration->pages().size(), 1u);
    EXPECT_EQ(configuration->pages()[0]->key(), "z");
}

TEST(DisplayConfigurationJson, Lookups) {
    auto configuration = VLDisplayConfiguration::instanceFromDictionary(json(kRide));
    configuration->addPage(VLDisplayPage::instanceFromDictionary(
        json(R"({"key": "main", "elements": [{"type": "string", "key": "speed"}]})")));
    EXPECT_EQ(configuration->pageForKey("main"), configuration->pages()[0]);
    EXPECT_EQ(configuration->pageForKey("none"), nullptr);
    EXPECT_EQ(configuration->globalStringForKey("title")->value(), "Ride");
    EXPECT_EQ(configuration->allElements().size(), 6u);
    auto speeds = configuration->elementsForKey("speed");
    ASSERT_EQ(speeds.size(), 2u);
    EXPECT_EQ(speeds[0]->page(), configuration->pages()[0]);
    EXPECT_EQ(speeds[1]->page(), configuration->pages()[2]);
    auto inGroup = configuration->elementsForKey("left.speed");
    ASSERT_EQ(inGroup.size(), 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<VLDisplayElementString>(inGroup[0])->value(), "1");
    EXPECT_TRUE(configuration->elementsForKey("cadence").empty());

    configuration->removePageAtIndex(2);
    configuration->insertPage(std::make_shared<VLDisplayPage>(), 0);
    EXPECT_EQ(configuration->pages().size(), 3u);
    configuration->removePage(configuration->pages()[0]);
    EXPECT_EQ(configuration->pages()[0]->key(), "main");

    auto swapped = VLDisplayConfiguration::dictionaryValueAndKeysSwappedFromDictionary(
        json(R"({"a": "x", "b": "y", "c": "x"})"));
    EXPECT_EQ(swapped, (std::map<std::string, std::string>{{"x", "c"}, {"y", "b"}}));
}

TEST(DisplayConfigurationJson, SaveReloadSaveKeepsEverything) {
    TempDir dir;
    dir.write("ride.json", kRide);
    auto loaded = VLDisplayConfiguration::instanceWithContentsOfFile(dir.file("ride.json"));
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->errors().empty());
    EXPECT_EQ(loaded->type(), 2);

    VLError error;
    size_t written = loaded->writeToFile(dir.file("saved.json"), &error);
    ASSERT_GT(written, 0u) << error.text;
    EXPECT_EQ(std::filesystem::file_size(dir.file("saved.json")), written);
    auto reloaded = VLDisplayConfiguration::instanceWithContentsOfFile(dir.file("saved.json"));
    ASSERT_TRUE(reloaded);
    EXPECT_TRUE(reloaded->errors().empty());
    EXPECT_EQ(reloaded->dictionaryRepresentation(), loaded->dictionaryRepresentation());
    EXPECT_EQ(reloaded->type(), 2);
    EXPECT_EQ(reloaded->comment(), "for the road");
    EXPECT_EQ(reloaded->passwordHash(), "abc123");
    ASSERT_TRUE(reloaded->writeToFile(dir.file("again.json"), &error));
    std::ifstream first(dir.file("saved.json")), second(dir.file("again.json"));
    std::string a((std::istreambuf_iterator<char>(first)), {});
    std::string b((std::istreambuf_iterator<char>(second)), {});
    EXPECT_EQ(a, b);

    // Keys keep the order they were read in; unknown keys of global strings survive.
    auto saved = json(a.c_str());
    std::vector<std::string> topKeys;
    for (const auto& [key, value] : saved.items())
        topKeys.push_back(key);
    EXPECT_EQ(topKeys, (std::vector<std::string>{"version", "id", "type", "comment", "passwordHash",
                                                 "pages", "strings", "sounds", "buttons"}));
    EXPECT_EQ(saved["strings"][0]["own"], true);
    EXPECT_EQ(saved["pages"][0]["elements"][3]["userDictionary"].dump(), R"({"z":1,"a":[1,2]})");
    EXPECT_FALSE(saved["buttons"][1].contains("sound"));

    // An independent parser reads the file.
    std::string command =
        "python3 -c 'import json,sys; json.load(open(sys.argv[1]))' " + dir.file("saved.json");
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(DisplayConfigurationJson, CopyReadsBackTheWrittenForm) {
    auto original = VLDisplayConfiguration::instanceFromDictionary(json(kRide));
    original->binaryRepresentationForVersion(3);
    auto copy = original->copy();
    EXPECT_EQ(copy->dictionaryRepresentation(), original->dictionaryRepresentation());
    EXPECT_FALSE(copy->assignedBinaryKeys());
    EXPECT_EQ(copy->pages()[0]->binaryKey(), 255);
    EXPECT_NE(copy->pages()[0], original->pages()[0]);
}

TEST(DisplayConfigurationJson, UnreadableFilesGiveNoneAndOneLogLine) {
    TempDir dir;
    const std::string deep = R"({"pages": [{"elements": [{"key": "x", "userDictionary": {"a": )" +
                             std::string(100000, '[') + std::string(100000, ']') + "}}]}]}";
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::optional<std::string> contents;  // none: no file
        const char* line;                     // the start of the expected log line
    };
    const Case cases[] = {
        {"array.json", "[1, 2]",
         "Attempting to pass a JSON array to an object. Try enumerating the array instead."},
        {"number.json", "42",
         "Attempting to pass a JSON array to an object. Try enumerating the array instead."},
        {"empty.json", "{}", "ERROR: invalid JSON file, no items in file"},
        {"broken.json", "{\"id\": ", "[json.exception.parse_error"},
        {"missing.json", std::nullopt, "error = "},
        {"deep.json", deep, "ERROR: invalid JSON file, nested deeper than 512 levels"},
        // A NUL byte is never part of a JSON text: not after the object, not anywhere.
        {"nul-after.json", "{\"id\": \"ride\"}\0\x01garbage"s,
         "ERROR: invalid JSON file, a NUL byte at line 1, column 15"},
        {"nul-only-after.json", "{\"id\": \"ride\"}\n\0"s,
         "ERROR: invalid JSON file, a NUL byte at line 2, column 1"},
        {"nul-inside.json", "{\"id\": \"ri\0de\"}"s,
         "ERROR: invalid JSON file, a NUL byte at line 1, column 11"},
    };
    for (const auto& c : cases) {
        if (c.contents)
            dir.write(c.name, *c.contents);
        LogCapture log;
        EXPECT_EQ(VLDisplayConfiguration::instanceWithContentsOfFile(dir.file(c.name)), nullptr);
        ASSERT_EQ(log.lines.size(), 1u) << c.name;
        EXPECT_TRUE(log.lines[0].starts_with(c.line)) << log.lines[0];
    }
    // Brackets inside strings are text, not nesting.
    dir.write("brackets.json", R"({"id": ")" + std::string(600, '[') + R"(\"{"})");
    auto brackets = VLDisplayConfiguration::instanceWithContentsOfFile(dir.file("brackets.json"));
    ASSERT_TRUE(brackets);
    EXPECT_EQ(brackets->configurationID(), std::string(600, '[') + "\"{");
}

TEST(DisplayConfigurationJson, FailedSaveKeepsTheOldFile) {
    TempDir dir;
    dir.write("ride.json", kRide);
    auto configuration = VLDisplayConfiguration::instanceFromDictionary(json(kRide));
    VLError error;
    // A directory in the way: the rename fails and nothing is left behind.
    std::filesystem::create_directory(dir.file("blocked.json"));
    std::filesystem::create_directory(dir.file("blocked.json/inner"));
    EXPECT_EQ(configuration->writeToFile(dir.file("blocked.json"), &error), 0u);
    EXPECT_FALSE(error.text.empty());
    // A folder that does not exist: the old file elsewhere is untouched.
    EXPECT_EQ(configuration->writeToFile(dir.file("nowhere/ride.json"), &error), 0u);
    EXPECT_EQ(error.domain, "NSPOSIXErrorDomain");
    size_t entries = std::distance(std::filesystem::directory_iterator(dir.path), {});
    EXPECT_EQ(entries, 2u);  // ride.json and blocked.json, no temporary files
    EXPECT_TRUE(VLDisplayConfiguration::instanceWithContentsOfFile(dir.file("ride.json")));
}

TEST(DisplayConfigurationJson, SystemElementKeys) {
    EXPECT_EQ(VLDisplayConfiguration::binaryKeyForSystemElementKey("systemStringIOSDeviceName"),
              241);
    EXPECT_EQ(VLDisplayConfiguration::binaryKeyForSystemElementKey("systemStringApplicationName"),
              242);
    EXPECT_EQ(VLDisplayConfiguration::binaryKeyForSystemElementKey("other"), 0);
}

TEST(DisplayJson, IntegerValueOfTextScansLikeThePlatform) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    const std::pair<const char*, int64_t> cases[] = {
        {"", 0},
        {"abc", 0},
        {"  \t42", 42},
        {"+7", 7},
        {"-15ms", -15},
        {"+-5", 0},
        {"- 5", 0},
        {"9223372036854775807", kMax},
        {"9223372036854775808", kMax},
        {"-9223372036854775808", kMin},
        {"-9223372036854775809", kMin},
        {"123456789012345678901234567890", kMax},
        {"-123456789012345678901234567890", kMin},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(vldisplay::integerValueOfText(text), value) << '"' << text << '"';
}
