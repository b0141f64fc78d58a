#pragma once
// What the ANT-FS fuzz targets share: an engine with its real worker and timer threads, on a
// clock that moves only when the target moves it, over a framer whose port answers at once like
// a chip.
//
// A step of an input ends once every other thread of the process is asleep and what the chip
// answered has reached the engine: the engine's threads have done all the step brought, so the
// next step meets the same state on every run, whatever the machine's speed. A timed wait ends
// when it is woken or when the target moves time past its end, never on the real clock.

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ant_lib/serial/ANTMessage.h"
#include "ant_lib/serial/DSIANTMessageProcessor.h"
#include "ant_lib/serial/DSIFramerANT.h"
#include "ant_lib/serial/DSISerial.h"
#include "ant_lib/system/CRC.h"
#include "ant_lib/system/DSIClock.h"
#include "ant_lib/system/DSIThread.h"
#include "ant_lib/tests/ThreadsAsleep.h"
#include "platform/fuzzing/FuzzInput.h"

// The sanitizers' summary line, where the target runs under one.
extern "C" void __sanitizer_report_error_summary(const char* summary) __attribute__((weak));

// Time moves only through advance(). A timed wait sleeps on its condition until it is signalled
// or until advance() passes its end, which wakes it under its own mutex, so no wake is lost.
class LockstepClock : public DSIClockSource {
  public:
    LockstepClock() { DSIClock_Install(this); }
    ~LockstepClock() override { DSIClock_Install(nullptr); }
    LockstepClock(const LockstepClock&) = delete;
    LockstepClock& operator=(const LockstepClock&) = delete;

    uint32_t systemTimeMs() override { return static_cast<uint32_t>(now_.load()); }

    uint8_t timedWait(pthread_cond_t* cond, pthread_mutex_t* mutex,
                      uint32_t milliseconds) override {
        const uint64_t deadline = now_.load() + milliseconds;
        const Waiter waiter{cond, mutex, deadline};
        add(waiter);
        // One wake-up, as a real wait may give: every caller looks at its own predicate and
        // the time again.
        const int result = pthread_cond_wait(cond, mutex);
        remove(waiter);
        if (result != 0)
            return DSI_THREAD_EFAIL;
        return now_.load() >= deadline ? DSI_THREAD_ETIMEOUT : DSI_THREAD_ENONE;
    }

    void sleep(uint32_t milliseconds) override {
        const uint64_t deadline = now_.load() + milliseconds;
        pthread_mutex_lock(&sleepMutex_);
        const Waiter waiter{&sleepCondition_, &sleepMutex_, deadline};
        add(waiter);
        while (now_.load() < deadline)
            pthread_cond_wait(&sleepCondition_, &sleepMutex_);
        remove(waiter);
        pthread_mutex_unlock(&sleepMutex_);
    }

    // Time moves only while every thread sleeps (advance()), so the engines' waits for their
    // worker's end are on this clock too: a worker that does not stop is a find of its own
    // (close()), on every machine alike, rather than a wait of seconds in real time.
    bool timesThreadEnds() const override { return true; }

    // Moves time on and wakes every wait that has come to its end. Only while the threads
    // that wait are asleep: then each holds no lock but the one its wait gave back.
    void advance(uint32_t milliseconds) {
        now_ += milliseconds;
        std::vector<Waiter> due;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const Waiter& w : waiters_)
                if (w.deadline <= now_.load())
                    due.push_back(w);
        }
        for (const Waiter& w : due) {
            pthread_mutex_lock(w.mutex);
            pthread_cond_broadcast(w.cond);
            pthread_mutex_unlock(w.mutex);
        }
    }

    // The earliest end of a wait, if any is waiting.
    bool nextDeadline(uint64_t& deadline) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (waiters_.empty())
            return false;
        deadline = waiters_.front().deadline;
        for (const Waiter& w : waiters_)
            deadline = std::min(deadline, w.deadline);
        return true;
    }
    uint64_t now() const { return now_.load(); }

    // The ends of the waits under way, for a report.
    std::vector<uint64_t> deadlines() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<uint64_t> ends;
        for (const Waiter& w : waiters_)
            ends.push_back(w.deadline);
        return ends;
    }

  private:
    struct Waiter {
        pthread_cond_t* cond;
        pthread_mutex_t* mutex;
        uint64_t deadline;
        bool operator==(const Waiter&) const = default;
    };
    void add(const Waiter& waiter) {
        std::lock_guard<std::mutex> lock(mutex_);
        waiters_.push_back(waiter);
    }
    void remove(const Waiter& waiter) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find(waiters_.begin(), waiters_.end(), waiter);
        if (it != waiters_.end())
            waiters_.erase(it);
    }

    std::atomic<uint64_t> now_{1000};
    std::mutex mutex_;
    std::vector<Waiter> waiters_;
    pthread_mutex_t sleepMutex_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t sleepCondition_ = PTHREAD_COND_INITIALIZER;
};

