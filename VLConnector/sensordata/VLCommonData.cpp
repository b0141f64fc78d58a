#include "VLConnector/sensordata/VLCommonData.h"

#include "VLConnector/sensordata/VLStringFormat.h"

std::string VLCommonData::stringFromBatteryStatus(int32_t status) {
    static const char* const kNames[] = {"Not Availible", "New", "Good", "OK", "Low", "Critical"};
    if (status >= 0 && status <= 5)
        return kNames[status];
    return VLStringWithFormat("Unknown (%d)", status);
}

std::string VLCommonData::debugDescription() const {
    std::string text = rootDescription("VLCommonData") + " {";
    text += VLStringWithFormat("\t opertatingTime : %1.0f sec", operatingTime_ * 2.0);
    text += VLStringWithFormat("\t manufacturerId : %d", manufacturerId_);
    text += VLStringWithFormat("\t modelNumber : %d", modelNumber_);
    text += VLStringWithFormat("\t hardwareVersion : %d", hardwareVersion_);
    text += VLStringWithFormat("\t softwareVersion : %d", softwareVersion_);
    text += VLStringWithFormat("\t serialNumber : %ld", static_cast<long>(serialNumber()));
    text += VLStringWithFormat("\t batteryVoltage : %1.2f", static_cast<double>(batteryVoltage_));
    text += "\t batteryStatus : " + stringFromBatteryStatus(batteryStatus_);
    text += "}";
    return text;
}
