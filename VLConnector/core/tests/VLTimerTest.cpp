#include <gtest/gtest.h>

#include <algorithm>

#include "VLConnector/core/VLAPIBlocks.h"
#include "VLConnector/core/VLTimer.h"
#include "platform/runtime/ManualRuntime.h"

using platform::ManualRuntime;

namespace {

struct CountingDelegate : VLTimerDelegate {
    int expired = 0;
    void timerDidExpire(VLTimer&) override { ++expired; }
};

struct RecordingTracker : VLAPIBlocksTracker {
    int added = 0, removed = 0;
    void vlAPIBlocksTrackingDidAddPendingBlock(const VLBlockHandle& h) override {
        ++added;
        VLAPIBlocksTracker::vlAPIBlocksTrackingDidAddPendingBlock(h);
    }
    void vlAPIBlocksTrackingDidRemovePendingBlock(const VLBlockHandle& h) override {
        ++removed;
        VLAPIBlocksTracker::vlAPIBlocksTrackingDidRemovePendingBlock(h);
    }
};

}  // namespace

TEST(VLTimer, StartTwiceAndRestartAfterOneShotFired) {
    ManualRuntime rt;
    CountingDelegate delegate;
    VLTimer timer(&delegate, 2.0, false);
    EXPECT_TRUE(timer.start());
    EXPECT_FALSE(timer.start());
    rt.advanceSeconds(2.0);
    EXPECT_EQ(delegate.expired, 1);
    EXPECT_FALSE(timer.isRunning());
    EXPECT_TRUE(timer.start());
    rt.advanceSeconds(10.0);
    EXPECT_EQ(delegate.expired, 2);
}

TEST(VLTimer, ResetRestartsTheFullInterval) {
    ManualRuntime rt;
    int fired = 0;
    VLTimer timer([&] { ++fired; }, 29.0, false);
    ASSERT_TRUE(timer.start());
    rt.advanceSeconds(20.0);
    EXPECT_TRUE(timer.reset());
    rt.advanceSeconds(28.9);
    EXPECT_EQ(fired, 0);
    rt.advanceSeconds(0.1);
    EXPECT_EQ(fired, 1);
}

TEST(VLTimer, InvalidConfigurationsNeitherStartNorReset) {
    ManualRuntime rt;
    CountingDelegate delegate;
    VLTimer zero(&delegate, 0.0, true);
    EXPECT_FALSE(zero.start());
    EXPECT_FALSE(zero.reset());
    EXPECT_FALSE(zero.performHandlerThenStart());
    VLTimer none(VLTimer::Block{}, 1.0, true);
    EXPECT_FALSE(none.start());
    EXPECT_FALSE(none.cancel());
    rt.advanceSeconds(5);
    EXPECT_EQ(delegate.expired, 0);
}

TEST(VLTimer, RepeatingTimerFiresUntilCancelled) {
    ManualRuntime rt;
    int fired = 0;
    VLTimer timer([&] { ++fired; }, 5.0, true);
    ASSERT_TRUE(timer.performHandlerThenStart());
    EXPECT_EQ(fired, 1);
    rt.advanceSeconds(5000.0);
    EXPECT_EQ(fired, 1001);
    EXPECT_TRUE(timer.cancel());
    EXPECT_FALSE(timer.cancel());
    rt.advanceSeconds(50.0);
    EXPECT_EQ(fired, 1001);
}

TEST(VLTimer, HandlerMayDestroyItsTimer) {
    ManualRuntime rt;
    struct Owner : VLTimerDelegate {
        std::unique_ptr<VLTimer> timer;
        void timerDidExpire(VLTimer&) override { timer.reset(); }
    } owner;
    owner.timer = VLTimer::timerWithDelegate(&owner, 1.0, true);
    owner.timer->start();
    rt.advanceSeconds(3.0);
    EXPECT_EQ(owner.timer, nullptr);
}

TEST(VLAPIBlocks, RunsAfterTheDelayAndLeavesTheTrackerOnce) {
    ManualRuntime rt;
    RecordingTracker tracker;
    int ran = 0;
    auto handle = vlapi_performBlock(
        &tracker, [&] { ++ran; }, 2.0);
    EXPECT_EQ(tracker.vlAPIBlocksTrackingGetPendingBlocks().size(), 1u);
    rt.advanceSeconds(1.9);
    EXPECT_EQ(ran, 0);
    rt.advanceSeconds(0.1);
    EXPECT_EQ(ran, 1);
    // Cancelling a handle that already ran changes nothing.
    vlapi_cancelBlock(handle);
    EXPECT_EQ(tracker.added, 1);
    EXPECT_EQ(tracker.removed, 1);
    EXPECT_TRUE(tracker.vlAPIBlocksTrackingGetPendingBlocks().empty());
}

TEST(VLAPIBlocks, CancelledBlocksNeverRun) {
    ManualRuntime rt;
    RecordingTracker tracker;
    int ran = 0;
    auto first = vlapi_performBlock(
        &tracker, [&] { ++ran; }, 1.0);
    vlapi_performBlock<int>(
        &tracker, [&](int v) { ran += v; }, 10, 1.0);
    vlapi_cancelBlock(first);
    vlapi_cancelBlock(first);
    EXPECT_EQ(tracker.removed, 1);
    vlapi_cancelAllBlocks(&tracker);
    EXPECT_EQ(tracker.removed, 2);
    rt.advanceSeconds(5.0);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(vlapi_performBlock(&tracker, nullptr, 1.0), nullptr);
    vlapi_cancelAllBlocks(nullptr);  // an owner that does not track: nothing happens
    int untracked = 0;
    vlapi_performBlock(
        nullptr, [&] { ++untracked; }, 0.5);
    rt.advanceSeconds(0.5);
    EXPECT_EQ(untracked, 1);
}
