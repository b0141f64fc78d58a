// The built displaypreview program, run as a person designing a display configuration runs it:
// arguments in, a PNG picture (or one line on standard error) out, and the exit code.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "VLConnector/display/render/VLDisplayImage.h"
#include "platform/task/testing/PipedProcess.h"
#include "platform/testing/ScratchFolder.h"

namespace fs = std::filesystem;
using platform::task::testing::PipedProcess;

namespace {

struct Outcome {
    int status = -1;
    std::string err;
};

// Runs the program with the arguments and waits for its end.
Outcome runPreview(const std::vector<std::string>& args) {
    PipedProcess program(DISPLAYPREVIEW_BIN, {.arguments = args});
    Outcome outcome;
    outcome.status = program.finish();
    outcome.err = program.errorText();
    return outcome;
}

struct DisplayPreviewProgram : ::testing::Test {
    platform::testing::ScratchFolder scratch{"displaypreview"};
    fs::path dir = scratch.path();
    std::string example = std::string(DISPLAYPREVIEW_EXAMPLES) + "/ride-screen.json";

    size_t lineCount(const std::string& text) {
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    // Share of the picture's pixels darker than mid-grey.
    double darkShare(const fs::path& png) {
        auto image = VLDisplayImage::readPNG(png);
        if (!image)
            return -1;
        size_t dark = 0;
        for (uint32_t y = 0; y < image->height(); ++y)
            for (uint32_t x = 0; x < image->width(); ++x)
                dark += image->grey(x, y) < 128;
        return double(dark) / (double(image->width()) * image->height());
    }
};

}  // namespace

TEST_F(DisplayPreviewProgram, WritesThePictureOfAPageForEachModel) {
    struct Case {
        std::vector<std::string> model;
        uint32_t height;
    };
    const Case cases[] = {{{}, 768}, {{"glanx"}, 768}, {{"ECHO"}, 512}, {{"timex"}, 512}};
    for (const auto& c : cases) {
        auto out = dir / "ride.png";
        std::vector<std::string> args{example, "ride", out.string()};
        args.insert(args.end(), c.model.begin(), c.model.end());
        auto outcome = runPreview(args);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        auto image = VLDisplayImage::readPNG(out);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), 512u);
        EXPECT_EQ(image->height(), c.height);
        // Letters and the number: some ink, mostly background.
        double dark = darkShare(out);
        EXPECT_GT(dark, 0.02);
        EXPECT_LT(dark, 0.5);
        fs::remove(out);
    }
}

TEST_F(DisplayPreviewProgram, BadInputGivesOneLineExitOneAndNoFile) {
    fs::path notJson = dir / "broken.json";
    std::ofstream(notJson) << "{ \"pages\": [ ";
    fs::path array = dir / "array.json";
    std::ofstream(array) << "[1, 2]";
    // A whole configuration, then a NUL byte and more: not a JSON file.
    fs::path trailing = dir / "trailing.json";
    {
        std::ifstream in(example, std::ios::binary);
        std::ofstream(trailing, std::ios::binary)
            << in.rdbuf() << std::string("\0\x7F\x01 garbage", 12);
    }
    auto out = dir / "out.png";
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{(dir / "missing.json").string(), "ride", out.string()}, "No such file or directory"},
        {{dir.string(), "ride", out.string()}, "Is a directory"},
        {{notJson.string(), "ride", out.string()}, "cannot read the configuration"},
        {{array.string(), "ride", out.string()}, "cannot read the configuration"},
        {{trailing.string(), "ride", out.string()},
         "cannot read the configuration " + trailing.string() +
             ": invalid JSON file, a NUL byte at line 20, column 1"},
        {{example, "sprint", out.string()}, "no page \"sprint\" in"},
        {{example, "ri\x1b[2Jde", out.string()}, "no page \"ri\\x1B[2Jde\""},
        {{example, "ride", out.string(), "watch"}, "unknown display model \"watch\""},
        {{example, "ride"}, "usage: displaypreview CONFIG.json PAGE-KEY OUT.png"},
        {{example, "ride", (dir / "no-folder" / "out.png").string()}, "cannot write"},
    };
    for (const auto& c : cases) {
        auto outcome = runPreview(c.args);
        EXPECT_EQ(outcome.status, 1) << c.says;
        EXPECT_EQ(lineCount(outcome.err), 1u) << outcome.err;
        EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
        EXPECT_FALSE(fs::exists(out)) << c.says;
    }
    EXPECT_NE(runPreview({example, "sprint", out.string()}).err.find("(pages: ride, climb)"),
              std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
}

