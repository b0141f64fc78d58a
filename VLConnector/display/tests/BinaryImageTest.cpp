#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "TestSupport.h"
#include "VLConnector/core/VLAPIDebugLog.h"
#include "VLConnector/display/VLDisplayConfiguration.h"
#include "VLConnector/display/VLDisplayElementGroup.h"
#include "VLConnector/display/VLDisplayElementString.h"

namespace {

// The worked example: identifier A, gesture 0 pages right, one page p with one string speed.
const char* const kExample = R"({
  "id": "A",
  "buttons": {"buttonNorthEastTouched": "systemActionPageRight"},
  "pages": [{"key": "p", "elements": [
    {"type": "string", "key": "speed", "frame": [0, 0, 64, 20], "font": 0, "bold": false,
     "color": 3, "align": 0, "maxLength": 18, "value": "0"}]}]
})";

std::shared_ptr<VLDisplayConfiguration> configuration(const char* text) {
    return VLDisplayConfiguration::instanceFromDictionary(json(text));
}

std::string image(const char* text, int64_t version) {
    auto bytes = configuration(text)->binaryRepresentationForVersion(version);
    return bytes ? hex(*bytes) : "none";
}

}  // namespace

TEST(DisplayBinaryImage, WorkedExamples) {
    EXPECT_EQ(image(kExample, 3),
              "03 01 41 05 02 00 00 00 00 01 "
              "01 00 00 01 FF FF "
              "04 00 00 00 00 40 14 00 00 03 12 00 01 30");
    for (int64_t version : {1, 2}) {
        EXPECT_EQ(image(kExample, version),
                  "01 01 41 04 02 00 00 00 01 "
                  "01 00 00 01 "
                  "04 00 00 00 00 40 14 00 00 03 12 00 01 30");
    }
    auto example = configuration(kExample);
    example->binaryRepresentationForVersion(3);
    EXPECT_TRUE(example->hasHardwareNextPageButton());
    EXPECT_FALSE(example->hasHardwarePreviousPageButton());
}

TEST(DisplayBinaryImage, StringAndSoundSections) {
    auto config = configuration(R"({
        "strings": [{"key": "title", "value": "Hi", "maxLength": 18}],
        "sounds": [{"key": "go", "value": "A4 100"}]})");
    auto bytes = config->binaryRepresentationForVersion(3);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(hex(config->binaryRepresenstationForSection(VLDisplaySectionStrings, 3)),
              "02 09 00 01 00 09 06 00 02 01 12 02 48 69");
    EXPECT_EQ(hex(config->binaryRepresenstationForSection(VLDisplaySectionSounds, 3)),
              "01 0B 00 01 00 08 08 00 02 01 01 00 B8 01 64 00");
    EXPECT_EQ(hex(*bytes),
              "03 00 05 00 00 00 00 00 00 "
              "02 09 00 01 00 09 06 00 02 01 12 02 48 69 "
              "01 0B 00 01 00 08 08 00 02 01 01 00 B8 01 64 00");
    // Versions 1 and 2 carry no sections; an empty list gives none either.
    EXPECT_EQ(image(R"({"strings": [{"key": "t", "value": "x"}]})", 1), "01 00 04 00 00 00 00 00");
    EXPECT_EQ(hex(configuration("{}")->binaryRepresenstationForSection(VLDisplaySectionSounds, 3)),
              "");
}