// A chip that answers on the writer's thread: configuration commands with "no error", a
// request for the channel status or id with a plain answer, and acknowledged and burst data
// with the end of the transfer (completed, or failed while failTransfers is set). It keeps each
// channel's state as a chip does (assigned, searching once opened, tracking once something was
// heard, closed again with an event). Broadcast data goes out unanswered.
class AnsweringChip : public DSISerial {
  public:
    static constexpr uint8_t kUnassigned = 0, kAssigned = 1, kSearching = 2, kTracking = 3;

    std::atomic<bool> failTransfers{false};

    bool AutoInit() override { return true; }
    bool Init(uint32_t, uint8_t) override { return true; }
    uint32_t GetDeviceSerialNumber() override { return 0x2468ACE0; }
    bool Open() override { return true; }
    void Close(int8_t) override {}
    uint8_t GetDeviceNumber() override { return 0; }

    // Every channel unassigned, transfers going through.
    void reset() {
        failTransfers = false;
        std::fill(std::begin(states_), std::end(states_), kUnassigned);
    }

    // Something came in on the channel: a searching channel now tracks.
    void heard(uint8_t channel) {
        uint8_t& state = states_[channel & CHANNEL_NUMBER_MASK];
        if (state == kSearching)
            state = kTracking;
    }

    bool WriteBytes(const void* data, uint16_t size) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        if (size < 4 || bytes[0] != MESG_TX_SYNC || bytes[1] + 4u > size)
            return true;
        const uint8_t id = bytes[2];
        const uint8_t* body = bytes + 3;
        const uint8_t channel = bytes[1] > 0 ? (body[0] & CHANNEL_NUMBER_MASK) : 0;
        uint8_t& state = states_[channel];
        const uint8_t transferEnd =
            failTransfers ? EVENT_TRANSFER_TX_FAILED : EVENT_TRANSFER_TX_COMPLETED;
        switch (id) {
            case MESG_BROADCAST_DATA_ID:
                return true;
            case MESG_ACKNOWLEDGED_DATA_ID:
                answer(MESG_RESPONSE_EVENT_ID, {channel, MESG_EVENT_ID, transferEnd});
                return true;
            case MESG_BURST_DATA_ID:
                if (body[0] & SEQUENCE_LAST_MESSAGE)
                    answer(MESG_RESPONSE_EVENT_ID, {channel, MESG_EVENT_ID, transferEnd});
                return true;
            case MESG_REQUEST_ID:
                if (bytes[1] >= 2 && body[1] == MESG_CHANNEL_STATUS_ID)
                    answer(MESG_CHANNEL_STATUS_ID, {channel, state});
                else if (bytes[1] >= 2 && body[1] == MESG_CHANNEL_ID_ID)
                    answer(MESG_CHANNEL_ID_ID, {channel, 0x34, 0x12, 1, 5});
                return true;
            default:
                break;
        }
        answer(MESG_RESPONSE_EVENT_ID, {channel, id, RESPONSE_NO_ERROR});
        if (id == kAssign)
            state = kAssigned;
        else if (id == kUnassign)
            state = kUnassigned;
        else if (id == kOpen || id == kOpenScan)
            state = kSearching;
        else if (id == kClose && state >= kSearching) {
            state = kAssigned;
            answer(MESG_RESPONSE_EVENT_ID, {channel, MESG_EVENT_ID, kEventChannelClosed});
        }
        return true;
    }

    void answer(uint8_t id, std::vector<uint8_t> data) {
        std::vector<uint8_t> frame{MESG_TX_SYNC, static_cast<uint8_t>(data.size()), id};
        frame.insert(frame.end(), data.begin(), data.end());
        frame.push_back(CheckSum_Calc8(frame.data(), static_cast<uint16_t>(frame.size())));
        for (uint8_t byte : frame)
            callback_->ProcessByte(byte);
    }

  private:
    static constexpr uint8_t kUnassign = 0x41, kAssign = 0x42, kOpen = 0x4B, kClose = 0x4C,
                             kOpenScan = 0x5B, kEventChannelClosed = 0x07;
    uint8_t states_[CHANNEL_NUMBER_MASK + 1] = {};
};