TEST_F(DisplayPreviewProgram, ValidationProblemsAreWarnedAboutAndThePictureIsWritten) {
    // Drawn as the display shows them (a hidden flag written as text is no flag, a frame
    // written as text no frame, a group within a group left out), and each told on a line.
    fs::path file = dir / "problems.json";
    std::ofstream(file) << R"({"colour": 3, "pages": [{"key": "ride", "elements": [
        {"type": "string", "key": "hint", "frame": [0, 0, 128, 20], "value": "x", "hidden": "true"},
        {"type": "rect", "key": "bar", "frame": "0, 40, 128, 8"},
        {"type": "group", "key": "outer", "elements": [
          {"type": "group", "key": "inner", "elements": [
            {"type": "rect", "key": "dot", "frame": [0, 60, 8, 8]}]}]}]},
      {"key": "climb", "sound": 4}]})";
    auto out = dir / "out.png";
    auto outcome = runPreview({file.string(), "ride", out.string()});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(VLDisplayImage::readPNG(out));
    const std::vector<std::string> told{
        "displaypreview: warning: Unknown key ('colour') in display configuration\n",
        "displaypreview: warning: Invalid value (true) for key ('hidden') in elemment ('hint') "
        "configuration\n",
        "displaypreview: warning: Invalid value (0, 40, 128, 8) for key ('frame') in elemment "
        "('bar') configuration\n",
        "displaypreview: warning: Invalid value (group) for key ('elements') in elemment "
        "('outer') configuration\n",
        "displaypreview: warning: Unknown key ('sound') in page ('climb') configuration\n"};
    EXPECT_EQ(outcome.err.find("Unknown key ('value')"), std::string::npos) << outcome.err;
    EXPECT_EQ(lineCount(outcome.err), told.size()) << outcome.err;
    for (const auto& line : told)
        EXPECT_NE(outcome.err.find(line), std::string::npos) << line << outcome.err;
}

