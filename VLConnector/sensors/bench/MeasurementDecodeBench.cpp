// The heart-rate and cycling-power measurement decoders, one notification at a time as the
// Bluetooth queue runs them (the value set on the characteristic, then the locked decode), each
// beside a hand decoder of the same bytes: the same fields and running sums, with the time of
// the notification given, no lock and no copy.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "VLConnector/core/VLAPIDebugLog.h"
#include "VLConnector/sensors/heartrate/VLHeartrateMeasurementCh.h"
#include "VLConnector/sensors/power/VLCPMPowerMeasurementCh.h"
#include "platform/ble/Attributes.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kNotifications = 64;

void put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// Heart rates around 140 bpm, every other one with expended energy.
std::vector<Bytes> heartRateNotifications() {
    std::vector<Bytes> out;
    for (size_t i = 0; i < kNotifications; ++i) {
        const bool energy = i % 2;
        Bytes b{static_cast<uint8_t>(energy ? 0x08 : 0x00), static_cast<uint8_t>(130 + i % 20)};
        if (energy)
            put16(b, static_cast<uint16_t>(100 + i));
        out.push_back(b);
    }
    return out;
}

// 250 W with accumulated torque, wheel and crank revolutions, one second apart.
std::vector<Bytes> cyclingPowerNotifications() {
    std::vector<Bytes> out;
    for (size_t i = 0; i < kNotifications; ++i) {
        Bytes b;
        put16(b, 0x04 | 0x10 | 0x20);
        put16(b, static_cast<uint16_t>(240 + i % 20));
        put16(b, static_cast<uint16_t>(i * 1300));
        const uint32_t wheel = static_cast<uint32_t>(i * 4);
        put16(b, static_cast<uint16_t>(wheel));
        put16(b, static_cast<uint16_t>(wheel >> 16));
        put16(b, static_cast<uint16_t>(i * 2048));
        put16(b, static_cast<uint16_t>(i * 3 / 2));
        put16(b, static_cast<uint16_t>(i * 1024));
        out.push_back(b);
    }
    return out;
}

template <class Decoder>
std::shared_ptr<Decoder> boundDecoder(uint16_t uuid) {
    static VLSilentDebugLogger quiet;
    VLDebugLogger::setDelegate(&quiet);
    auto decoder = VLCharacteristicDecoder::make<Decoder>();
    decoder->setCharacteristic(std::make_shared<platform::ble::Characteristic>(
        platform::ble::Uuid::from16(uuid), platform::ble::kPropertyNotify,
        std::weak_ptr<platform::ble::Service>()));
    return decoder;
}

