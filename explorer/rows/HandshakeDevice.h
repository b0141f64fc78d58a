#pragma once
// The connection control point of a simulated device (0xE009): answers the application
// handshake as its way says (accepts, refuses, is held by another application, never answers,
// stops answering after the application's UUID), answers with the id it handed out, and keeps
// what it carried out: the shutdowns and software resets.
//
//   HandshakeDevice device(HandshakeDevice::Way::Accepts, 7);
//   rule.respond = [&device](const Bytes& w) { return device.answer(w, uuid); };

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/ble/World.h"

namespace explorer {

class HandshakeDevice {
  public:
    using Bytes = platform::ble::Bytes;
    enum class Way { Accepts, Refuses, HeldByAnother, NeverAnswers, StopsAfterUuid };
    static constexpr const char* kHolder = "Rival Rider";

    HandshakeDevice(Way way, uint8_t id) : way_(way), id_(id ? id : 1) {}

    static const char* describe(Way way) {
        switch (way) {
            case Way::Accepts: return "accepts the application";
            case Way::Refuses: return "refuses the application";
            case Way::HeldByAnother: return "is held by another application";
            case Way::NeverAnswers: return "never answers the handshake";
            case Way::StopsAfterUuid: return "stops answering after the application's UUID";
        }
        return "";
    }

    void setWay(Way way) {
        std::lock_guard<std::mutex> lock(mutex_);
        way_ = way;
    }

    // The notifications a write to the control point brings (on `characteristic`).
    std::vector<sim::ble::Reply> answer(const Bytes& written, const platform::ble::Uuid& characteristic) {
        using namespace std::chrono_literals;
        std::lock_guard<std::mutex> lock(mutex_);
        if (written.empty())
            return {};
        const uint8_t op = written[0];
        if (op == 0x07 || op == 0x08) {
            ++(op == 0x07 ? shutdowns_ : resets_);
            return {};
        }
        if (op < 0x02 || op > 0x06 || way_ == Way::NeverAnswers)
            return {};
        if (way_ == Way::StopsAfterUuid && op > 0x03)
            return {};
        // A request naming another id than the one handed out is refused (result 2).
        const bool ours = op == 0x02 || (written.size() >= 2 && written[1] == id_);
        std::vector<sim::ble::Reply> replies{
            {characteristic, {0x01, op, uint8_t(ours ? 0x01 : 0x02), id_}, 20ms}};
        if (op != 0x06 || !ours)
            return replies;
        Bytes verdict{0x06, id_, 0x01};
        if (way_ == Way::Refuses)
            verdict[2] = 0x02;
        if (way_ == Way::HeldByAnother) {
            const std::string holder = kHolder;
            verdict[2] = 0x03;
            verdict.push_back(static_cast<uint8_t>(holder.size()));
            verdict.insert(verdict.end(), holder.begin(), holder.end());
        }
        replies.push_back({characteristic, std::move(verdict), 40ms});
        return replies;
    }

    // What it carried out.
    int shutdowns() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return shutdowns_;
    }
    int resets() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return resets_;
    }

  private:
    mutable std::mutex mutex_;  // answered on the radio's queue, read by the checks
    Way way_;
    uint8_t id_;
    int shutdowns_ = 0;
    int resets_ = 0;
};

}  // namespace explorer
