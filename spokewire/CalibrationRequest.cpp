#include "spokewire/CalibrationRequest.h"

#include <string>

#include "spokewire/AntLibrary.h"
#include "spokewire/Output.h"

namespace spokewire {

bool sendCalibrationRequest(uint8_t channel, uint8_t (&message)[8], uint32_t timeoutMs) {
    auto& ant = AntLibrary::shared();
    const bool sent = ant.ANT_SendAcknowledgedData_RTO &&
                      ant.ANT_SendAcknowledgedData_RTO(channel, message, timeoutMs);
    if (!sent)
        Output::Log(LOG_ERROR, 2,
                    "ANT_SendAcknowledgedData_RTO, Calibration request failed. " +
                        std::string(1, static_cast<char>(message[1])),
                    1, channel);
    return sent;
}

}  // namespace spokewire
