#include "sim/ble/SimBootloader.h"

#include <cstdio>

namespace sim::ble {

namespace {

const SimBootloader::Bytes kAcknowledgement{0x02, 0x00};

uint32_t u32At(const SimBootloader::Bytes& v, size_t i) {
    uint32_t value = 0;
    for (size_t b = 0; b < 4 && i + b < v.size(); ++b)
        value |= static_cast<uint32_t>(v[i + b]) << (8 * b);
    return value;
}

std::string hexAddress(uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", address);
    return text;
}

}  // namespace

SimBootloader::Personality SimBootloader::Personality::draw(uint64_t seed) {
    Personality p;
    p.imageFlag = seed % 3 == 1 ? 0 : 1;
    p.commandVersion = (seed / 3) % 2 ? 1 : 2;
    return p;
}

std::string SimBootloader::Personality::describe() const {
    return std::string(imageFlag ? "takes the image offered" : "asks for the plain image") +
           ", command version " + std::to_string(commandVersion);
}

SimBootloader::SimBootloader() : SimBootloader(Personality{}) {}

SimBootloader::SimBootloader(Personality personality) : personality_(personality) {}

void SimBootloader::setRefusal(uint8_t result) {
    std::lock_guard<std::mutex> lock(mutex_);
    refusal_ = result;
}

std::optional<std::vector<SimBootloader::Bytes>> SimBootloader::answer(const Bytes& written) {
    if (written.empty() || written[0] < 0x03 || written[0] > 0x08)
        return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    if (written[0] == 0x03)
        ++initsHeard_;
    return takeLocked(written);
}

void SimBootloader::breakLocked(const std::string& why) {
    if (!transfers_.empty() && !transfers_.back().broken)
        transfers_.back().broken = why;
}

std::vector<SimBootloader::Bytes> SimBootloader::takeLocked(const Bytes& written) {
    const uint8_t op = written[0];
    if (op == 0x08) {
        // The reboot: it starts the image it holds; no answer, it goes.
        ++reboots_;
        running_ = held_;
        return {};
    }
    if (refusal_ != 0) {
        // Busy or locked: the init and the end refused in its own form, blocks unacknowledged.
        if (op == 0x07 && open_) {
            transfers_.back().endStatus = refusal_;
            open_ = false;
        }
        if (op == 0x03 || op == 0x07)
            return {{0x01, op, refusal_}};
        return {};
    }
    switch (op) {
        case 0x03: {
            const bool repeat = open_ && transfers_.back().image.empty() && !block_;
            if (!repeat) {
                transfers_.emplace_back();
                open_ = true;
                block_.reset();
                closed_.reset();
            }
            return {{0x01, 0x03, 0x01, personality_.imageFlag, personality_.commandVersion}};
        }
        case 0x07: {
            if (!open_) {
                // The end again: its answer again (none was ever begun: refused).
                if (!transfers_.empty() && transfers_.back().endStatus)
                    return {{0x01, 0x07, *transfers_.back().endStatus}};
                return {{0x01, 0x07, 0x04}};
            }
            auto& transfer = transfers_.back();
            if (block_)
                breakLocked("the end came with the block at " + hexAddress(block_->address) +
                            " still open");
            const bool fine = !transfer.broken && !transfer.image.empty();
            transfer.endStatus = fine ? 0x01 : 0x04;
            if (fine)
                held_ = transfer.image;
            open_ = false;
            block_.reset();
            return {{0x01, 0x07, *transfer.endStatus}};
        }
        default:
            break;
    }
    if (!open_)
        return {};  // no transfer to take it into: not acknowledged
    auto& transfer = transfers_.back();
    switch (op) {
        case 0x04: {
            const uint32_t address = u32At(written, 1);
            if (block_ && block_->address == address && block_->code.empty())
                return {kAcknowledgement};  // its start again
            if (block_)
                breakLocked("the block at " + hexAddress(address) + " started before the block at " +
                            hexAddress(block_->address) + " ended");
            if (transfer.image.count(address))
                breakLocked("the block at " + hexAddress(address) + " sent twice");
            block_ = Block{};
            block_->address = address;
            return {kAcknowledgement};
        }
        case 0x05: {
            if (!block_) {
                breakLocked("data outside a block");
                return {kAcknowledgement};
            }
            if (block_->lastData == written)
                return {kAcknowledgement};  // the same packet again
            const uint8_t sequence = written.size() > 1 ? written[1] : 0;
            if (sequence != block_->nextSequence) {
                breakLocked("data packet " + std::to_string(sequence) + " where " +
                            std::to_string(block_->nextSequence) + " was due in the block at " +
                            hexAddress(block_->address));
                return {kAcknowledgement};
            }
            if (written.size() > 2)
                block_->code.insert(block_->code.end(), written.begin() + 2, written.end());
            ++block_->nextSequence;
            block_->lastData = written;
            return {kAcknowledgement};
        }
        case 0x06: {
            const size_t length = written.size() > 2 ? (written[1] | written[2] << 8) : 0;
            if (!block_) {
                if (closed_ && closed_->code.size() == length)
                    return {kAcknowledgement};  // its end again
                breakLocked("a block end outside a block");
                return {kAcknowledgement};
            }
            if (length != block_->code.size())
                breakLocked("the block at " + hexAddress(block_->address) + " ended as " +
                            std::to_string(length) + " bytes, " +
                            std::to_string(block_->code.size()) + " received");
            transfer.image[block_->address] = block_->code;
            closed_ = block_;
            block_.reset();
            return {kAcknowledgement};
        }
        default:
            return {};
    }
}

std::vector<SimBootloader::Transfer> SimBootloader::transfers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return transfers_;
}

std::optional<SimBootloader::Image> SimBootloader::held() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
}

std::optional<SimBootloader::Image> SimBootloader::running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

int SimBootloader::reboots() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reboots_;
}

int SimBootloader::initsHeard() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return initsHeard_;
}

}  // namespace sim::ble
