#include "VLConnector/firmware/VLDebugCodes.h"

#include <cstdio>

std::string VLDebugCodesBase::stringFromIsrCode(int32_t code) {
    switch (code) {
        case 0x10:
            return "VL_DEBUG_ISR_CODE_TIMER_A0";
        case 0x11:
            return "VL_DEBUG_ISR_CODE_TIMER_A0_CCR";
        case 0x14:
            return "VL_DEBUG_ISR_CODE_TIMER_A1";
        case 0x15:
            return "VL_DEBUG_ISR_CODE_TIMER_A1_CCR";
        case 0x18:
            return "VL_DEBUG_ISR_CODE_TIMER_A2";
        case 0x19:
            return "VL_DEBUG_ISR_CODE_TIMER_A2_CCR";
        case 0x1C:
            return "VL_DEBUG_ISR_CODE_TIMER_B0";
        case 0x1D:
            return "VL_DEBUG_ISR_CODE_TIMER_B0_CCR";
        case 0x20:
            return "VL_DEBUG_ISR_CODE_UCSI_A0";
        case 0x21:
            return "VL_DEBUG_ISR_CODE_UCSI_A1";
        case 0x24:
            return "VL_DEBUG_ISR_CODE_UCSI_B0";
        case 0x25:
            return "VL_DEBUG_ISR_CODE_UCSI_B1";
        case 0x30:
            return "VL_DEBUG_ISR_CODE_PORT_1";
        case 0x40:
            return "VL_DEBUG_ISR_CODE_ADC12";
        default:
            return "VL_DEBUG_ISR_CODE_INVALID";
    }
}

std::string VLDebugCodesBase::stringFromRamByte(int32_t index) {
    if (index >= 0 && index <= 7)
        return "VL_DEBUG_RAM_BYTE_" + std::to_string(index);
    return "UNDEFINED";
}

std::optional<std::string> VLDebugCodesISR::csvString() const {
    if (bISRClear)
        return std::string("ISR_CLEAR\r\n");
    return stringFromIsrCode(eISRCode) + ", " + std::to_string(ucParam) + "\r\n";
}

std::optional<std::string> VLDebugCodesRAM::csvString() const {
    if (bRamClear)
        return std::string("RAM_BYTE_CLEAR\r\n");
    return stringFromRamByte(eRamByte) + ", " + std::to_string(ucValue) + "\r\n";
}

std::optional<std::string> VLDebugCodesInterval::csvString() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%u, %1.2f\r\n", usInterval, microSeconds);
    return std::string(buf);
}

std::string VLDebugCommand::stringFromCommand(int32_t command) {
    switch (command) {
        case 1:
            return "READ_REGISTER";
        case 2:
            return "WRITE_REGISTER";
        case 3:
            return "READ_MEMORY";
        case 4:
            return "WRITE_MEMORY";
        default:
            return "UNDEFINED";
    }
}

std::string VLDebugCommand::stringFromData() const {
    char buf[16];
    if (ucLength == 1) {
        std::snprintf(buf, sizeof buf, "0x%02X", ucByteValue);
        return buf;
    }
    if (ucLength == 2) {
        std::snprintf(buf, sizeof buf, "0x%04X", usWordValue);
        return buf;
    }
    std::string out = "[";
    for (uint8_t b : data) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        out += buf;
    }
    return out + "]";
}

std::string VLDebugCommand::logString() const {
    return stringFromCommand(eCommand) + " " + (ucStatus == 1 ? "SUCCEEDED" : "FALIED") +
           " [length: " + std::to_string(ucLength) + ", value: " + stringFromData() + "]";
}
