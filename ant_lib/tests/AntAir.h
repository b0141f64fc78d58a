#pragma once
// Two ANT chips sharing one stretch of air, for tests of the ANT-FS engines: each side is a
// byte port that answers configuration commands as a chip does, and a master channel's beacon
// reaches an open slave channel on the same RF channel at every tick. Acknowledged messages and
// burst packets pass to the other side at once and are confirmed to their sender.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "FakePort.h"
#include "ant_lib/serial/DSISerial.h"

class AntAir;

class AntAirEnd : public DSISerial {
  public:
    AntAirEnd(AntAir& air, int side) : air_(air), side_(side) {}
    bool AutoInit() override { return true; }
    bool Init(uint32_t, uint8_t) override { return true; }
    uint32_t GetDeviceSerialNumber() override { return 0x1000u + static_cast<uint32_t>(side_); }
    bool Open() override { return true; }
    void Close(int8_t) override {}
    uint8_t GetDeviceNumber() override { return 0; }
    bool WriteBytes(const void* data, uint16_t size) override;

    // Bytes to the chip's host, in order.
    void deliver(const Bytes& bytes) {
        std::lock_guard<std::mutex> lock(deliveryMutex_);
        if (callback_ == nullptr)
            return;
        for (uint8_t b : bytes)
            callback_->ProcessByte(b);
    }

  private:
    AntAir& air_;
    int side_;
    std::mutex deliveryMutex_;
    std::mutex writeMutex_;  // several threads write
    Bytes pending_;          // a frame split over writes
};

class AntAir {
  public:
    AntAir() : ends_{AntAirEnd(*this, 0), AntAirEnd(*this, 1)} {}
    AntAirEnd& end(int side) { return ends_[side]; }

    // One channel period: masters are asked for their next beacon, and the last one given
    // reaches the other side; a slave that hears nothing for its search time-out closes.
    void tick() {
        for (int side = 0; side < 2; ++side) {
            std::vector<uint8_t> timedOut;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (uint8_t c = 0; c < 8; ++c) {
                    Channel& ch = channels_[side][c];
                    if (ch.type != 0x00 || ch.state < 2 || ch.searchTimeout == 255)
                        continue;
                    if (linkedMaster(side, c)) {
                        ch.missed = 0;
                    } else if (++ch.missed >= ch.searchTimeout * 20u) {
                        ch.state = 1;
                        ch.missed = 0;
                        timedOut.push_back(c);
                    }
                }
            }
            for (uint8_t c : timedOut) {
                end(side).deliver(frame(0x40, {c, 0x01, 0x01}));
                end(side).deliver(frame(0x40, {c, 0x01, 0x07}));
            }
        }
        for (int side = 0; side < 2; ++side) {
            Bytes beacon;
            bool send = false, event = false;
            uint8_t number = 0, peerNumber = 0;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (uint8_t c = 0; c < 8; ++c) {
                    Channel& ch = channels_[side][c];
                    if (ch.state != 3 || ch.type != 0x10)
                        continue;
                    event = true;
                    number = c;
                    int peer = 1 - side;
                    int pc = linkedSlave(side, c);
                    if (pc >= 0 && !ch.beacon.empty()) {
                        channels_[peer][pc].state = 3;
                        beacon = ch.beacon;
                        peerNumber = static_cast<uint8_t>(pc);
                        send = true;
                    }
                    break;
                }
            }
            if (send) {
                Bytes data{peerNumber};
                data.insert(data.end(), beacon.begin(), beacon.end());
                end(1 - side).deliver(frame(0x4E, data));
            }
            if (event)
                end(side).deliver(frame(0x40, {number, 0x01, 0x03}));
        }
    }

    void fromHost(int side, uint8_t id, const Bytes& data);
    // Every message a side wrote: id followed by data.
    std::vector<Bytes> written(int side) {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_[side];
    }
    // Drop everything the given side sends over the air (not its configuration).
    void setDeaf(int side, bool deaf) {
        std::lock_guard<std::mutex> lock(mutex_);
        deaf_[side] = deaf;
    }

  private:
    struct Channel {
        uint8_t state = 0;  // 0 unassigned, 1 assigned, 2 searching, 3 tracking / open master
        uint8_t type = 0;
        uint8_t rf = 66;
        uint16_t deviceNumber = 0;
        uint8_t deviceType = 0;
        uint8_t transmissionType = 0;
        uint8_t searchTimeout = 10;  // 2.5 s units
        uint32_t missed = 0;         // ticks without a master in reach
        Bytes beacon;
    };

    bool linkedMaster(int side, uint8_t c) {
        const Channel& me = channels_[side][c];
        for (const Channel& other : channels_[1 - side]) {
            if (other.type == 0x10 && other.state == 3 && other.rf == me.rf)
                return true;
        }
        return false;
    }

    // The open channel of the other side that hears this one, or -1.
    int linkedSlave(int side, uint8_t c) {
        const Channel& me = channels_[side][c];
        for (uint8_t p = 0; p < 8; ++p) {
            const Channel& other = channels_[1 - side][p];
            if (other.state >= 2 && other.type != me.type && other.rf == me.rf && me.state >= 2)
                return p;
        }
        return -1;
    }

    std::mutex mutex_;
    std::array<std::array<Channel, 8>, 2> channels_{};
    std::array<std::vector<Bytes>, 2> log_;
    std::array<bool, 2> deaf_{false, false};
    std::array<AntAirEnd, 2> ends_;
};