TEST_F(DisplayPreviewProgram, NamesNoVocabularyHoldsAreWarnedAbout) {
    // Drawn as the display shows them (System10, left aligned, the unknown kind not at all),
    // and each told on a line.
    fs::path file = dir / "names.json";
    std::ofstream(file) << R"({"type": "Aplication",
      "buttons": {"buttonFrontTouched": "systemActionNxt"},
      "sounds": [{"key": "go", "value": "C4 200, Cc4 100"}],
      "pages": [{"key": "ride", "soundKey": "goo", "elements": [
        {"type": "string", "key": "speed", "frame": [0, 0, 128, 20], "value": "27",
         "font": "System99", "align": "Centre", "location": "Primery"},
        {"type": "strng", "key": "hint", "frame": [0, 40, 128, 20], "value": "x"}]}]})";
    auto out = dir / "out.png";
    auto outcome = runPreview({file.string(), "ride", out.string()});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(VLDisplayImage::readPNG(out));
    const std::vector<std::string> told{
        "warning: Invalid value (Aplication) for key ('type') in display configuration\n",
        "warning: Invalid value (systemActionNxt) for key ('buttons.buttonFrontTouched') in "
        "display configuration\n",
        "warning: Invalid value (Cc4) for key ('sounds.go') in display configuration\n",
        "warning: Invalid value (System99) for key ('font') in elemment ('speed') configuration\n",
        "warning: Invalid value (Centre) for key ('align') in elemment ('speed') configuration\n",
        "warning: Invalid value (Primery) for key ('location') in elemment ('speed') "
        "configuration\n",
        "warning: Unknown sound ('goo') for key ('soundKey') in page ('ride') configuration\n",
        "warning: Invalid value (strng) for key ('type') in elemment ('hint') configuration\n"};
    for (const auto& line : told)
        EXPECT_NE(outcome.err.find("displaypreview: " + line), std::string::npos)
            << line << outcome.err;
    // One line each: the element of an unknown kind is told of once, not once more for each
    // key ("value") that a kind unknown cannot be told to have.
    EXPECT_EQ(outcome.err.find("Unknown key ('value')"), std::string::npos) << outcome.err;
    EXPECT_EQ(lineCount(outcome.err), told.size()) << outcome.err;

    // The same page with the names as the display reads them: the same picture.
    fs::path plain = dir / "plain.json";
    std::ofstream(plain) << R"({"pages": [{"key": "ride", "elements": [
        {"type": "string", "key": "speed", "frame": [0, 0, 128, 20], "value": "27"}]}]})";
    auto plainOut = dir / "plain.png";
    EXPECT_EQ(runPreview({plain.string(), "ride", plainOut.string()}).status, 0);
    auto shown = VLDisplayImage::readPNG(out);
    auto expected = VLDisplayImage::readPNG(plainOut);
    ASSERT_TRUE(shown && expected);
    EXPECT_EQ(shown->pixels(), expected->pixels());
}

TEST_F(DisplayPreviewProgram, NonASCIITextsShowAsEachDisplayReceivesThem) {
    // The page of many languages against the same page written as the display receives it:
    // GLANX the letters its fonts have, Timex the same in upper case, the Echo watches the
    // texts as they are, one glyph a character. Never holes where the letters were.
    std::string languages = std::string(DISPLAYPREVIEW_EXAMPLES) + "/languages.json";
    std::ifstream in(languages, std::ios::binary);
    const std::string original((std::istreambuf_iterator<char>(in)), {});
    auto written = [this, &original](const std::string& name,
                                     const std::vector<std::string>& texts) {
        const std::vector<std::string> shown{
            "Gr\xC3\xB6\xC3\x9F"
            "e 5\xC2\xB0"
            "C",
            "\xC3\x9C"
            "ber \xC3\x89t\xC3\xA9",
            "Stra\xC3\x9F"
            "e"};
        std::string text = original;
        for (size_t i = 0; i < shown.size(); ++i) {
            size_t at = text.find("\"" + shown[i] + "\"");
            EXPECT_NE(at, std::string::npos) << shown[i];
            if (at != std::string::npos)
                text.replace(at + 1, shown[i].size(), texts[i]);
        }
        fs::path file = dir / name;
        std::ofstream(file, std::ios::binary) << text;
        return file.string();
    };
    auto picture = [this](const std::string& config, const std::string& model) {
        auto out = dir / ("weather-" + model + ".png");
        auto outcome = runPreview({config, "weather", out.string(), model});
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        auto image = VLDisplayImage::readPNG(out);
        fs::remove(out);
        return image ? image->pixels() : std::vector<uint8_t>{};
    };
    struct Case {
        std::string model;
        std::vector<std::string> received;
    };
    const Case cases[] = {
        {"glanx", {"Grosse 5 C", "Uber Ete", "Strasse"}},
        {"timex", {"GROSSE 5 C", "UBER ETE", "STRASSE"}},
        {"echo", {}},
    };
    auto holes = written("holes.json", {"Gr  e 5 C", " ber  t ", "Stra e"});
    for (const auto& c : cases) {
        auto shown = picture(languages, c.model);
        ASSERT_FALSE(shown.empty()) << c.model;
        if (!c.received.empty()) {
            EXPECT_EQ(shown, picture(written(c.model + ".json", c.received), c.model)) << c.model;
        }
        EXPECT_NE(shown, picture(holes, c.model)) << c.model;
    }
}