TEST(DisplayBinaryImage, Version3KeyAssignment) {
    auto config = configuration(R"({
        "strings": [{"key": "systemStringSystemTime"}, {"key": "title"}, {"key": "lap"},
                    {"key": "title"}],
        "sounds": [{"key": "SYSTEMSOUNDBUTTON"}, {"key": "go"}, {"key": "stop"}],
        "pages": [
          {"key": "a", "soundKey": "stop", "elements": [
            {"type": "string", "key": "systemStringSystemDate"}, {"type": "string", "key": "title"},
            {"type": "string", "key": "speed"}, {"type": "rect", "key": "box"},
            {"type": "rect", "key": "title"}]},
          {"key": "b", "soundKey": "systemSoundPowerOff"},
          {"key": "c", "soundKey": "nothing"},
          {"key": "d"}]})");
    ASSERT_TRUE(config->binaryRepresentationForVersion(3));
    using Pair = std::pair<int64_t, int>;
    std::vector<Pair> strings, sounds, elements, pageSounds;
    for (const auto& s : config->strings())
        strings.emplace_back(s->source(), s->binaryKey());
    for (const auto& s : config->sounds())
        sounds.emplace_back(s->source(), s->binaryKey());
    for (const auto& e : config->pages()[0]->allElements()) {
        elements.emplace_back(e->source(), e->binaryKey());
    }
    for (const auto& p : config->pages())
        pageSounds.emplace_back(p->soundSource(), p->soundBinaryKey());
    EXPECT_EQ(strings, (std::vector<Pair>{{1, 46}, {2, 1}, {2, 2}, {2, 1}}));
    EXPECT_EQ(sounds, (std::vector<Pair>{{1, 3}, {2, 1}, {2, 2}}));
    // The string keyed title shows the global string; the rectangle keyed title does not.
    EXPECT_EQ(elements, (std::vector<Pair>{{1, 47}, {2, 1}, {0, 0}, {0, 1}, {0, 2}}));
    EXPECT_EQ(pageSounds, (std::vector<Pair>{{2, 2}, {1, 2}, {255, 255}, {255, 255}}));
    EXPECT_EQ(config->pageForBinaryKey(2)->key(), "c");
}

TEST(DisplayBinaryImage, Version1KeysArePositions) {
    auto config = configuration(R"({"strings": [{"key": "title"}], "pages": [
        {"key": "a", "elements": [{"type": "string", "key": "systemStringSystemDate"},
                                  {"type": "group", "elements": [{"type": "rect"}, {"type": "rect"}]}]},
        {"key": "b", "elements": [{"type": "rect"}]}]})");
    ASSERT_TRUE(config->binaryRepresentationForVersion(1));
    EXPECT_EQ(config->pages()[1]->binaryKey(), 1);
    auto elements = config->pages()[0]->allElements();
    EXPECT_EQ(elements[1]->binaryKey(), 1);
    EXPECT_EQ(elements[2]->binaryKey(), 2);
    EXPECT_EQ(elements[2]->source(), 0);
    EXPECT_EQ(config->pages()[1]->allElements()[0]->binaryKey(), 0);
    EXPECT_EQ(config->strings()[0]->binaryKey(), 255);  // no keys for strings in version 1
    // Keys are assigned once: a later version-3 image reuses them.
    config->binaryRepresentationForVersion(3);
    EXPECT_EQ(config->strings()[0]->binaryKey(), 255);
}

TEST(DisplayBinaryImage, PageRing) {
    VLDisplayConfiguration config;
    for (int i = 0; i < 4; ++i) {
        auto page = std::make_shared<VLDisplayPage>();
        page->setHidden(i == 1);
        config.addPage(page);
    }
    config.assignBinaryKeysForVersion(3);
    using Ring = std::pair<int, int>;  // next, previous
    std::vector<Ring> ring;
    for (const auto& p : config.pages())
        ring.emplace_back(p->nextPageBinaryKey(), p->previousPageBinaryKey());
    EXPECT_EQ(ring, (std::vector<Ring>{{2, 3}, {255, 255}, {3, 0}, {0, 2}}));

    VLDisplayConfiguration single;
    single.addPage(std::make_shared<VLDisplayPage>());
    single.assignBinaryKeysForVersion(1);
    EXPECT_EQ(single.pages()[0]->nextPageBinaryKey(), 255);
    EXPECT_EQ(single.pages()[0]->previousPageBinaryKey(), 255);
    EXPECT_TRUE(single.assignedBinaryKeys());
}

