#include "sim/ant/SimAntAir.h"

#include <algorithm>

namespace simant {

std::shared_ptr<SimAntChip> SimAntAir::addChip(uint8_t channels, uint32_t serialNumber) {
    auto chip = std::make_shared<SimAntChip>(channels, 8, serialNumber);
    chip->joinAir(shared_from_this());
    return chip;
}

void SimAntAir::setInFlight(InFlight filter) {
    std::lock_guard<std::mutex> lock(*lock_);
    inFlight_ = std::move(filter);
}

void SimAntAir::setInReach(SimAntChip& chip, bool inReach) {
    {
        std::lock_guard<std::mutex> lock(*lock_);
        chip.inReach_ = inReach;
    }
    wake_->bump();  // a transfer waiting for a master now out of reach fails
}

void SimAntAir::join(SimAntChip* chip) {
    std::lock_guard<std::mutex> lock(*lock_);
    chips_.push_back(chip);
}

void SimAntAir::leave(SimAntChip* chip) {
    std::lock_guard<std::mutex> lock(*lock_);
    chips_.erase(std::remove(chips_.begin(), chips_.end(), chip), chips_.end());
}

}  // namespace simant
