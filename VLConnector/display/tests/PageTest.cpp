#include <gtest/gtest.h>

#include "TestSupport.h"
#include "VLConnector/display/VLDisplayElementGroup.h"
#include "VLConnector/display/VLDisplayPage.h"

TEST(DisplayPage, ErrorsNameThePage) {
    auto page = VLDisplayPage::instanceFromDictionary(json(R"({"foo": 1, "key": "main"})"));
    EXPECT_EQ(page->key(), "main");
    ASSERT_EQ(page->errors().size(), 1u);
    const auto& error = page->errors()[0];
    EXPECT_EQ(error.domain, "com.kestivo.displayConfiguration");
    EXPECT_EQ(error.code, -3);
    EXPECT_EQ(error.text, "Unknown key ('foo') in page ('main') configuration ");
    EXPECT_EQ(error.userInfo["key"], "foo");
    EXPECT_EQ(error.userInfo["value"], 1);

    auto noElements =
        VLDisplayPage::instanceFromDictionary(json(R"({"key": "main", "elements": "none"})"));
    ASSERT_EQ(noElements->errors().size(), 1u);
    EXPECT_EQ(noElements->errors()[0].code, -2);
    EXPECT_EQ(noElements->errors()[0].text, "Invalid Object Kind. 'elements' must be an 'Array'");
    EXPECT_FALSE(noElements->hasElements());

    // Internal field names are not part of the file format.
    auto internal =
        VLDisplayPage::instanceFromDictionary(json(R"({"binaryKey": 3, "errors": []})"));
    ASSERT_EQ(internal->errors().size(), 2u);
    EXPECT_EQ(internal->errors()[0].text,
              "Unknown key ('binaryKey') in page ('(null)') configuration ");
    EXPECT_EQ(internal->binaryKey(), 255);
}

TEST(DisplayPage, WrittenForm) {
    auto empty = VLDisplayPage::instanceFromDictionary(json(R"({"key": "p"})"));
    EXPECT_EQ(empty->dictionaryRepresentation().dump(), R"({"key":"p","hidden":false})");
    EXPECT_TRUE(empty->allElements().empty());
    EXPECT_TRUE(empty->mutableElements().empty());

    auto page = VLDisplayPage::instanceFromDictionary(json(
        R"({"key": "p", "comment": "c", "soundKey": "go", "hidden": true,
            "elements": [{"type": "rect", "key": "r"}, 3]})"));
    auto written = page->dictionaryRepresentation();
    EXPECT_EQ(written["soundKey"], "go");
    EXPECT_EQ(written["hidden"], true);
    ASSERT_EQ(written["elements"].size(), 1u);
    EXPECT_EQ(written["elements"][0]["key"], "r");
}

TEST(DisplayPage, FlattenedListOpensGroupsOneLevel) {
    auto page = VLDisplayPage::instanceFromDictionary(json(R"({"key": "p", "elements": [
        {"type": "string", "key": "s"},
        {"type": "group", "key": "g", "elements": [{"type": "rect", "key": "r1"},
                                                   {"type": "rect", "key": "r2"}]},
        {"type": "bitmap", "key": "b"}]})"));
    std::vector<std::string> keys;
    for (const auto& element : page->allElements())
        keys.push_back(*element->key());
    EXPECT_EQ(keys, (std::vector<std::string>{"s", "r1", "r2", "b"}));
    EXPECT_EQ(page->elements().size(), 3u);
}

TEST(DisplayPage, CopyKeepsContentButNotBinaryState) {
    auto page = VLDisplayPage::instanceFromDictionary(json(
        R"({"key": "p", "hidden": true, "soundKey": "go", "foo": 1,
            "elements": [{"type": "string", "key": "s", "value": "v"}]})"));
    page->setNextPageBinaryKey(4);
    page->setPreviousPageBinaryKey(2);
    page->setBinaryKey(9);
    auto copy = page->copy();
    EXPECT_EQ(copy->key(), "p");
    EXPECT_TRUE(copy->hidden());
    EXPECT_EQ(copy->soundKey(), "go");
    EXPECT_EQ(copy->nextPageBinaryKey(), 255);
    EXPECT_EQ(copy->previousPageBinaryKey(), 255);
    EXPECT_TRUE(copy->errors().empty());
    ASSERT_EQ(copy->elements().size(), 1u);
    EXPECT_EQ(copy->elements()[0]->page(), copy);
    EXPECT_EQ(copy->dictionaryRepresentation(), page->dictionaryRepresentation());
}

TEST(DisplayPage, ElementEditing) {
    auto page = std::make_shared<VLDisplayPage>();
    auto group = std::make_shared<VLDisplayElementGroup>();
    auto rect = VLDisplayElement::displayElementWithCustomType("rect");
    group->addElement(rect);
    EXPECT_EQ(rect->group(), group);
    page->addElement(group);
    EXPECT_EQ(rect->page(), page);
    page->addElement(rect);  // moving it onto the page drops its group link
    EXPECT_EQ(rect->group(), nullptr);
    page->removeElement(rect);
    EXPECT_EQ(page->elements().size(), 1u);
    page->removeAllElements();
    EXPECT_FALSE(page->hasElements());
}

TEST(DisplayPage, HiddenUpdateRecord) {
    VLDisplayPage page;
    page.setBinaryKey(2);
    page.setHidden(true);
    EXPECT_EQ(hex(page.updateHiddenProperty()), "02 01");
}