TEST(DisplayBinaryImage, VersionChoice) {
    struct Case {
        std::vector<int64_t> versions;
        int64_t chosen;
    };
    const Case cases[] = {{{1, 2}, 2}, {{3, 1}, 3}, {{}, 0}, {{1}, 1}, {{4, 5}, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(VLDisplayConfiguration::compatibleBinaryVersionFromArray(c.versions), c.chosen);
    }
    VLError error;
    auto config = configuration(kExample);
    EXPECT_EQ(config->binaryRepresentationForVersion(0, &error), std::nullopt);
    EXPECT_EQ(error.domain, "com.kestivo.displayConfiguration");
    EXPECT_FALSE(config->assignedBinaryKeys());
    EXPECT_EQ(config->binaryRepresentationForVersion(4), std::nullopt);
}

TEST(DisplayBinaryImage, ConstantAndKeylessStrings) {
    const char* text = R"({"pages": [{"key": "p", "elements": [
        {"type": "string", "key": "c", "constant": true, "value": "km"},
        {"type": "string", "value": "x", "maxLength": 9},
        {"type": "string", "key": "live", "value": "y", "maxLength": 9}]}]})";
    auto config = configuration(text);
    auto bytes = config->binaryRepresentationForVersion(3);
    ASSERT_TRUE(bytes);
    // A position was counted for each, but the two that never change carry 255 and maxLength 0.
    EXPECT_EQ(hex(*bytes),
              "03 00 05 00 00 00 00 00 01 "
              "01 00 00 03 FF FF "
              "04 FF 00 00 00 00 00 00 00 00 00 00 02 6B 6D "
              "04 FF 00 00 00 00 00 00 00 00 00 00 01 78 "
              "04 02 00 00 00 00 00 00 00 00 09 00 01 79");
    EXPECT_EQ(image(text, 2),
              "01 00 04 00 00 00 00 01 "
              "01 00 00 03 "
              "04 FF 00 00 00 00 00 00 00 00 12 00 02 6B 6D "
              "04 FF 00 00 00 00 00 00 00 00 09 00 01 78 "
              "04 02 00 00 00 00 00 00 00 00 09 00 01 79");
}

TEST(DisplayBinaryImage, OtherRecordsAndBoldFont) {
    const char* text = R"({"pages": [{"key": "p", "hidden": true, "elements": [
        {"type": "rect", "key": "r", "frame": [1, 2, 3, 4], "color": 1, "fillColor": 2},
        {"type": "meter", "key": "m", "hidden": true},
        {"type": "string", "key": "s", "font": "System24", "bold": true, "align": "Right",
         "maxLength": 400, "value": "v"}]}]})";
    EXPECT_EQ(image(text, 3),
              "03 00 05 00 00 00 00 00 01 "
              "01 00 01 03 FF FF "
              "03 00 00 01 02 03 04 01 02 "
              "FF 01 01 00 00 00 00 "
              "04 02 00 00 00 00 00 02 94 00 FF 00 01 76");
}