inline bool AntAirEnd::WriteBytes(const void* data, uint16_t size) {
    std::lock_guard<std::mutex> lock(writeMutex_);
    const auto* bytes = static_cast<const uint8_t*>(data);
    pending_.insert(pending_.end(), bytes, bytes + size);
    // Whole frames: sync, length, id, data, checksum; the framer's trailing zeros are skipped.
    size_t i = 0;
    while (i < pending_.size()) {
        if (pending_[i] != 0xA4) {
            ++i;
            continue;
        }
        if (i + 1 >= pending_.size())
            break;
        const size_t length = pending_[i + 1];
        if (i + 4 + length > pending_.size())
            break;
        const uint8_t id = pending_[i + 2];
        Bytes message(pending_.begin() + static_cast<long>(i + 3),
                      pending_.begin() + static_cast<long>(i + 3 + length));
        i += 4 + length;
        air_.fromHost(side_, id, message);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(i));
    return true;
}

inline void AntAir::fromHost(int side, uint8_t id, const Bytes& data) {
    std::vector<std::pair<int, Bytes>> out;  // (side, frame), sent after the lock
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Bytes logged{id};
        logged.insert(logged.end(), data.begin(), data.end());
        log_[side].push_back(logged);
        const uint8_t c = data.empty() ? 0 : (data[0] & 0x1F) % 8;
        Channel& ch = channels_[side][c];
        auto respond = [&](uint8_t code) {
            out.push_back({side, frame(0x40, {data[0], id, code})});
        };
        auto event = [&](uint8_t code) { out.push_back({side, frame(0x40, {c, 0x01, code})}); };
        switch (id) {
            case 0x42:
                ch.type = data[1];
                ch.state = 1;
                respond(0);
                break;
            case 0x41:
                ch = Channel{};
                respond(0);
                break;
            case 0x45:
                ch.rf = data[1];
                respond(0);
                break;
            case 0x44:
                ch.searchTimeout = data[1];
                respond(0);
                break;
            case 0x51:
                ch.deviceNumber = static_cast<uint16_t>(data[1] | (data[2] << 8));
                ch.deviceType = data[3];
                ch.transmissionType = data[4];
                respond(0);
                break;
            case 0x4B:
                ch.state = ch.type == 0x10 ? 3 : 2;
                respond(0);
                break;
            case 0x4C:
                ch.state = 1;
                ch.beacon.clear();
                respond(0);
                event(0x07);
                break;
            case 0x4A:
                channels_[side] = {};
                out.push_back({side, frame(0x6F, {0x20})});
                break;
            case 0x4D: {
                const uint8_t rc = data[0] % 8;
                if (data[1] == 0x52) {
                    out.push_back({side, frame(0x52, {data[0], channels_[side][rc].state})});
                } else if (data[1] == 0x51) {
                    Channel shown = channels_[side][rc];
                    const int m = linkedSlave(side, rc);
                    if (m >= 0 && shown.state == 3) {
                        const Channel& master = channels_[1 - side][m];
                        shown.deviceNumber = master.deviceNumber;
                        shown.deviceType = master.deviceType;
                        shown.transmissionType = master.transmissionType;
                    }
                    out.push_back(
                        {side, frame(0x51, {data[0], static_cast<uint8_t>(shown.deviceNumber),
                                            static_cast<uint8_t>(shown.deviceNumber >> 8),
                                            shown.deviceType, shown.transmissionType})});
                }
                break;
            }
            case 0x4E:
                if (ch.type == 0x10)
                    ch.beacon.assign(data.begin() + 1, data.end());
                break;
            case 0x4F:
            case 0x50: {
                const int peer = linkedSlave(side, c);
                const bool last = id == 0x4F || (data[0] & 0x80) != 0;
                if (peer >= 0 && !deaf_[side]) {
                    Bytes forwarded = data;
                    forwarded[0] = static_cast<uint8_t>((data[0] & 0xE0) | peer);
                    out.push_back({1 - side, frame(id, forwarded)});
                    if (last)
                        event(0x05);
                } else if (last) {
                    event(0x06);
                }
                break;
            }
            default:
                if (!data.empty())
                    respond(0);
                break;
        }
    }
    for (auto& [target, bytes] : out)
        end(target).deliver(bytes);
}
