#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/runtime/ManualRuntime.h"
#include "sim/ble/SimDisplay.h"

using namespace sim::ble;

namespace {

constexpr const char* kId = "7A3E5C10-4B2D-4F6A-8E91-0C2D3E4F5A61";

Uuid uuid(uint16_t number) {
    char text[40];
    std::snprintf(text, sizeof text, "C3B5%04X-61F2-4D8E-A4C7-2E9B07D1F356", number);
    return *Uuid::fromString(text);
}

std::string hex(const std::vector<Reply>& replies) {
    std::string out;
    char b[4];
    for (const auto& r : replies) {
        out += out.empty() ? "" : " / ";
        for (size_t i = 0; i < r.value.size(); ++i) {
            std::snprintf(b, sizeof b, i ? " %02X" : "%02X", r.value[i]);
            out += b;
        }
    }
    return out;
}

// A version 3 image named "s1": one page (key 0) with a string element (key 0, text "7") and a
// rectangle (key 1).
Bytes image() {
    return {0x03, 0x02, 's',  '1',  0x05, 0,    0,  0, 0,  0,  // version, identifier, buttons
            0x01,                                              // pages
            0x01, 0x00, 0x00, 0x02, 0xFF, 0xFF,  // page 0, shown, 2 elements, no sound
            0x04, 0x00, 0x00, 0,    10,   128,  25, 0, 19, 0, 14, 0, 0x01, '7',  // string
            0x03, 0x01, 0x00, 0,    0,    128,  2,  0, 0};                       // rectangle
}

struct SimDisplayTest : ::testing::Test {
    platform::ManualRuntime runtime;
    std::shared_ptr<World> world = World::create();
    std::shared_ptr<SimDisplay> display = SimDisplay::create(kId);
    void SetUp() override { world->addPeripheral(display->spec()); }
    std::string write(uint16_t characteristic, const Bytes& bytes) {
        return hex(world->answersFor(kId, uuid(characteristic), bytes));
    }
    // Uploads `blob` (after a digest of 32 bytes) in one data packet and ends it; gives the
    // answer to its end.
    std::string upload(const Bytes& blob) { return uploadSteps(blob).back(); }
    // The same, after a digest check; gives the answers to the check, the start, the data
    // packet and the end.
    std::vector<std::string> uploadSteps(const Bytes& blob) {
        std::vector<std::string> answers{write(0xE007, {0x0A})};
        answers.push_back(write(
            0xE007, {0x03, 0x01, uint8_t(blob.size()), uint8_t(blob.size() >> 8), 0, 0, 0x02}));
        Bytes data{0x05, 0x00};
        data.insert(data.end(), 32, 0xAA);
        data.insert(data.end(), blob.begin(), blob.end());
        answers.push_back(write(0xE007, data));
        answers.push_back(write(0xE007, {0x07, 0x00, 0x00}));
        return answers;
    }
};

}  // namespace

// The display takes an image whole, shows its first page, and then applies live values, frames,
// hidden flags and page flags to what it shows.
TEST_F(SimDisplayTest, TakesAnImageAndAppliesLivePackets) {
    EXPECT_EQ(upload(image()), "01 07 01 / 01 00 00 00 1F 00");
    auto taken = display->image();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->id, "s1");
    ASSERT_EQ(taken->pages.size(), 1u);
    ASSERT_EQ(taken->pages[0].elements.size(), 2u);
    EXPECT_EQ(taken->pages[0].elements[0].text, "7");
    EXPECT_EQ(display->shownPage(), std::optional<uint8_t>(0));

    // Value 42, value 3.5 and a text, a frame and a hidden flag, then the page hidden.
    write(0xE007, {0x0B, 0x00, 0x01, 0x00, 0x0A, 42});
    EXPECT_EQ(display->image()->pages[0].elements[0].text, "42");
    write(0xE007, {0x0B, 0x00, 0x02, 0x00, 0x0B, 3, 5, 0x01, 0x01, 1, 2, 3, 4});
    EXPECT_EQ(display->image()->pages[0].elements[0].text, "3.5");
    EXPECT_EQ(display->image()->pages[0].elements[1].frame[3], 4);
    write(0xE007, {0x0B, 0x00, 0x02, 0x00, 0x00, 0x02, 'G', 'O', 0x01, 0x09, 0x01});
    EXPECT_EQ(display->image()->pages[0].elements[0].text, "GO");
    EXPECT_TRUE(display->image()->pages[0].elements[1].hidden);
    write(0xE007, {0x0D, 0x01, 0x00, 0x01});
    EXPECT_TRUE(display->image()->pages[0].hidden);
}

