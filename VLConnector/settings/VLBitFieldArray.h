#pragma once
// Walks the set bits of a 32-bit mask one value at a time, lowest first, so that a request for
// several networks or sensor types can be served one value after the other.

#include <array>
#include <cstdint>
#include <memory>

#include "VLConnector/core/VLSensorTypes.h"

class VLBitFieldArray {
  public:
    explicit VLBitFieldArray(uint32_t bitField);
    static std::shared_ptr<VLBitFieldArray> fromBitField(uint32_t bitField);

    // Read position 1, the first value (0 for an empty mask).
    uint32_t first();
    // The value at the read position, then advance; 0 once every value was read.
    uint32_t next();
    bool hasNext() const { return ucIndex_ < count_; }
    void reset() { ucIndex_ = 0; }
    uint8_t count() const { return count_; }

  private:
    uint8_t count_ = 0;
    uint8_t ucIndex_ = 0;
    std::array<uint32_t, 32> values_{};
};

class VLSensorTypeArray : public VLBitFieldArray {
  public:
    explicit VLSensorTypeArray(VLSensorType mask) : VLBitFieldArray(static_cast<uint32_t>(mask)) {}
    static std::shared_ptr<VLSensorTypeArray> fromSensorTypeEnum(VLSensorType mask) {
        return std::make_shared<VLSensorTypeArray>(mask);
    }
    VLSensorType firstSensorType() { return static_cast<VLSensorType>(first()); }
    VLSensorType nextSensorType() { return static_cast<VLSensorType>(next()); }
};

class VLNetworkTypeArray : public VLBitFieldArray {
  public:
    explicit VLNetworkTypeArray(VLNetworkType mask)
        : VLBitFieldArray(static_cast<uint32_t>(mask)) {}
    static std::shared_ptr<VLNetworkTypeArray> fromNetworkTypeEnum(VLNetworkType mask) {
        return std::make_shared<VLNetworkTypeArray>(mask);
    }
    VLNetworkType firstNetworkType() { return static_cast<VLNetworkType>(first()); }
    VLNetworkType nextNetworkType() { return static_cast<VLNetworkType>(next()); }
};