// The clock, the chip and the framer an engine works through; made once per process (the
// framer's receive ring is large) and made ready for each input's engine with begin().
class AntfsBench {
  public:
    AntfsBench() : framer(&chip) { chip.SetCallback(&framer); }

    void begin() {
        chip.reset();
        framer.Init();
    }

    // Ends a step: waits until the engine's threads sleep, then hands what the chip sent back
    // to the engine as the library's message thread does, until nothing more comes.
    void settle(DSIANTMessageProcessor& engine) {
        for (int round = 0; round < kMostRounds; ++round) {
            waitUntilAsleep();
            bool delivered = false;
            ANT_MESSAGE message{};
            for (;;) {
                const uint16_t size = framer.GetMessage(&message, MESG_MAX_SIZE_VALUE);
                if (size == DSI_FRAMER_TIMEDOUT)
                    break;
                if (size == DSI_FRAMER_ERROR)
                    continue;
                engine.ProcessMessage(&message, size);
                delivered = true;
            }
            if (!delivered)
                return;
        }
    }

    // A message of the channel from the air, then the end of the step.
    void receive(DSIANTMessageProcessor& engine, uint8_t id, const std::vector<uint8_t>& data) {
        if (!data.empty() && (id == MESG_BROADCAST_DATA_ID || id == MESG_ACKNOWLEDGED_DATA_ID ||
                              id == MESG_BURST_DATA_ID))
            chip.heard(data[0]);
        ANT_MESSAGE message{};
        message.ucMessageID = id;
        const size_t size = std::min<size_t>(data.size(), MESG_MAX_SIZE_VALUE);
        std::copy_n(data.begin(), size, message.aucData);
        engine.ProcessMessage(&message, static_cast<uint16_t>(size));
        settle(engine);
    }

    // The input records both targets share, by `kind`: 0 any message of the channel (id, then
    // a record of its bytes), 1 a channel event of the chip (its code), 2 time passes (a byte
    // of 50 ms), 3 the chip fails the transfers from now on, or no longer.
    void sharedRecord(uint8_t kind, platform::fuzzing::FuzzInput& input,
                      DSIANTMessageProcessor& engine, uint8_t channel) {
        switch (kind) {
            case 0: {
                const uint8_t id = input.byte();
                receive(engine, id, input.record());
                break;
            }
            case 1:
                receive(engine, MESG_RESPONSE_EVENT_ID, {channel, MESG_EVENT_ID, input.byte()});
                break;
            case 2:
                pass(engine, 50u * input.byte());
                break;
            default:
                chip.failTransfers = !chip.failTransfers;
                break;
        }
    }

    // A burst from the air: the bytes in packets of 8 (the last one filled up with zeros), with
    // the burst's sequence numbers, each packet a step.
    void receiveBurst(DSIANTMessageProcessor& engine, uint8_t channel, std::vector<uint8_t> bytes) {
        if (bytes.empty())
            return;
        bytes.resize((bytes.size() + 7) / 8 * 8, 0);
        uint8_t sequence = 0;
        for (size_t at = 0; at < bytes.size(); at += 8) {
            uint8_t channelByte = static_cast<uint8_t>(channel | sequence << 5);
            if (at + 8 == bytes.size())
                channelByte |= SEQUENCE_LAST_MESSAGE;
            std::vector<uint8_t> packet{channelByte};
            packet.insert(packet.end(), bytes.begin() + at, bytes.begin() + at + 8);
            receive(engine, MESG_BURST_DATA_ID, packet);
            sequence = sequence == 3 ? 1 : sequence + 1;  // 0 only for the first packet
        }
    }

    // Closes the engine as its owner does, on a thread of its own: while the engine waits for
    // its worker to stop, time passes as it would. A worker that has not stopped when every
    // thread sleeps and the next end of a wait is that of the engine's wait for it is a find
    // (the engine would end it by force).
    template <typename Engine>
    void close(Engine& engine) {
        const uint64_t start = clock.now();
        closer_.start([](void* e) { static_cast<Engine*>(e)->Close(); }, &engine);
        while (!closer_.done()) {
            waitUntilAsleep();
            uint64_t next = 0;
            if (closer_.done() || !clock.nextDeadline(next))
                continue;
            if (next >= start + kStopLimitMs) {
                reportStuckClose(start);
                std::abort();
            }
            clock.advance(
                static_cast<uint32_t>(std::max<uint64_t>(next, clock.now() + 1) - clock.now()));
        }
    }