TEST_F(DisplayPreviewProgram, AFrameTheDisplayCannotTakeIsRefusedAsTheDisplayRefusesIt) {
    auto out = dir / "out.png";
    struct Case {
        std::string element;
        std::string says;
    };
    const Case cases[] = {
        {R"({"type": "string", "key": "deep", "frame": [0, 300, 64, 20], "value": "x"})",
         "element 'deep' on page 'ride': y 300 is beyond the frame field's 0 to 255"},
        {R"({"type": "bitmap", "key": "logo", "frame": [1e39, 0, 8, 8], "data": "AAAA"})",
         "element 'logo' on page 'ride': x 1e+39 is beyond the frame field's 0 to 255"},
        {R"({"type": "rect", "key": "bar", "frame": [0, "a", 128, 8]})",
         "element 'bar' on page 'ride': y \"a\" is not a number"},
        {R"({"type": "rect", "key": "bar", "frame": [0, 0, -8, 8]})",
         "element 'bar' on page 'ride': width -8 is beyond the frame field's 0 to 255"},
        {R"({"type": "string", "key": "speed", "frame": [0, 40, 128], "value": "12"})",
         "element 'speed' on page 'ride': the frame [0,40,128] has 3 entries where x, y, width "
         "and height take 4"},
    };
    for (const auto& c : cases) {
        fs::path file = dir / "frame.json";
        std::ofstream(file) << R"({"pages": [{"key": "ride", "elements": [)" << c.element << "]}]}";
        auto outcome = runPreview({file.string(), "ride", out.string()});
        EXPECT_EQ(outcome.status, 1) << c.says;
        EXPECT_EQ(lineCount(outcome.err), 1u) << outcome.err;
        EXPECT_NE(
            outcome.err.find("cannot preview " + file.string() +
                             ": Display configuration does not fit the binary image: " + c.says),
            std::string::npos)
            << outcome.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(DisplayPreviewProgram, AScreenWhoseImageTheDisplayCannotTakeIsRefused) {
    // Two pictures of 40000 bytes each: each fits its element's record, the image of the
    // whole screen does not fit the 65535 bytes an upload announces, and the display refuses
    // it.
    std::string picture(53336, 'A');
    fs::path file = dir / "pictures.json";
    std::ofstream(file) << R"({"pages": [{"key": "ride", "elements": [
        {"type": "bitmap", "key": "left", "frame": [0, 0, 64, 64], "value": ")"
                        << picture << R"("},
        {"type": "bitmap", "key": "right", "frame": [64, 0, 64, 64], "value": ")"
                        << picture << R"("}]}]})";
    auto out = dir / "out.png";
    auto outcome = runPreview({file.string(), "ride", out.string()});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(lineCount(outcome.err), 1u) << outcome.err;
    EXPECT_NE(outcome.err.find("cannot preview " + file.string() +
                               ": Display configuration does not fit the binary image: the "
                               "image exceeds 65535 bytes"),
              std::string::npos)
        << outcome.err;
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(DisplayPreviewProgram, TextLimitsHoldForTheTextsAsTheModelReceivesThem) {
    // 100 letters, each with a combining accent: 300 bytes in the file, 100 once composed and
    // folded for GLANX, 200 composed for Echo; the display takes them, and so does the preview.
    // U+1D15E is 4 bytes and composes to two characters of 4 bytes each: 36 of them are 144
    // bytes in the file and 288 once composed for Echo, beyond the one-byte length.
    std::string accented, growing;
    for (int i = 0; i < 100; ++i)
        accented += "e\xCC\x81";
    for (int i = 0; i < 36; ++i)
        growing += "\xF0\x9D\x85\x9E";
    struct Case {
        std::string text;
        std::string model;
        int status;
    };
    const Case cases[] = {
        {accented, "glanx", 0},
        {accented, "echo", 0},
        {growing, "echo", 1},
    };
    auto out = dir / "out.png";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model + " " + std::to_string(c.text.size()));
        fs::path file = dir / "long.json";
        std::ofstream(file, std::ios::binary)
            << R"({"pages": [{"key": "ride", "elements": [{"type": "string", "key": "t", )"
            << R"("frame": [0, 0, 128, 20], "value": ")" << c.text << R"("}]}]})";
        auto outcome = runPreview({file.string(), "ride", out.string(), c.model});
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        EXPECT_EQ(fs::exists(out), c.status == 0);
        if (c.status != 0) {
            EXPECT_EQ(lineCount(outcome.err), 1u) << outcome.err;
            EXPECT_NE(outcome.err.find("element 't' on page 'ride' has a text longer than 255"),
                      std::string::npos)
                << outcome.err;
        }
        fs::remove(out);
    }
}

