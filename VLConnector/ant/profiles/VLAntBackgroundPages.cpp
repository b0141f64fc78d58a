#include "VLConnector/ant/profiles/VLAntBackgroundPages.h"

bool VLAntBackgroundPages::take(const uint8_t* p, uint16_t deviceNumber) {
    const uint8_t page = p[0] & 0x7F;
    bool numbered = false;
    if (pageState_ == 0) {
        pageState_ = 1;
    } else if (pageState_ == 1) {
        if (page != oldPage_) {
            pageState_ = 2;
            numbered = true;
        }
    } else {
        numbered = true;
    }
    if (numbered) {
        switch (page) {
            case 1:
                operatingTime_ = (uint32_t{p[1]} | uint32_t{p[2]} << 8 | uint32_t{p[3]} << 16) * 2;
                break;
            case 2:
                manufacturerId_ = p[1];
                serialNumber_ = uint32_t(p[2] | (p[3] << 8)) * 65536u + deviceNumber;
                break;
            case 3:
                hardwareVersion_ = p[1];
                softwareVersion_ = p[2];
                modelNumber_ = p[3];
                break;
            default:
                break;
        }
    }
    oldPage_ = page;
    return numbered;
}

void VLAntBackgroundPages::fillCommon(VLCommonData& common) const {
    common.setOperatingTime(operatingTime_);
    common.setManufacturerId(manufacturerId_);
    common.setSerialNumberLower(static_cast<uint16_t>(serialNumber_ & 0xFFFF));
    common.setSerialNumberUpper(static_cast<uint16_t>(serialNumber_ >> 16));
    common.setHardwareVersion(hardwareVersion_);
    common.setSoftwareVersion(softwareVersion_);
    common.setModelNumber(modelNumber_);
}