    // Time passes: from the end of one wait to the next, each step ended as above.
    void pass(DSIANTMessageProcessor& engine, uint32_t milliseconds) {
        const uint64_t end = clock.now() + milliseconds;
        while (clock.now() < end) {
            uint64_t next = end;
            if (clock.nextDeadline(next))
                next = std::clamp(next, clock.now() + 1, end);
            clock.advance(static_cast<uint32_t>(next - clock.now()));
            settle(engine);
        }
    }

    LockstepClock clock;  // first: the framer and every engine thread use it to the end
    AnsweringChip chip;
    DSIFramerANT framer;

  private:
    // The thread that closes the engines: one for the process, since a thread started for each
    // input would cost more than the rest of a short input. Between closes it waits for the
    // next one.
    class Closer {
      public:
        Closer() : thread_([this] { run(); }) {}
        ~Closer() {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                quit_ = true;
            }
            wake_.notify_one();
            thread_.join();
        }
        Closer(const Closer&) = delete;
        Closer& operator=(const Closer&) = delete;

        void start(void (*job)(void*), void* argument) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                job_ = job;
                argument_ = argument;
                done_ = false;
            }
            wake_.notify_one();
        }
        bool done() const { return done_.load(); }
        // Its thread while it has nothing to close: then it touches nothing the engine uses, so
        // a look at the engine's threads may leave it out. 0 while it closes.
        long idleThread() const { return done_.load() ? tid_.load() : 0; }

      private:
        void run() {
            tid_ = syscall(SYS_gettid);
            std::unique_lock<std::mutex> lock(mutex_);
            for (;;) {
                wake_.wait(lock, [&] { return quit_ || job_ != nullptr; });
                if (quit_)
                    return;
                void (*job)(void*) = std::exchange(job_, nullptr);
                void* argument = argument_;
                lock.unlock();
                job(argument);
                done_ = true;
                lock.lock();
            }
        }

        std::mutex mutex_;
        std::condition_variable wake_;
        void (*job_)(void*) = nullptr;  // under mutex_
        void* argument_ = nullptr;      // under mutex_
        bool quit_ = false;             // under mutex_
        std::atomic<bool> done_{true};
        std::atomic<long> tid_{0};
        std::thread thread_;  // last: runs on the members above
    };

    static constexpr int kMostRounds = 64;

    // The engines wait 9 s for their worker to stop.
    static constexpr uint64_t kStopLimitMs = 9000;
    const long self_ = syscall(SYS_gettid);
    // The fuzzing engine's own threads, alive before the bench, never touch the engine.
    ThreadStates threads_{ThreadStates::IgnoringThoseAlive{self_}};
    Closer closer_;  // after threads_: its thread is looked at

    // What a find of close() needs to be understood: the waits under way (their ends from the
    // start of the close) and the state of every thread. A fuzzing engine may have closed the
    // target's standard error; the sanitizer's report still reaches its log.
    void reportStuckClose(uint64_t start) {
        std::string report = "the ANT-FS engine's worker did not stop when closed; waits end at";
        for (uint64_t end : clock.deadlines())
            report += " +" + std::to_string(end - start) + " ms";
        if (DIR* tasks = opendir("/proc/self/task")) {
            while (const dirent* entry = readdir(tasks)) {
                if (entry->d_name[0] == '.')
                    continue;
                const std::string path = std::string("/proc/self/task/") + entry->d_name + "/stat";
                if (FILE* stat = std::fopen(path.c_str(), "r")) {
                    char line[128] = {};
                    if (std::fgets(line, sizeof line, stat) != nullptr)
                        report += "\n  thread " + std::string(line, std::strcspn(line, "\n"));
                    std::fclose(stat);
                }
            }
            closedir(tasks);
        }
        std::fprintf(stderr, "%s\n", report.c_str());
        if (__sanitizer_report_error_summary != nullptr)
            __sanitizer_report_error_summary(report.c_str());
    }

    void waitUntilAsleep() {
        while (!threads_.othersAsleep(self_, closer_.idleThread())) {
            // Room for the others to run before the next look, which costs a walk of /proc.
            for (int i = 0; i < 8; ++i)
                sched_yield();
        }
    }
};
