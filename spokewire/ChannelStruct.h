#pragma once
// One ANT channel's configuration and the constant templates of the channel kinds.

#include <cstdint>
#include <cstring>
#include <string>

namespace spokewire {

struct ChannelStruct {
    uint8_t channelNumber = 0;
    uint16_t deviceNumber = 0;     // 0: any device
    uint8_t deviceType = 0;        // bit 7: pairing request
    uint8_t transmissionType = 0;  // 0: any
    uint8_t radioFrequency = 0;    // MHz above 2400
    uint16_t period = 0;           // 1/32768 s; 0 for the scan channel
    uint8_t proximityBin = 0;      // 0: no proximity search
    char name[9] = {};

    std::string kind() const { return std::string(name, strnlen(name, sizeof name)); }
};

enum ChannelState : uint8_t {
    STATE_CHANNEL_CLOSED = 0,
    STATE_CHANNEL_OPENING = 1,
    STATE_CHANNEL_OPEN = 2
};

extern const char* const ChannelStateNames[3];

extern const ChannelStruct _powerChannel;
extern const ChannelStruct _ic300Channel;
extern const ChannelStruct _ic400ptChannel;
extern const ChannelStruct _veldrChannel;
extern const ChannelStruct _emotionChannel;
extern const ChannelStruct _scanningChannel;
extern const ChannelStruct _hrChannel;
extern const ChannelStruct _fecChannel;
extern const ChannelStruct _cadenceChannel;
extern const ChannelStruct _speedChannel;
extern const ChannelStruct _speedCadenceChannel;
extern const ChannelStruct _pbpChannel;
extern const ChannelStruct _ic400ruChannel;
extern const ChannelStruct _vpowerChannel;

}  // namespace spokewire
