#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/plist/PlistValue.h"
#include "platform/plist/UserDefaults.h"
#include "platform/runtime/ManualRuntime.h"
#include "platform/testing/ScratchFolder.h"

using platform::PlistValue;

TEST(PlistValue, RoundTripsXmlAndBinary) {
    PlistValue::Dict dict{{"name", "strap"},
                          {"count", 42},
                          {"ratio", 2.5},
                          {"on", true},
                          {"blob", PlistValue::Data{1, 2, 3}},
                          {"when", PlistValue::Date{86400}},
                          {"list", PlistValue::Array{1, "two"}}};
    PlistValue value(dict);
    std::string xml = value.toXml();
    auto fromXml = PlistValue::parse(std::vector<uint8_t>(xml.begin(), xml.end()));
    ASSERT_TRUE(fromXml);
    EXPECT_EQ(*fromXml, value);
    auto fromBinary = PlistValue::parse(value.toBinary());
    ASSERT_TRUE(fromBinary);
    EXPECT_EQ(*fromBinary, value);
    EXPECT_EQ((*fromBinary)["list"].array()->at(1).asString(), "two");
    EXPECT_TRUE((*fromBinary)["missing"].isNull());
}

TEST(PlistValue, ReadsBinaryKeysAndStringsThatHoldAZeroByte) {
    // {"s": "a\0b"} and {"k\0x": "s"} as binary property lists. libplist keeps such texts as C
    // strings: what follows the zero byte is not there.
    const std::vector<uint8_t> zeroInString = {
        0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xd1, 0x01, 0x02, 0x51, 0x73,
        0x53, 0x61, 0x00, 0x62, 0x08, 0x0b, 0x0d, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x11};
    const std::vector<uint8_t> zeroInKey = {
        0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xd1, 0x01, 0x02, 0x53, 0x6b,
        0x00, 0x78, 0x51, 0x73, 0x08, 0x0b, 0x0f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x11};
    auto string = PlistValue::parse(zeroInString);
    ASSERT_TRUE(string);
    EXPECT_EQ((*string)["s"].asString(), "a");
    auto key = PlistValue::parse(zeroInKey);
    ASSERT_TRUE(key);
    EXPECT_EQ((*key)["k"].asString(), "s");
}

TEST(PlistValue, RejectsWhatIsNotAPropertyList) {
    std::string error;
    for (std::string text : {"", "hello", "<plist><dict><key>a</key>", "bplist00\x01"}) {
        EXPECT_FALSE(PlistValue::parse(std::vector<uint8_t>(text.begin(), text.end()), &error))
            << text;
    }
    EXPECT_FALSE(error.empty());
}

// The folder follows the variable when it is an absolute path; a relative or empty one is
// ignored for the folder in the home.
static void expectFolderFromVariable(const char* variable, std::string (*folder)(),
                                     const platform::testing::ScratchHome& home,
                                     const std::string& inHome) {
    const struct {
        std::string value;
        std::string folder;
    } cases[] = {{home.path().string() + "/xdg", home.path().string() + "/xdg/sensorweave"},
                 {"relative/xdg", inHome},
                 {"", inHome}};
    for (const auto& c : cases) {
        const platform::testing::ScopedVariable scoped(variable, c.value);
        EXPECT_EQ(folder(), c.folder) << variable << "=" << c.value;
    }
}

TEST(UserDefaults, PersistsWhereLinuxKeepsSettings) {
    platform::testing::ScratchHome home("defaults");
    const std::string config = home.path().string() + "/.config/sensorweave";
    {
        platform::UserDefaults defaults("com.example.test");
        defaults.setObject("wheel", 2.096);
        EXPECT_EQ(defaults.path(), config + "/com.example.test.plist");
        EXPECT_TRUE(std::filesystem::exists(defaults.path()));
    }
    platform::UserDefaults again("com.example.test");
    EXPECT_DOUBLE_EQ(again.object("wheel").asReal(), 2.096);
    again.removeObject("wheel");
    EXPECT_TRUE(platform::UserDefaults("com.example.test").object("wheel").isNull());
    EXPECT_FALSE(std::filesystem::exists(home.path() / "Library"));

    expectFolderFromVariable("XDG_CONFIG_HOME", platform::UserDefaults::preferencesDirectory, home,
                             config);
}

// Two programs of the system on one domain, both having read it before either saved: each
// save writes the keys that program changed over what the file holds then, and what one program
// saves never changes what the other holds.
TEST(UserDefaults, TwoProgramsOnOneDomainKeepEachOthersKeys) {
    platform::testing::ScratchHome home("shared");
    platform::UserDefaults first("com.example.shared");
    platform::UserDefaults second("com.example.shared");
    EXPECT_TRUE(first.object("a").isNull());
    EXPECT_TRUE(second.object("b").isNull());
    first.setObject("a", 1);
    second.setObject("b", 2);
    first.setObject("c", 3);
    second.removeObject("c");
    platform::UserDefaults file("com.example.shared");
    EXPECT_EQ(file.object("a").asInteger(), 1);
    EXPECT_EQ(file.object("b").asInteger(), 2);
    EXPECT_TRUE(file.object("c").isNull());
    EXPECT_TRUE(second.object("a").isNull());
    EXPECT_EQ(first.object("c").asInteger(), 3);
}

// The same, with both programs saving at the very same time: every key of both is in the file.
TEST(UserDefaults, TwoProgramsSavingAtOnceLoseNoKey) {
    platform::testing::ScratchHome home("together");
    constexpr int kKeys = 40;
    auto program = [](std::string prefix) {
        platform::UserDefaults defaults("com.example.together");
        for (int i = 0; i < kKeys; ++i)
            defaults.setObject(prefix + std::to_string(i), i);
    };
    auto first = std::async(std::launch::async, program, "a");
    auto second = std::async(std::launch::async, program, "b");
    ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    platform::UserDefaults file("com.example.together");
    for (int i = 0; i < kKeys; ++i) {
        EXPECT_EQ(file.object("a" + std::to_string(i)).asInteger(), i) << i;
        EXPECT_EQ(file.object("b" + std::to_string(i)).asInteger(), i) << i;
    }
}