TEST(DisplayBinaryImage, EncodedTexts) {
    struct Case {
        const char* text;
        int64_t limit;
        const char* bytes;
    };
    const Case cases[] = {
        {"7", 18, "0A 07"},
        {"255", 18, "0A FF"},
        {"0", 18, "0A 00"},
        {"256", 18, "00 03 32 35 36"},
        {"07", 18, "00 02 30 37"},
        {"-1", 18, "00 02 2D 31"},
        {" 1", 18, "00 02 20 31"},
        {"1.2.3", 18, "00 05 31 2E 32 2E 33"},
        {"12.5", 18, "0B 0C 05"},
        {"3.14", 18, "0B 03 0E"},
        {"3.05", 18, "00 04 33 2E 30 35"},
        {"12345", 4, "00 04 31 32 33 34"},
        {"", 4, "00 00"},
        // Cuts keep whole characters: "€" is three bytes.
        {"a€", 3, "00 01 61"},
        {"a€", 4, "00 04 61 E2 82 AC"},
        {"€€", 5, "00 03 E2 82 AC"},
        // Limits outside 0..255 are clamped.
        {"abc", -1, "00 00"},
        {"abc", 100000, "00 03 61 62 63"},
        // Bytes that are not UTF-8 are cut at the byte limit.
        {"\x80\x80\x80\x80\x80", 2, "00 02 80 80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(VLDisplayConfiguration::updateDataForString(c.text, c.limit)), c.bytes)
            << c.text;
    }
    std::string longText(300, 'x');
    auto encoded = VLDisplayConfiguration::updateDataForString(longText, 255);
    EXPECT_EQ(encoded.size(), 257u);
    EXPECT_EQ(encoded[1], 255);
}

TEST(DisplayBinaryImage, ConfigurationsBeyondTheOneByteLimitsAreRefused) {
    struct Case {
        std::string name;
        std::function<void(VLDisplayConfiguration&)> build;
        int64_t version;
    };
    auto pageWith = [](size_t count, const char* type) {
        auto page = std::make_shared<VLDisplayPage>();
        for (size_t i = 0; i < count; ++i)
            page->addElement(VLDisplayElement::displayElementWithCustomType(type));
        return page;
    };
    const Case cases[] = {
        {"256 pages",
         [](VLDisplayConfiguration& c) {
             for (int i = 0; i < 256; ++i)
                 c.addPage(std::make_shared<VLDisplayPage>());
         },
         1},
        {"256 elements", [&](VLDisplayConfiguration& c) { c.addPage(pageWith(256, "rect")); }, 3},
        {"long identifier",
         [](VLDisplayConfiguration& c) { c.setConfigurationID(std::string(256, 'i')); }, 2},
        {"long element text",
         [](VLDisplayConfiguration& c) {
             auto page = std::make_shared<VLDisplayPage>();
             auto text = std::make_shared<VLDisplayElementString>();
             text->setValue(std::string(256, 't'));
             page->addElement(text);
             c.addPage(page);
         },
         1},
        {"long global string",
         [](VLDisplayConfiguration& c) {
             auto string = std::make_shared<VLDisplayGlobalString>();
             string->setValue(std::string(256, 'g'));
             c.strings().push_back(string);
         },
         3},
        {"256 sounds",
         [](VLDisplayConfiguration& c) {
             for (int i = 0; i < 256; ++i)
                 c.sounds().push_back(std::make_shared<VLDisplaySound>());
         },
         3},
        {"nested group",
         [](VLDisplayConfiguration& c) {
             auto page = std::make_shared<VLDisplayPage>();
             auto outer = std::make_shared<VLDisplayElementGroup>();
             outer->addElement(std::make_shared<VLDisplayElementGroup>());
             page->addElement(outer);
             c.addPage(page);
         },
         3},
    };
    for (const auto& c : cases) {
        VLDisplayConfiguration config;
        c.build(config);
        VLError error;
        EXPECT_EQ(config.binaryRepresentationForVersion(c.version, &error), std::nullopt) << c.name;
        EXPECT_EQ(error.code, -6) << c.name;
        EXPECT_TRUE(error.text.starts_with("Display configuration does not fit the binary image: "))
            << error.text;
    }
    // Each frame field is one byte: a frame beyond it is refused, naming the element and the
    // field, never sent as its low byte (y 300 as 44) or as 0 (a frame that is not a number).
    struct FrameCase {
        VLDisplayRect frame;
        const char* type;
        std::string says;
    };
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    const FrameCase frames[] = {
        {{0, 300, 64, 20}, "string", "element 'e' on page 'p': y 300 is beyond"},
        {{-1, 0, 64, 20}, "rect", "element 'e' on page 'p': x -1 is beyond"},
        {{0, 0, 256, 20}, "rect", "width 256 is beyond"},
        {{0, 0, 64, 255.5 + 1}, "rect", "height 256.5 is beyond"},
        {{nan, 0, 8, 8}, "bitmap", "x nan is beyond"},
        {{0, 0, 8, inf}, "bitmap", "height inf is beyond"},
    };
    for (const auto& f : frames) {
        VLDisplayConfiguration config;
        auto page = std::make_shared<VLDisplayPage>();
        page->setKey("p");
        auto element = VLDisplayElement::displayElementWithCustomType(f.type);
        element->setKey("e");
        element->setFrame(f.frame);
        // Inside a group too: its elements are records of the page.
        auto group = std::make_shared<VLDisplayElementGroup>();
        group->addElement(element);
        page->addElement(group);
        config.addPage(page);
        VLError error;
        EXPECT_EQ(config.binaryRepresentationForVersion(3, &error), std::nullopt) << f.says;
        EXPECT_NE(error.text.find(f.says), std::string::npos) << error.text;
        EXPECT_EQ(error.text.find('\n'), std::string::npos) << error.text;
    }
    // Right at the limits the image is made.
    VLDisplayConfiguration edges;
    auto edgePage = std::make_shared<VLDisplayPage>();
    auto edge = VLDisplayElement::displayElementWithCustomType("rect");
    edge->setFrame({255.9, -0.5, 0, 255});
    edgePage->addElement(edge);
    edges.addPage(edgePage);
    EXPECT_TRUE(edges.binaryRepresentationForVersion(3));
    VLDisplayConfiguration full;
    full.setConfigurationID(std::string(255, 'i'));
    full.addPage(pageWith(255, "rect"));
    auto bytes = full.binaryRepresentationForVersion(3);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 1 + 1 + 255 + 1 + 5 + 1 + 6 + 255 * 9);
    // A global string of 256 bytes does not matter to version 1, which has no sections.
    VLDisplayConfiguration v1;
    auto string = std::make_shared<VLDisplayGlobalString>();
    string->setValue(std::string(256, 'g'));
    v1.strings().push_back(string);
    EXPECT_TRUE(v1.binaryRepresentationForVersion(1));
}

