#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "ant_lib/system/ManualDSIClock.h"
#include "sim/ant/SimAntPort.h"
#include "sim/ant/SimAntWorld.h"

namespace {

using simant::antFrame;
using simant::Bytes;

// Counts the broadcast frames the port's receive thread delivers.
class PageCounter : public DSISerialCallback {
  public:
    void ProcessByte(uint8_t byte) override {
        std::lock_guard<std::mutex> lock(mutex_);
        frame_.push_back(byte);
        if (frame_.size() >= 2 && frame_.size() == frame_[1] + 4u) {
            if (frame_[2] == 0x4E)
                ++pages_;
            frame_.clear();
            changed_.notify_all();
        }
    }
    void Error(uint8_t) override {}

    // Waits (bounded, in real time) until `count` pages came; the number that came.
    int waitFor(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return pages_ >= count; });
        return pages_;
    }
    int pages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return pages_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Bytes frame_;
    int pages_ = 0;
};

// Frames written in one go.
void write(simant::SimAntPort& port, const std::vector<std::pair<uint8_t, Bytes>>& messages) {
    Bytes bytes;
    for (const auto& [id, data] : messages) {
        const Bytes frame = antFrame(id, data);
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    port.WriteBytes(bytes.data(), static_cast<uint16_t>(bytes.size()));
}

// The chip's radio runs on the ANT library clock and sleeps until a page is due: a channel the
// host opens, even after a long quiet time, gets one page per period from its opening on.
TEST(SimAntTickerTest, PagesComeOnePerPeriodFromTheOpening) {
    ManualDSIClock clock;
    PageCounter counter;
    {
        simant::SimAntPort port(simant::SimAntWorld::builtin().makeChip());
        port.SetCallback(&counter);
        ASSERT_TRUE(port.Open());
        clock.advance(60000);  // nothing open for a minute
        write(port, {{0x46, {0x00, 0x3C, 0x7E, 0x19, 0xD4, 0xA2, 0x58, 0xE6, 0x0B}},
                     {0x42, {0, 0x00, 0}},
                     {0x51, {0, 0, 0, 120, 0}},
                     {0x43, {0, 0x86, 0x1F}},  // 8070: a page every 246 ms
                     {0x45, {0, 57}},
                     {0x4B, {0}}});
        clock.advance(245);
        clock.advance(1);
        EXPECT_EQ(counter.waitFor(1), 1);
        clock.advance(246);
        EXPECT_EQ(counter.waitFor(2), 2);
        clock.advance(245);
        port.Close();
    }
    EXPECT_EQ(counter.pages(), 2);
}

}  // namespace