// Showing a page: done for a page of the image held; refused for one it lacks, and while an
// upload is under way (whatever that upload brings).
TEST_F(SimDisplayTest, ShowsOnlyPagesOfTheImageItHolds) {
    EXPECT_EQ(write(0xE006, {0x03, 0x00, 0x00}), "09 03 00");
    upload(image());
    EXPECT_EQ(write(0xE006, {0x03, 0x00, 0x05}), "09 03 01 00 / 01 00 00 00 1F 00");
    EXPECT_EQ(write(0xE006, {0x03, 0x04, 0x00}), "09 03 00");
    write(0xE007, {0x03, 0x01, 0x10, 0x00, 0, 0, 0x02});
    EXPECT_TRUE(display->uploading());
    EXPECT_EQ(write(0xE006, {0x03, 0x00, 0x00}), "09 03 00");
    EXPECT_EQ(display->refusals(SimDisplay::Refusal::Busy), 1);
    EXPECT_EQ(display->refusals(SimDisplay::Refusal::NoSuchPage), 1);
    EXPECT_EQ(display->refusals(SimDisplay::Refusal::NoImage), 1);
    // An upload nobody goes on with is given up.
    runtime.advance(std::chrono::seconds(5));
    EXPECT_FALSE(display->uploading());
}

// An image that is not whole, or not well formed, is refused and the one held stays.
TEST_F(SimDisplayTest, RefusesAnImageItCannotRead) {
    upload(image());
    Bytes cut = image();
    cut.resize(cut.size() - 3);
    EXPECT_EQ(upload(cut), "01 07 00");
    Bytes odd = image();
    odd[17] = 0x42;  // an element record of no known type
    EXPECT_EQ(upload(odd), "01 07 00");
    EXPECT_EQ(display->imagesTaken(), 1);
    EXPECT_EQ(display->image()->pages[0].elements[0].text, "7");
}

// Answering modes: late answers come later, silent ones never (what was asked is still done),
// refusals answer failure and do nothing; a display that turns the application away says so.
TEST_F(SimDisplayTest, AnswersLateNeverOrRefuses) {
    display->setAnswering(SimDisplay::Answering::Late, std::chrono::seconds(3));
    auto late = world->answersFor(kId, uuid(0xE006), {0x02, 0x01});
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].after, std::chrono::seconds(3));
    display->setAnswering(SimDisplay::Answering::Never);
    EXPECT_EQ(write(0xE006, {0x0A, 0x01}), "");
    EXPECT_EQ(write(0xE006, {0x0B}), "");
    display->setAnswering(SimDisplay::Answering::Normally);
    EXPECT_EQ(write(0xE006, {0x0B}), "09 0B 01 01");
    display->setAnswering(SimDisplay::Answering::Refusing);
    EXPECT_EQ(write(0xE006, {0x0A, 0x00}), "09 0A 00");
    EXPECT_EQ(write(0xE007, {0x03, 0x01, 0x10, 0x00, 0, 0, 0x02}), "01 03 00");
    display->setAnswering(SimDisplay::Answering::Normally);
    EXPECT_EQ(write(0xE006, {0x0B}), "09 0B 01 01");
    EXPECT_EQ(write(0xE009, {0x06, 0x05}), "01 06 01 05 / 06 05 01");
    display->setTurnsApplicationAway(true);
    EXPECT_EQ(write(0xE009, {0x06, 0x05}), "01 06 01 05 / 06 05 02");
}

