#pragma once
// Runs a simulated chip's radio on the ANT library clock: a thread that sleeps until the next
// time one of the chip's channels (or a transfer waiting for its slot) is due, or until the
// host or a test changes what is due, and then runs the radio up to the present.

#include <atomic>
#include <memory>
#include <thread>

#include "sim/ant/SimAntChip.h"

namespace simant {

class SimAntTicker {
  public:
    explicit SimAntTicker(std::shared_ptr<SimAntChip> chip);
    ~SimAntTicker();
    SimAntTicker(const SimAntTicker&) = delete;
    SimAntTicker& operator=(const SimAntTicker&) = delete;

  private:
    void run();

    std::shared_ptr<SimAntChip> chip_;
    std::shared_ptr<SimAntWake> wake_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace simant
