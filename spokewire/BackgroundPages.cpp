#include "spokewire/BackgroundPages.h"

#include "spokewire/Output.h"
#include "spokewire/PageBytes.h"

namespace spokewire {

void BackgroundPages::decode(uint8_t page, const uint8_t* payload) {
    switch (page) {
        case 1:
            operatingTime =
                static_cast<uint32_t>(payload[1] | (payload[2] << 8) | (payload[3] << 16));
            break;
        case 2:
            manufacturerId = payload[1];
            serialNumber = le16(payload + 2);
            break;
        case 3:
            hardwareVersion = payload[1];
            softwareVersion = payload[2];
            modelNumber = payload[3];
            break;
        default:
            break;
    }
}

void BackgroundPages::write(uint8_t page, uint16_t device, const std::string& name,
                            int channel) const {
    const std::string deviceText = std::to_string(device);
    switch (page) {
        case 1:
            Output::WriteBatteryDetails(device, name,
                                        std::to_string(operatingTime * 2 / 3600) + "h", channel);
            break;
        case 2:
        case 3:
            Output::WriteManufacturerDetails(device, name, std::to_string(manufacturerId),
                                             std::to_string(modelNumber),
                                             std::to_string(hardwareVersion), deviceText, channel);
            Output::WriteSoftwareDetails(device, name, std::to_string(serialNumber),
                                         std::to_string(softwareVersion), deviceText, channel);
            break;
        default:
            break;
    }
}

}  // namespace spokewire