template <class Decoder>
void notificationsThroughDecoder(benchmark::State& state, uint16_t uuid,
                                 const std::vector<Bytes>& notifications) {
    auto decoder = boundDecoder<Decoder>(uuid);
    const auto characteristic = decoder->characteristic();
    size_t i = 0;
    for (auto _ : state) {
        characteristic->setValue(notifications[i++ % kNotifications]);
        benchmark::DoNotOptimize(decoder->decodeCharacteristicDataUsingLock());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

struct HandHeartRate {
    double lastDataTime = 0;
    float beats = 0;
    uint16_t rate = 0;
    uint16_t energy = 0;
    int contact = 0;

    bool decode(const Bytes& v, double now) {
        if (v.size() < 2)
            return false;
        const bool wide = v[0] & 0x01;
        const bool hasEnergy = v[0] & 0x08;
        if (v.size() < static_cast<size_t>((wide ? 3 : 2) + (hasEnergy ? 2 : 0)))
            return false;
        rate = wide ? static_cast<uint16_t>(v[1] | v[2] << 8) : v[1];
        const size_t at = wide ? 3 : 2;
        if (lastDataTime == 0) {
            lastDataTime = now;
        } else if (rate >= 1 && rate <= 229) {
            const float period = 60.0f / static_cast<float>(rate);
            const auto whole = static_cast<int64_t>((now - lastDataTime) / period);
            if (whole > 0) {
                beats += static_cast<float>(whole);
                lastDataTime += static_cast<float>(whole) * period;
            }
        }
        contact = (v[0] >> 1) & 3;
        if (hasEnergy)
            energy = static_cast<uint16_t>(v[at] | v[at + 1] << 8);
        return true;
    }
};

struct HandCyclingPower {
    bool primed = false;
    int16_t power = 0;
    uint16_t torque = 0, previousTorque = 0;
    uint32_t accumTorque = 0, accumPower = 0, events = 0;
    uint16_t wheelRevs = 0, wheelTime = 0, crankRevs = 0, crankTime = 0;
    uint32_t accumWheelRevs = 0, accumCrankRevs = 0;
    uint16_t wheelRpm = 0;
    uint8_t cadence = 0;
    double lastWheelTime = 0, lastCrankTime = 0;

    static uint16_t u16(const Bytes& v, size_t i) {
        return static_cast<uint16_t>(v[i] | v[i + 1] << 8);
    }

    bool decode(const Bytes& v, double now) {
        if (v.size() < 4)
            return false;
        const uint8_t f = v[0];
        const bool hasTorque = f & 0x04, wheel = f & 0x10, crank = f & 0x20;
        if (v.size() < 4u + (f & 0x01) + (hasTorque ? 2 : 0) + (wheel ? 6 : 0) + (crank ? 4 : 0))
            return false;
        power = static_cast<int16_t>(u16(v, 2));
        size_t at = 4 + (f & 0x01);
        if (hasTorque) {
            torque = u16(v, at);
            at += 2;
        }
        const uint16_t previousWheelRevs = wheelRevs, previousWheelTime = wheelTime;
        const uint16_t previousCrankRevs = crankRevs, previousCrankTime = crankTime;
        if (wheel) {
            wheelRevs = u16(v, at);
            wheelTime = u16(v, at + 4);
            at += 6;
        }
        if (crank) {
            crankRevs = u16(v, at);
            crankTime = u16(v, at + 2);
        }
        if (!primed) {
            primed = true;
            return true;
        }
        if (wheel && wheelTime != previousWheelTime) {
            const auto dRev = static_cast<uint16_t>(wheelRevs - previousWheelRevs);
            const auto dt = static_cast<uint16_t>(wheelTime - previousWheelTime);
            if (dRev / (dt / 2048.0) < 50.0) {
                accumWheelRevs += dRev;
                accumPower += static_cast<uint32_t>(power * dRev);
                wheelRpm = static_cast<uint16_t>(uint64_t{dRev} * 122880u / dt);
                lastWheelTime = now;
            }
        }
        if (crank && crankTime != previousCrankTime) {
            const auto dRev = static_cast<uint16_t>(crankRevs - previousCrankRevs);
            const auto dt = static_cast<uint16_t>(crankTime - previousCrankTime);
            if (dRev / (dt / 1024.0) < 10.0) {
                accumCrankRevs += dRev;
                accumPower += static_cast<uint32_t>(power * dRev);
                cadence = static_cast<uint8_t>(uint64_t{dRev} * 61440u / dt);
                lastCrankTime = now;
            }
        }
        if (hasTorque) {
            accumTorque += static_cast<uint16_t>(torque - previousTorque);
            previousTorque = torque;
        }
        ++events;
        accumPower += static_cast<uint32_t>(power);
        return true;
    }
};

template <class Hand>
void notificationsThroughHandDecoder(benchmark::State& state,
                                     const std::vector<Bytes>& notifications) {
    Hand hand;
    double now = 700'000'000.0;
    size_t i = 0;
    for (auto _ : state) {
        now += 1.0;
        benchmark::DoNotOptimize(hand.decode(notifications[i++ % kNotifications], now));
        benchmark::DoNotOptimize(hand);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_HeartRateMeasurementDecoder(benchmark::State& state) {
    notificationsThroughDecoder<VLHeartrateMeasurementCh>(state, 0x2A37, heartRateNotifications());
    state.SetLabel("yardstick=BM_HeartRateHandDecoder");
}
BENCHMARK(BM_HeartRateMeasurementDecoder);

void BM_HeartRateHandDecoder(benchmark::State& state) {
    notificationsThroughHandDecoder<HandHeartRate>(state, heartRateNotifications());
}
BENCHMARK(BM_HeartRateHandDecoder);

void BM_CyclingPowerMeasurementDecoder(benchmark::State& state) {
    notificationsThroughDecoder<VLCPMPowerMeasurementCh>(state, 0x2A63,
                                                         cyclingPowerNotifications());
    state.SetLabel("yardstick=BM_CyclingPowerHandDecoder");
}
BENCHMARK(BM_CyclingPowerMeasurementDecoder);

void BM_CyclingPowerHandDecoder(benchmark::State& state) {
    notificationsThroughHandDecoder<HandCyclingPower>(state, cyclingPowerNotifications());
}
BENCHMARK(BM_CyclingPowerHandDecoder);

}  // namespace
