#pragma once
// Records of the firmware's debug facility: the codes-mode stream records (interrupt codes, RAM
// bytes, intervals) and one command reply, each able to render itself as a text line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class VLDebugCodesBase {
  public:
    virtual ~VLDebugCodesBase() = default;
    // One CSV line ending in "\r\n"; none for the base.
    virtual std::optional<std::string> csvString() const { return std::nullopt; }

    static std::string stringFromIsrCode(int32_t code);
    static std::string stringFromRamByte(int32_t index);
};

class VLDebugCodesISR : public VLDebugCodesBase {
  public:
    std::optional<std::string> csvString() const override;
    int32_t eISRCode = 0;
    uint8_t ucParam = 0;
    bool bISRClear = false;
};

class VLDebugCodesRAM : public VLDebugCodesBase {
  public:
    std::optional<std::string> csvString() const override;
    int32_t eRamByte = 0;
    uint8_t ucValue = 0;
    bool bRamClear = false;
};

class VLDebugCodesInterval : public VLDebugCodesBase {
  public:
    std::optional<std::string> csvString() const override;
    uint16_t usInterval = 0;  // ticks of 1/32768 s
    double milliSeconds = 0;
    double microSeconds = 0;
};

class VLDebugCommand {
  public:
    static std::string stringFromCommand(int32_t command);
    // "<name> SUCCEEDED|FALIED [length: n, value: v]".
    std::string logString() const;
    std::string stringFromData() const;

    int32_t eCommand = 0;
    uint8_t ucStatus = 0;
    uint8_t ucByteValue = 0;
    uint16_t usWordValue = 0;
    uint8_t ucLength = 0;
    std::vector<uint8_t> data;
};
