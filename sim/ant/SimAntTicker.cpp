#include "sim/ant/SimAntTicker.h"

#include "ant_lib/system/DSIThread.h"

namespace simant {

SimAntTicker::SimAntTicker(std::shared_ptr<SimAntChip> chip)
    : chip_(std::move(chip)), wake_(chip_->wake()) {
    chip_->followClock(&DSIThread_GetSystemTime);
    thread_ = std::thread([this] { run(); });
}

SimAntTicker::~SimAntTicker() {
    stop_ = true;
    wake_->bump();
    thread_.join();
}

void SimAntTicker::run() {
    DSIThread_SetThreadName("ANTSimRadio");
    for (;;) {
        // Read before the stop flag and the chip are looked at: a stop or a change made
        // meanwhile ends the sleep at once.
        const uint64_t seen = wake_->generation();
        if (stop_)
            return;
        chip_->tick(DSIThread_GetSystemTime());
        wake_->sleepUntil(seen, chip_->nextDue());
    }
}

}  // namespace simant
