#pragma once
// The background pages (operating time, manufacturer, product) that the heart-rate strap, the
// cadence sensor and the speed sensor send between their data pages, and their lines.

#include <cstdint>
#include <string>

namespace spokewire {

class BackgroundPages {
  public:
    void decode(uint8_t page, const uint8_t* payload);
    // The battery line (page 1) or the manufacturer and software lines (pages 2 and 3).
    void write(uint8_t page, uint16_t device, const std::string& name, int channel) const;

  private:
    uint32_t operatingTime = 0;
    uint8_t manufacturerId = 0, hardwareVersion = 0, softwareVersion = 0, modelNumber = 0;
    uint16_t serialNumber = 0;
};

}  // namespace spokewire