// A program that holds the lock beside the file and does not let go (stopped in the middle of
// its save) does not hold up a save for ever: the save gives up, the file stays as it was, and
// the change is written with the next save once the lock is free.
TEST(UserDefaults, ASaveDoesNotWaitForEverForALockHeldElsewhere) {
    platform::testing::ScratchHome home("held");
    platform::UserDefaults defaults("com.example.held");
    defaults.setObject("a", 1);
    const int held = ::open((defaults.path() + ".lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    auto save = std::async(std::launch::async, [&] { defaults.setObject("b", 2); });
    const bool ended = save.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the save waits for the lock for ever";
    EXPECT_TRUE(platform::UserDefaults("com.example.held").object("b").isNull());
    ::close(held);  // lets go of the lock (and of a save still waiting)
    save.wait();
    EXPECT_EQ(defaults.object("b").asInteger(), 2);
    defaults.setObject("c", 3);
    platform::UserDefaults file("com.example.held");
    EXPECT_EQ(file.object("a").asInteger(), 1);
    EXPECT_EQ(file.object("b").asInteger(), 2);
    EXPECT_EQ(file.object("c").asInteger(), 3);
}

// Keys set while another program holds the file past the wait (a key set twice, a key removed)
// are held here at once and written when the program ends.
TEST(UserDefaults, WhatAWaitCouldNotWriteIsWrittenAtTheEnd) {
    platform::testing::ScratchHome home("unwritten");
    platform::ManualRuntime runtime;
    platform::UserDefaults defaults("com.example.unwritten");
    defaults.setObject("gone", 1);
    const int held = ::open((defaults.path() + ".lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    defaults.setObject("a", 1);
    defaults.setObject("a", 2);
    defaults.removeObject("gone");
    EXPECT_EQ(defaults.object("a").asInteger(), 2);
    EXPECT_TRUE(defaults.object("gone").isNull());
    runtime.advance(std::chrono::seconds(3));
    ::close(held);
    EXPECT_TRUE(platform::UserDefaults("com.example.unwritten").object("a").isNull());
    EXPECT_TRUE(defaults.synchronize());
    platform::UserDefaults file("com.example.unwritten");
    EXPECT_EQ(file.object("a").asInteger(), 2);
    EXPECT_TRUE(file.object("gone").isNull());
}

// Two programs on the same folders, both finding an earlier file to move over: the second one
// comes after the first has moved it and saved over it (or in the middle of that save). Neither a
// move nor a copy replaces a file that is at its place already, nor touches the half-written
// save beside it; the file it came from stays where it was.
TEST(UserDefaults, AnEarlierFileNeverReplacesOneAnotherProgramMadeMeanwhile) {
    platform::testing::ScratchFolder folder("earlier-file");
    const auto writeText = [](const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs(text.c_str(), file);
        std::fclose(file);
    };
    const auto readText = [](const std::filesystem::path& path) {
        std::string text;
        if (std::FILE* file = std::fopen(path.c_str(), "r")) {
            for (int c; (c = std::fgetc(file)) != EOF;)
                text += static_cast<char>(c);
            std::fclose(file);
        }
        return text;
    };
    struct Carry {
        const char* name;
        bool (*carry)(const std::string& from, const std::string& to);
    };
    const Carry carries[] = {{"move", &platform::UserDefaults::moveEarlierFile},
                             {"copy", &platform::UserDefaults::copyFileWhole}};
    for (const auto& c : carries) {
        SCOPED_TRACE(c.name);
        const auto from = folder.path() / c.name / "earlier.plist";
        const auto to = folder.path() / c.name / "new" / "settings.plist";
        writeText(from, "earlier");
        writeText(to, "saved by the other program");
        writeText(to.string() + ".tmp", "the other program's next save, half written");

        EXPECT_FALSE(c.carry(from.string(), to.string()));
        EXPECT_EQ(readText(to), "saved by the other program");
        EXPECT_EQ(readText(to.string() + ".tmp"), "the other program's next save, half written");
        EXPECT_EQ(readText(from), "earlier");

        // Nothing at its place: it is carried over, and nothing else is left beside it.
        std::filesystem::remove(to);
        EXPECT_TRUE(c.carry(from.string(), to.string()));
        EXPECT_EQ(readText(to), "earlier");
        EXPECT_EQ(readText(to.string() + ".tmp"), "the other program's next save, half written");
        size_t entries = 0;
        for ([[maybe_unused]] const auto& entry :
             std::filesystem::directory_iterator(to.parent_path()))
            ++entries;
        EXPECT_EQ(entries, 2u);
    }
}

TEST(UserDefaults, DataFilesGoWhereLinuxKeepsThem) {
    platform::testing::ScratchHome home("data");
    const std::string data = home.path().string() + "/.local/share/sensorweave";
    EXPECT_EQ(platform::UserDefaults::dataDirectory(), data);
    expectFolderFromVariable("XDG_DATA_HOME", platform::UserDefaults::dataDirectory, home, data);
}

TEST(UserDefaults, StateFilesGoWhereLinuxKeepsThem) {
    platform::testing::ScratchHome home("state");
    const std::string state = home.path().string() + "/.local/state/sensorweave";
    EXPECT_EQ(platform::UserDefaults::stateDirectory(), state);
    expectFolderFromVariable("XDG_STATE_HOME", platform::UserDefaults::stateDirectory, home, state);
}
