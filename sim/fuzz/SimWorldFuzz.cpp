// A world file, read by both radios' loaders as the programs read SIM_WORLD; a world that loads
// is built: the Bluetooth LE peripherals are added to a world, the ANT sensors to a chip whose
// radio then runs for a few seconds with every channel listening.

#include <cstdint>
#include <string>

#include "platform/fuzzing/ScratchFiles.h"
#include "platform/runtime/ManualRuntime.h"
#include "sim/ant/SimAntWorld.h"
#include "sim/ble/WorldFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static platform::ManualRuntime runtime;
    std::string path = platform::fuzzing::writeScratchFile("world.json", {data, size});
    std::string error;
    if (auto world = sim::ble::loadWorldFile(path, &error))
        world->peripherals();
    error.clear();
    if (auto ant = simant::SimAntWorld::load(path, error)) {
        auto chip = ant->makeChip();
        chip->setOutput([](const simant::Bytes&) {});
        auto send = [&](uint8_t id, const simant::Bytes& payload) {
            auto frame = simant::antFrame(id, payload);
            chip->receive(frame.data(), frame.size());
        };
        // One slave channel per sensor (as many as the stick has), on that sensor's network key,
        // frequency, period and identity.
        uint8_t channel = 0;
        for (const auto& sensor : ant->sensors) {
            if (channel >= chip->channelCount())
                break;
            simant::Bytes key(sensor.networkKey.begin(), sensor.networkKey.end());
            key.insert(key.begin(), channel);
            send(0x46, key);
            send(0x42, {channel, 0x00, channel});
            send(0x51, {channel, static_cast<uint8_t>(sensor.deviceNumber),
                        static_cast<uint8_t>(sensor.deviceNumber >> 8), sensor.deviceType,
                        sensor.transmissionType});
            send(0x45, {channel, sensor.rfFrequency});
            send(0x43, {channel, static_cast<uint8_t>(sensor.period),
                        static_cast<uint8_t>(sensor.period >> 8)});
            send(0x4B, {channel});
            ++channel;
        }
        for (uint32_t now = 0; now <= 3000; now += 250)
            chip->tick(now);
    }
    runtime.runUntilIdle();
    return 0;
}
