#include <gtest/gtest.h>

#include "VLConnector/display/service/VLBTLEDisplayService.h"
#include "platform/runtime/ManualRuntime.h"

using namespace std::chrono_literals;

namespace {

// The base service with a configuration of its own, as the concrete service keeps one.
struct Service : VLBTLEDisplayService {
    int pumps = 0;
    void updatePendingElements() override { ++pumps; }
    void use(std::shared_ptr<VLDisplayConfiguration> c) {
        c->binaryRepresentationForVersion(3);  // assigns the binary keys
        configuration_ = std::move(c);
    }
    uint8_t key(const std::string& page) { return configuration_->pageForKey(page)->binaryKey(); }
};

struct Pages : VLDisplayConnectionDelegate {
    std::vector<std::string> shown;
    void displayConnectionVisablePageChanged(const Connection&, const std::string& k) override {
        shown.push_back(k);
    }
};

std::shared_ptr<Service> service(bool buttons = true) {
    auto s = std::make_shared<Service>();
    auto c = VLDisplayConfiguration::instanceFromDictionary(VLJson::parse(R"({"pages": [
        {"key": "A"}, {"key": "B"}, {"key": "H1", "hidden": true}, {"key": "H2", "hidden": true}]})"));
    s->use(c);
    c->setHasHardwareNextPageButton(buttons);
    c->setHasHardwarePreviousPageButton(buttons);
    return s;
}

}  // namespace

TEST(DisplayServiceBase, TracksShownPageAndThePageBehindAnAlert) {
    platform::ManualRuntime runtime;
    auto s = service();
    auto pages = std::make_shared<Pages>();
    s->setDelegate(pages);

    s->setCurrentPageWithBinaryKey(s->key("A"));
    EXPECT_EQ(s->currentPageKey(), "A");
    EXPECT_TRUE(pages->shown.empty());  // the connection process has not finished
    s->setConnectionComplete(true);

    s->setCurrentPageWithBinaryKey(s->key("A"));
    EXPECT_TRUE(pages->shown.empty());
    EXPECT_EQ(s->pumps, 2);  // the element pump runs every time

    s->setCurrentPageWithBinaryKey(s->key("H1"));
    s->setCurrentPageWithBinaryKey(s->key("H2"));
    EXPECT_EQ(s->currentPageKeyBeforeAlert(), "A");
    EXPECT_EQ(s->currentPageBinaryKeyBeforeAlert(), s->key("A"));
    auto keys = s->recomendedPageKeysToUpdate();
    EXPECT_EQ(keys.front(), "H2");
    EXPECT_EQ(keys.back(), "A");
    s->setCurrentPageWithBinaryKey(s->key("B"));
    EXPECT_FALSE(s->currentPageKeyBeforeAlert());
    EXPECT_EQ(s->currentPageBinaryKeyBeforeAlert(), 255);
    EXPECT_EQ(pages->shown, (std::vector<std::string>{"H1", "H2", "B"}));

    s->setCurrentPageWithBinaryKey(200);  // no such page
    EXPECT_FALSE(s->currentPage());
    EXPECT_TRUE(s->recomendedPageKeysToUpdate().empty());
}

TEST(DisplayServiceBase, RecommendsEachNeighbourOnce) {
    platform::ManualRuntime runtime;
    auto two = std::make_shared<Service>();
    auto c = VLDisplayConfiguration::instanceFromDictionary(
        VLJson::parse(R"({"pages": [{"key": "A"}, {"key": "P"}]})"));
    two->use(c);
    c->setHasHardwareNextPageButton(true);
    c->setHasHardwarePreviousPageButton(true);
    auto a = c->pageForKey("A");
    a->setNextPageBinaryKey(two->key("P"));
    a->setPreviousPageBinaryKey(two->key("P"));
    two->setCurrentPageWithBinaryKey(two->key("A"));
    EXPECT_EQ(two->recomendedPageKeysToUpdate(), (std::vector<std::string>{"A", "P"}));

    auto none = service(false);
    none->setCurrentPageWithBinaryKey(none->key("A"));
    EXPECT_EQ(none->recomendedPageKeysToUpdate(), std::vector<std::string>{"A"});
}

TEST(DisplayServiceBase, TimedAlertAndAutoScroll) {
    platform::ManualRuntime runtime;
    auto s = service();
    s->setCurrentPageWithBinaryKey(s->key("A"));
    EXPECT_FALSE(s->showPageWithKey("H1", 3.0));
    EXPECT_EQ(s->currentPageKey(), "H1");
    EXPECT_EQ(s->previousPageKey(), "A");

    EXPECT_TRUE(s->setAutoPageScrollWithDelay(2.5));
    runtime.advance(2600ms);  // an alert is up: no scrolling
    EXPECT_EQ(s->currentPageKey(), "H1");
    runtime.advance(500ms);  // the alert ends
    EXPECT_EQ(s->currentPageKey(), "A");
    EXPECT_FALSE(s->previousPageKey());
    runtime.advance(2s);
    EXPECT_NE(s->currentPageKey(), "A");  // scrolled on

    EXPECT_TRUE(s->setAutoPageScrollWithDelay(0));
    EXPECT_FALSE(s->isAutoPageScrolling());
    auto before = s->currentPageKey();
    runtime.advance(10s);
    EXPECT_EQ(s->currentPageKey(), before);

    s->setCurrentPageWithBinaryKey(s->key("A"));
    s->previousPage();
    EXPECT_NE(s->currentPageKey(), "A");
    s->prepareForDelete();
}