// An upload told to fail ends where it is told to, without the image taken (the one held
// stays); the upload after it is taken again, unless every upload is to fail.
TEST_F(SimDisplayTest, EndsAnUploadWithoutTakingItWhereItIsTold) {
    using End = SimDisplay::UploadEnd;
    const std::string taken = "01 07 01 / 01 00 00 00 1F 00";
    struct Case {
        End how;
        std::vector<std::string> answers;  // digest check, start, data packet, end
        bool takes;
    };
    const Case cases[] = {
        {End::StartRefused, {"01 0A 00", "01 03 00", "", ""}, false},
        {End::EndRefused, {"01 0A 00", "01 03 01", "02 00", "01 07 00"}, false},
        // Only the check goes unanswered; what follows it is taken.
        {End::DigestUnanswered, {"", "01 03 01", "02 00", taken}, true},
        {End::StartUnanswered, {"01 0A 00", "", "", ""}, false},
        {End::DataUnanswered, {"01 0A 00", "01 03 01", "", "01 07 00"}, false},
        {End::EndUnanswered, {"01 0A 00", "01 03 01", "02 00", ""}, false},
    };
    Bytes held = image();
    held[3] = '0';  // another identifier: "s0"
    for (const auto& c : cases) {
        SCOPED_TRACE(nameOf(c.how));
        display = SimDisplay::create(kId);
        world->addPeripheral(display->spec());
        ASSERT_EQ(upload(held), taken);
        display->failUploads(c.how);
        EXPECT_TRUE(display->failsUploads());
        EXPECT_EQ(uploadSteps(image()), c.answers);
        EXPECT_FALSE(display->failsUploads());
        EXPECT_EQ(display->image()->id, c.takes ? "s1" : "s0");
        EXPECT_EQ(display->imagesTaken(), c.takes ? 2 : 1);
        runtime.advance(std::chrono::seconds(5));
        EXPECT_EQ(upload(image()), taken);
        EXPECT_EQ(display->image()->id, "s1");
        EXPECT_EQ(display->lastImageTaken(), image());

        // Every upload, until told otherwise.
        display->failUploads(c.how, true);
        EXPECT_EQ(uploadSteps(held), c.answers);
        runtime.advance(std::chrono::seconds(5));
        EXPECT_EQ(uploadSteps(held), c.answers);
        EXPECT_TRUE(display->failsUploads());
        display->failUploads(std::nullopt);
        runtime.advance(std::chrono::seconds(5));
        EXPECT_EQ(upload(held), taken);
    }
}

// A display with room for images up to a size ends the upload of a larger one as it is told
// to, every time; an image that fits is taken.
TEST_F(SimDisplayTest, TakesOnlyImagesItHasRoomFor) {
    using End = SimDisplay::UploadEnd;
    const std::pair<End, std::vector<std::string>> cases[] = {
        {End::StartRefused, {"01 0A 00", "01 03 00", "", ""}},
        {End::DataUnanswered, {"01 0A 00", "01 03 01", "", "01 07 00"}},
        {End::EndRefused, {"01 0A 00", "01 03 01", "02 00", "01 07 00"}},
    };
    for (const auto& [how, answers] : cases) {
        SCOPED_TRACE(nameOf(how));
        display->setRoomForImages(image().size() - 1, how);
        EXPECT_EQ(uploadSteps(image()), answers);
        runtime.advance(std::chrono::seconds(5));
        EXPECT_EQ(uploadSteps(image()), answers);
        runtime.advance(std::chrono::seconds(5));
        EXPECT_FALSE(display->image());
    }
    display->setRoomForImages(image().size());
    EXPECT_EQ(upload(image()), "01 07 01 / 01 00 00 00 1F 00");
    display->setRoomForImages(std::nullopt);
    EXPECT_EQ(display->imagesTaken(), 1);
}

// The image versions it reports, and the verdict of a display another application holds.
TEST_F(SimDisplayTest, ReportsItsImageVersionsAndTheApplicationThatHoldsIt) {
    EXPECT_EQ(write(0xE006, {0x0C}), "09 0C 01 03 01 02 03");
    display->setImageVersions({0x01, 0x02});
    EXPECT_EQ(write(0xE006, {0x0C}), "09 0C 01 02 01 02");

    display->setHeldByAnotherApplication("Velox");
    EXPECT_EQ(write(0xE009, {0x06, 0x05}), "01 06 01 05 / 06 05 03 05 56 65 6C 6F 78");
    display->setHeldByAnotherApplication(std::nullopt);
    EXPECT_EQ(write(0xE009, {0x06, 0x05}), "01 06 01 05 / 06 05 01");
}

// A display that reports its page only when asked: the image is taken and the page shown as
// asked, with no report of its own.
TEST_F(SimDisplayTest, ReportsItsPageOnlyWhenAskedIfToldSo) {
    display->setReportsShownPage(false);
    EXPECT_EQ(upload(image()), "01 07 01");
    EXPECT_EQ(write(0xE006, {0x03, 0x00, 0x05}), "09 03 01 00");
    EXPECT_EQ(write(0xE006, {0x06}), "09 06 01 00");
    EXPECT_EQ(display->shownPage(), std::optional<uint8_t>(0));
}
