// Every ANT+ profile decoder of the console, made by the ANT device factory (with the profiles
// registered as the program does) and fed message buffers as an ANT channel hands them over.
//
// Input: the first byte chooses the decoder: its low five bits are the bit number of the sensor
// type, its top bit the Suunto network instead of ANT+ (a pair the factory makes no decoder for
// picks one by its remainder); then records of 18 bytes: the message id or event code (buffer byte
// 1) and buffer bytes 2 to 18, which hold the channel, the 8-byte page and the extended data. A
// response (0x40) goes to processResponse; anything else to processEvent and, for the data
// events the decoder leaves, to processMessage, as the channel does. The snapshots are taken at
// the end.

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "FuzzLibrary.h"
#include "VLConnector/ant/profiles/VLAntDevice.h"
#include "VLConnector/sensordata/VLCommonData.h"
#include "platform/fuzzing/FuzzInput.h"

using namespace std::chrono_literals;

namespace {

constexpr uint8_t kResponse = 0x40;
constexpr uint8_t kFirstDataEvent = 0x9A;
constexpr uint8_t kLastDataEvent = 0x9C;
constexpr uint8_t kChannel = 0;

struct Decoders : FuzzLibrary {
    std::vector<std::pair<VLSensorType, VLNetworkType>> table;

    std::pair<VLSensorType, VLNetworkType> pick(uint8_t selector) const {
        VLSensorType type = VLSensorType{1} << (selector & 0x1F);
        VLNetworkType network = (selector & 0x80) ? VL_NETWORKTYPE_SUUNTO : VL_NETWORKTYPE_ANTPLUS;
        for (const auto& entry : table)
            if (entry == std::make_pair(type, network))
                return entry;
        return table[selector % table.size()];
    }

    Decoders() {
        for (int bit = 0; bit < 31; ++bit) {
            for (VLNetworkType network : {VL_NETWORKTYPE_ANTPLUS, VL_NETWORKTYPE_SUUNTO}) {
                VLSensorType type = VLSensorType{1} << bit;
                if (VLAntDevice::sensorForSensorType(type, network))
                    table.emplace_back(type, network);
            }
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Decoders decoders;
    if (decoders.table.empty())
        return 0;
    platform::fuzzing::FuzzInput input(data, size);
    auto [type, network] = decoders.pick(input.byte());
    {
        auto decoder = VLAntDevice::sensorForSensorType(type, network);
        decoder->setChannelNumber(kChannel);
        decoder->setDeviceNumber(1234);
        decoder->setChannelId(0x000178D2);
        while (!input.empty()) {
            VLAntMessageBuffer buffer{};
            buffer[1] = input.byte();
            auto rest = input.take(kVLAntLibBufferCopy);
            std::copy(rest.begin(), rest.end(), buffer.begin() + 2);
            if (buffer[1] == kResponse) {
                decoder->processResponse(&buffer);
            } else if (!decoder->processEvent(buffer[1], &buffer) && buffer[1] >= kFirstDataEvent &&
                       buffer[1] <= kLastDataEvent) {
                decoder->processMessage(&buffer);
            }
            decoders.runtime.advance(250ms);
        }
        decoder->getData();
        decoder->getRawData();
        VLCommonData common;
        decoder->configureCommonData(common);
    }
    decoders.runtime.advance(5s);
    return 0;
}
