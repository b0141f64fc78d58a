// The lock with a time-out: refused while another thread holds it, taken once it is let go,
// and guarding data the way a plain mutex does (run under the thread sanitizer as well).

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/runtime/TimedMutex.h"

using namespace std::chrono_literals;

TEST(TimedMutex, RefusedWhileHeldElsewhereAndTakenOnceLetGo) {
    platform::TimedMutex mutex;
    std::unique_lock<platform::TimedMutex> held(mutex);
    std::thread other([&] {
        EXPECT_FALSE(mutex.try_lock());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(mutex.try_lock_for(20ms));
        EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
    });
    other.join();
    held.unlock();
    std::thread taker([&] {
        ASSERT_TRUE(mutex.try_lock_for(10s));
        mutex.unlock();
    });
    taker.join();
}

TEST(TimedMutex, GuardsDataAcrossThreads) {
    platform::TimedMutex mutex;
    int counter = 0;
    auto add = [&] {
        for (int i = 0; i < 1000; ++i) {
            if (i % 2) {
                std::lock_guard<platform::TimedMutex> lock(mutex);
                ++counter;
            } else {
                std::unique_lock<platform::TimedMutex> lock(mutex, 10s);
                ASSERT_TRUE(lock.owns_lock());
                ++counter;
            }
        }
    };
    std::thread first(add), second(add);
    first.join();
    second.join();
    EXPECT_EQ(counter, 2000);
}