TEST_F(DisplayPreviewProgram, TheScreenShowsGlobalStringsAndComposedLetters) {
    // Pictures compared with the same page written as the display receives it: a global
    // string's text where an element shows it, a letter and its combining accent as the one
    // accented letter (Echo draws it, GLANX and Timex their base letter, never a blank).
    auto file = [this](const std::string& name, const std::string& strings,
                       const std::string& value) {
        fs::path path = dir / name;
        std::ofstream(path, std::ios::binary)
            << R"({"strings": [)" << strings << R"(], "pages": [{"key": "p", "elements": [)"
            << R"({"type": "string", "key": "size", "frame": [0, 10, 128, 20], "value": ")" << value
            << R"("}]}]})";
        return path.string();
    };
    auto picture = [this](const std::string& config, const std::string& model) {
        auto out = dir / "p.png";
        auto outcome = runPreview({config, "p", out.string(), model});
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        auto image = VLDisplayImage::readPNG(out);
        fs::remove(out);
        return image ? image->pixels() : std::vector<uint8_t>{};
    };
    struct Case {
        std::string model;
        std::string strings;
        std::string value;
        std::string same;
    };
    const Case cases[] = {
        {"glanx", R"({"key": "size", "value": "Gr\u00f6\u00dfe"})", "-", "Grosse"},
        {"timex", R"({"key": "size", "value": "Gr\u00f6\u00dfe"})", "-", "GROSSE"},
        {"echo", R"({"key": "size", "value": "Gr\u00f6\u00dfe"})", "-", "Gr\u00f6\u00dfe"},
        {"glanx", "", "U\u0308ber Cafe\u0301", "Uber Cafe"},
        {"timex", "", "U\u0308ber Cafe\u0301", "UBER CAFE"},
        {"echo", "", "U\u0308ber Cafe\u0301", "\u00dcber Caf\u00e9"},
        // Letters with marks beyond Latin-1 and Latin Extended-A: Romanian, Vietnamese, pinyin.
        {"glanx", "", "Bra\u0219ov", "Brasov"},
        {"timex", "", "Bra\u0219ov", "BRASOV"},
        {"glanx", "", "Vi\u1ec7t", "Viet"},
        {"timex", "", "Vi\u1ec7t", "VIET"},
        {"glanx", "", "L\u01da", "Lu"},
        {"timex", "", "L\u01da", "LU"},
        // The Echo fonts have "\u0110" and "\u00e0" but not "\u1ec7" or "\u1eb5": those two
        // show as the nearest letters the fonts have, their tone marks dropped.
        {"echo", "", "Vi\u1ec7t Nam \u0110\u00e0 N\u1eb5ng",
         "Vi\u00eat Nam \u0110\u00e0 N\u0103ng"},
    };
    for (const auto& c : cases) {
        auto shown = picture(file("shown.json", c.strings, c.value), c.model);
        ASSERT_FALSE(shown.empty()) << c.model;
        EXPECT_EQ(shown, picture(file("same.json", "", c.same), c.model))
            << c.model << " " << c.value;
        EXPECT_NE(shown, picture(file("other.json", "", c.value + "x"), c.model)) << c.model;
    }
}
