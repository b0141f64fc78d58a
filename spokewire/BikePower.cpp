#include "spokewire/BikePower.h"

#include "spokewire/PageBytes.h"

namespace spokewire {

void CommonData::Decode(const uint8_t* payload) {
    switch (payload[0]) {
        case 80:
            if (strict && payload[1] != 0xFF)
                throw BYTE1_NOT_FF;
            hardwareRevision = payload[3];
            manufacturerId = le16(payload + 4);
            modelNumber = le16(payload + 6);
            break;
        case 81:
            if (strict && payload[1] != 0xFF)
                throw BYTE1_NOT_FF;
            supplementalSoftwareRevision = payload[2];
            softwareRevision = payload[3];
            serialNumber =
                static_cast<uint32_t>(payload[4] | (payload[5] << 8) | (payload[6] << 16)) |
                (static_cast<uint32_t>(payload[7]) << 24);
            break;
        case 82: {
            if (strict && payload[1] != 0xFF)
                throw BYTE1_NOT_FF;
            uint32_t status = (payload[7] >> 4) & 0x07;
            if (strict && (status == 0 || status == 6))
                throw INVALID_BATTERY_STATUS;
            cumulativeOperatingTime =
                static_cast<uint32_t>(payload[3] | (payload[4] << 8) | (payload[5] << 16));
            batteryVoltage = static_cast<uint16_t>(payload[6] + (payload[7] & 0x0F) * 256);
            batteryStatus = status;
            operatingTimeResolution = (payload[7] & 0x80) ? 2 : 16;
            break;
        }
        case 83:
            seconds = payload[2];
            minutes = payload[3];
            hours = payload[4];
            day = payload[5] & 0x1F;
            dayOfWeek = (payload[5] >> 5) & 0x07;
            month = payload[6];
            year = payload[7];
            break;
        default:
            if (strict)
                throw PAGE_NOT_LISTED;
            break;
    }
}

void BikePower::autoZeroFromByte(uint8_t value) {
    switch (value) {
        case 0xFF:
            autoZeroEnable = 0;
            autoZeroStatus = 0;
            break;
        case 1:
            autoZeroEnable = 1;
            autoZeroStatus = 1;
            break;
        case 0:
            autoZeroEnable = 1;
            autoZeroStatus = 0;
            break;
        default:
            if (strict)
                throw AUTO_ZERO_INVALID;
            break;
    }
}

void BikePower::decodeCalibration(const uint8_t* payload) {
    calibrationId = payload[1];
    switch (calibrationId) {
        case 0xAC:
        case 0xAF:
            autoZeroFromByte(payload[2]);
            calibrationData = static_cast<int16_t>(le16(payload + 6));
            break;
        case 0xAB:
            autoZeroFromByte(payload[2]);
            break;
        case 0xAA:
            break;
        case 0x12:
            autoZeroEnable = payload[2] & 0x01;
            autoZeroStatus = (payload[2] >> 1) & 0x01;
            autoZeroValue1 = static_cast<int16_t>(le16(payload + 3));
            autoZeroValue2 = static_cast<int16_t>(le16(payload + 5));
            break;
        case 0x10:
            ctfId = payload[2];
            switch (ctfId) {
                case 1:
                    ctfOffset = be16(payload + 6);
                    break;
                case 2:
                    ctfSlopeReply = be16(payload + 6);
                    break;
                case 3:
                    ctfSerialReply = be16(payload + 6);
                    break;
                case 0xAC:
                    ctfAcknowledgement = payload[3];
                    if (strict && ctfAcknowledgement != 2 && ctfAcknowledgement != 3)
                        throw CTF_ACK_INVALID;
                    break;
                default:
                    if (strict)
                        throw CTF_ID_NOT_LISTED;
                    break;
            }
            break;
        default:
            if (strict)
                throw CALIBRATION_ID_NOT_LISTED;
            break;
    }
}

void BikePower::Decode(const uint8_t* payload) {
    switch (payload[0]) {
        case 1:
            decodeCalibration(payload);
            break;
        case 16:
            // A meter counts as power-only after four power-only pages while its type is
            // still unknown (or CTF).
            if (sensorType == 0 || sensorType == 4) {
                if (++powerOnlyPageCounter >= 4) {
                    sensorType = 1;
                    powerOnlyPageCounter = 0;
                }
            }
            powerEventCount = payload[1];
            pedalPower = payload[2];
            instantaneousCadence = payload[3];
            accumulatedPower = le16(payload + 4);
            instantaneousPower = le16(payload + 6);
            break;
        case 17:
            sensorType = 2;
            wheelTorqueEventCount = payload[1];
            wheelTicks = payload[2];
            instantaneousCadence = payload[3];
            wheelPeriod = le16(payload + 4);
            accumulatedTorque = le16(payload + 6);
            break;
        case 18:
            sensorType = 3;
            crankTorqueEventCount = payload[1];
            crankTicks = payload[2];
            instantaneousCadence = payload[3];
            crankPeriod = le16(payload + 4);
            accumulatedTorque = le16(payload + 6);
            break;
        case 32:
            sensorType = 4;
            ctfEventCount = payload[1];
            ctfSlope = be16(payload + 2);
            ctfTimeStamp = be16(payload + 4);
            ctfTorqueTicksStamp = be16(payload + 6);
            break;
        default:
            if (strict)
                throw PAGE_NOT_LISTED;
            break;
    }
}

}  // namespace spokewire