TEST(DisplayBinaryImage, AFrameWrittenAsNoPlainRectangleIsRefusedAsWritten) {
    // The refusal says what is wrong with the frame as the file has it; a copy (what the display
    // service encodes) keeps the frame as written, and so the same refusal.
    struct Case {
        const char* frame;
        std::string says;
    };
    const Case cases[] = {
        {"[0, 40, 128]", "the frame [0,40,128] has 3 entries where x, y, width and height take 4"},
        {"[]", "the frame [] has 0 entries where x, y, width and height take 4"},
        {"[1, 2, 3, 4, 5]", "the frame [1,2,3,4,5] has 5 entries where x, y, width and height"},
        {"[0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]",
         "the frame has 21 entries where x, y, width and height take 4"},
        {"[1e39, 0, 8, 8]", "x 1e+39 is beyond the frame field's 0 to 255"},
        // An entry that is no number is not read as 0 (the element would go up elsewhere than
        // the file says).
        {R"(["a", 40, 128, 8])", "x \"a\" is not a number"},
        {"[0, null, 128, 8]", "y null is not a number"},
        {R"([0, 40, "128", 8])", "width \"128\" is not a number"},
        {"[0, 40, 128, [8]]", "height [8] is not a number"},
        {R"([0, 40, 128, {"h": 8}])", "height {\"h\":8} is not a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        std::string text = R"({"pages": [{"key": "p", "elements": [{"type": "rect", "key": "bar",
            "frame": )" + std::string(c.frame) +
                           "}]}]}";
        auto config = configuration(text.c_str());
        for (const auto& candidate : {config, config->copy()}) {
            VLError error;
            EXPECT_FALSE(candidate->binaryRepresentationForVersion(3, &error));
            EXPECT_NE(error.text.find("element 'bar' on page 'p': " + c.says), std::string::npos)
                << error.text;
        }
        auto written = config->dictionaryRepresentation()["pages"][0]["elements"][0]["frame"];
        EXPECT_EQ(written, json(c.frame));
        // A frame set in its place is the frame.
        config->elementsForKey("bar").at(0)->setFrame({0, 40, 128, 8});
        EXPECT_TRUE(config->binaryRepresentationForVersion(3));
        EXPECT_EQ(config->dictionaryRepresentation()["pages"][0]["elements"][0]["frame"],
                  json("[0.0, 40.0, 128.0, 8.0]"));
    }
}

TEST(DisplayBinaryImage, PrintWithVariableName) {
    struct Capture : VLDebugLoggerDelegate {
        void logVLConnectorAsync(bool, int32_t, int32_t, int32_t, const char*, const char*, int32_t,
                                 const std::any&, const std::string& message) override {
            lines.push_back(message);
        }
        std::vector<std::string> lines;
    } capture;
    VLDebugLogger::setDelegate(&capture);
    configuration(R"({"id": "A"})")->printWithVariableName("config");
    VLDebugLogger::setDelegate(nullptr);
    ASSERT_EQ(capture.lines.size(), 3u);
    const std::string& text = capture.lines[0];
    EXPECT_TRUE(text.starts_with("\n// Name: config\n// Version: 3\n// Size: 10\n// Date: "))
        << text;
    EXPECT_TRUE(
        text.ends_with("\nvl_display_buffer_t config[] = {0x03, 0x01, 0x41, 0x05, 0x00, 0x00, "
                       "0x00, 0x00, 0x00, 0x00};"))
        << text;
    EXPECT_EQ(capture.lines[1], " ");
    EXPECT_EQ(capture.lines[2], " ");
}
