#pragma once
// The debug facility of a simulated strap's firmware, behind its firmware control point
// (0xE002): the debug switch (0x0A on, 0x0C off), the debug mode (0x40: 1 stream, 2 codes,
// 4 command; taken only while debugging is off) and the debug commands (0x41) that read and
// write its memory, carried out only while debugging is on in command mode. It keeps what it
// carried out: each state it held since when, and each command with the bytes it read.
//
//   DebugFacility facility([&] { return clock.now(); });
//   if (auto reply = facility.answer(written, refusal)) ...  // 01, request, status, ...

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/runtime/Clock.h"
#include "sim/ble/World.h"

namespace explorer {

class DebugFacility {
  public:
    using Bytes = platform::ble::Bytes;
    struct State {
        bool enabled = false;
        int mode = 1;
        bool operator==(const State&) const = default;
    };
    // A command carried out (status 1) or refused, with the bytes a read took from memory.
    struct Command {
        platform::MonoTime at{};
        uint8_t command = 0;
        uint8_t status = 0;
        Bytes replyData;  // after the command byte of the reply
        Bytes read;       // a read's bytes, in address order
    };

    explicit DebugFacility(std::function<platform::MonoTime()> now) : now_(std::move(now)) {
        held_.push_back({now_(), State{}});
    }

    // The reply to a debug request, or none for another request. `refusal` (2 not supported,
    // 3 invalid parameter, 4 failed; 0 none) is the device's answer to every request; the
    // debug switch takes 4 as done all the same (its answer for "done, with a warning").
    std::optional<Bytes> answer(const Bytes& written, uint8_t refusal) {
        if (written.empty())
            return std::nullopt;
        const uint8_t op = written[0];
        std::lock_guard<std::mutex> lock(mutex_);
        State state = held_.back().second;
        switch (op) {
            case 0x0A:
            case 0x0C:
                if (refusal == 2 || refusal == 3)
                    return Bytes{0x01, op, refusal};
                state.enabled = op == 0x0A;
                hold(state);
                return Bytes{0x01, op, uint8_t(refusal ? refusal : 0x01)};
            case 0x40: {
                const int mode = written.size() > 1 ? written[1] : -1;
                uint8_t status = 0x01;
                if (refusal)
                    status = refusal;
                else if (mode != 1 && mode != 2 && mode != 4)
                    status = 0x03;
                else if (state.enabled)
                    status = 0x04;  // a mode is set with debugging off only
                if (status == 0x01) {
                    state.mode = mode;
                    hold(state);
                }
                return Bytes{0x01, op, status};
            }
            case 0x41:
                return command(written, refusal, state);
            default:
                return std::nullopt;
        }
    }

    State current() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_.back().second;
    }
    std::optional<Command> lastCommand() const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (commands_.empty())
            return std::nullopt;
        return commands_.back();
    }

    // The states held from `since` on (the one held then first).
    std::vector<State> statesSince(platform::MonoTime since) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<State> out;
        for (size_t i = 0; i < held_.size(); ++i)
            if (i + 1 == held_.size() || held_[i + 1].first >= since)
                out.push_back(held_[i].second);
        return out;
    }
    std::vector<Command> commandsSince(platform::MonoTime since) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Command> out;
        for (const auto& c : commands_)
            if (c.at >= since)
                out.push_back(c);
        return out;
    }

  private:
    void hold(const State& state) {
        if (!(state == held_.back().second))
            held_.push_back({now_(), state});
        while (held_.size() > 256)
            held_.erase(held_.begin());
    }

    uint8_t byteAt(uint16_t address) const {
        auto it = memory_.find(address);
        return it != memory_.end() ? it->second : static_cast<uint8_t>(address * 7 + 3);
    }

    // 0x41, command, parameters: reads answer their size and the bytes; writes answer 0.
    Bytes command(const Bytes& written, uint8_t refusal, const State& state) {
        Command done;
        done.at = now_();
        done.command = written.size() > 1 ? written[1] : 0;
        const Bytes params(written.begin() + std::min<size_t>(2, written.size()), written.end());
        auto u16 = [&](size_t i) { return static_cast<uint16_t>(params[i] | params[i + 1] << 8); };
        uint8_t status = 0x01;
        if (refusal)
            status = refusal;
        else if (!state.enabled || state.mode != 4)
            status = 0x04;
        else
            switch (done.command) {
                case 1:  // read register: size (1 or 2), address
                case 3:  // read memory: size (1 to 16), address
                {
                    const size_t most = done.command == 1 ? 2 : 16;
                    if (params.size() != 3 || params[0] < 1 || params[0] > most ||
                        (done.command == 1 && params[0] != 1 && params[0] != 2)) {
                        status = 0x03;
                        break;
                    }
                    for (uint16_t i = 0; i < params[0]; ++i)
                        done.read.push_back(byteAt(static_cast<uint16_t>(u16(1) + i)));
                    done.replyData.push_back(params[0]);
                    done.replyData.insert(done.replyData.end(), done.read.begin(), done.read.end());
                    break;
                }
                case 2: {  // write register: size (1 or 2), address, operation, value
                    const size_t size = params.empty() ? 0 : params[0];
                    if ((size != 1 && size != 2) || params.size() != 4 + size || params[3] > 2) {
                        status = 0x03;
                        break;
                    }
                    for (size_t i = 0; i < size; ++i) {
                        const auto at = static_cast<uint16_t>(u16(1) + i);
                        const uint8_t value = params[4 + i];
                        // 0 sets, 1 sets the bits given, 2 clears them.
                        memory_[at] = params[3] == 0   ? value
                                      : params[3] == 1 ? uint8_t(byteAt(at) | value)
                                                       : uint8_t(byteAt(at) & ~value);
                    }
                    done.replyData = {0x00};
                    break;
                }
                case 4: {  // write memory: length, address, the bytes
                    if (params.size() < 4 || params.size() != 3u + params[0]) {
                        status = 0x03;
                        break;
                    }
                    for (size_t i = 0; i < params[0]; ++i)
                        memory_[static_cast<uint16_t>(u16(1) + i)] = params[3 + i];
                    done.replyData = {0x00};
                    break;
                }
                default:
                    status = 0x02;
                    break;
            }
        done.status = status;
        if (status != 0x01)
            done.replyData.clear(), done.read.clear();
        commands_.push_back(done);
        while (commands_.size() > 256)
            commands_.erase(commands_.begin());
        Bytes reply{0x01, 0x41, status, done.command};
        reply.insert(reply.end(), done.replyData.begin(), done.replyData.end());
        return reply;
    }

    std::function<platform::MonoTime()> now_;
    mutable std::mutex mutex_;  // answered on the radio's queue, read by the checks
    std::vector<std::pair<platform::MonoTime, State>> held_;
    std::map<uint16_t, uint8_t> memory_;
    std::vector<Command> commands_;
};

}  // namespace explorer
