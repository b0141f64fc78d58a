#include "spokewire/ChannelStruct.h"

namespace spokewire {

namespace {
constexpr ChannelStruct make(const char* name, uint8_t deviceType, uint8_t transmissionType,
                             uint8_t radioFrequency, uint16_t period) {
    ChannelStruct s{};
    s.deviceType = deviceType;
    s.transmissionType = transmissionType;
    s.radioFrequency = radioFrequency;
    s.period = period;
    for (int i = 0; name[i] && i < 8; ++i)
        s.name[i] = name[i];
    return s;
}
}  // namespace

const char* const ChannelStateNames[3] = {"STATE_CHANNEL_CLOSED", "STATE_CHANNEL_OPENING",
                                          "STATE_CHANNEL_OPEN"};

const ChannelStruct _powerChannel = make("pw", 11, 0, 57, 8182);
const ChannelStruct _ic300Channel = make("ic300", 8, 0, 53, 10923);
const ChannelStruct _ic400ptChannel = make("ic400pt", 8, 0, 53, 10923);
const ChannelStruct _veldrChannel = make("vdant", 11, 0xA5, 57, 8182);
const ChannelStruct _emotionChannel = make("emant", 11, 0xA5, 57, 8182);
const ChannelStruct _scanningChannel = make("scan", 0, 0, 57, 0);
const ChannelStruct _hrChannel = make("hr", 120, 0, 57, 8070);
const ChannelStruct _fecChannel = make("fec", 17, 0, 57, 8192);
const ChannelStruct _cadenceChannel = make("cd", 122, 0, 57, 8102);
const ChannelStruct _speedChannel = make("sp", 123, 0, 57, 8118);
const ChannelStruct _speedCadenceChannel = make("spcd", 121, 0, 57, 8086);
const ChannelStruct _pbpChannel = make("pbp", 24, 0, 53, 8182);
const ChannelStruct _ic400ruChannel = make("ic400ru", 24, 0, 53, 8182);
const ChannelStruct _vpowerChannel = make("vpw", 11, 5, 57, 8182);

}  // namespace spokewire
