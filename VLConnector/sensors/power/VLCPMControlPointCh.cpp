#include "VLConnector/sensors/power/VLCPMControlPointCh.h"

#include "VLConnector/sensors/power/VLWireValues.h"

namespace {

constexpr uint8_t kStandardAnswer = 0x20;
constexpr uint8_t kLegacyAnswer = 0x10;
constexpr uint8_t kManualZero = 0x0C;
constexpr uint8_t kLegacyManualZero = 0x01;
constexpr uint8_t kSetCrankLength = 0x04;
constexpr uint8_t kReadCrankLength = 0x05;
// Company identifiers whose offset answers carry strain ticks and temperature.
constexpr uint16_t kCalibrationDataCompany = 0x01BA;
constexpr uint16_t kOwnCompany = 0x0E5D;
// The maker's error parameter for a failed zero.
constexpr uint8_t kVorlaZeroFailed = 0x20;

}  // namespace

VLCPMControlPointCh::VLCPMControlPointCh() {
    setCharacteristicType(0x2A66);
}

bool VLCPMControlPointCh::send(const Bytes& packet) {
    if (!characteristic())
        return false;
    return beginNewCommandTransmit(packet, true);
}

bool VLCPMControlPointCh::sendEncoded(
    std::function<std::optional<Bytes>(const VLCPMControlPointCh& writer)> encode) {
    if (!characteristic())
        return false;
    auto encoder =
        [encode = std::move(encode)](const VLControlPointDecoder& writer) -> std::optional<Bytes> {
        auto* cpm = dynamic_cast<const VLCPMControlPointCh*>(&writer);
        return cpm ? encode(*cpm) : std::nullopt;
    };
    return beginNewCommandTransmit(encoder, true);
}

VLControlPointDecoder::Bytes VLCPMControlPointCh::manualZeroPacket() const {
    return Bytes{isLegacyDialect() ? kLegacyManualZero : kManualZero};
}

std::optional<VLControlPointDecoder::Bytes> VLCPMControlPointCh::crankLengthPacket(
    float millimetres) const {
    // Half millimetres, or tenths once the meter has said it takes tenths (the legacy dialect
    // always does).
    const auto unitsPerMillimetre = static_cast<float>(10.0 / crankLengthTenthsPerUnit());
    auto v = fieldValue(millimetres * unitsPerMillimetre, 0, 0xFFFF);
    if (!v)
        return std::nullopt;
    Bytes p{kSetCrankLength};
    vlpower::put16(p, static_cast<uint16_t>(*v));
    return p;
}

std::optional<uint8_t> VLCPMControlPointCh::answeredRequestOpcode() const {
    const auto& r = commandResponse();
    if (ucOpCode() != kStandardAnswer || !r || r->size() < 2)
        return std::nullopt;
    return (*r)[0];
}

std::optional<uint8_t> VLVorlaCPMLegacyControlPointCh::answeredRequestOpcode() const {
    const auto& r = commandResponse();
    if (ucOpCode() != kLegacyAnswer || !r || r->size() < 3)
        return std::nullopt;
    return (*r)[0];
}

bool VLCPMControlPointCh::isLegacyDialect() const {
    return dynamic_cast<const VLVorlaCPMLegacyControlPointCh*>(this) != nullptr;
}

bool VLCPMControlPointCh::supersedes(const Bytes& newer, const Bytes& waiting) const {
    // The crank length is a setting: the meter needs the last one asked.
    return !newer.empty() && !waiting.empty() && newer[0] == kSetCrankLength &&
           waiting[0] == kSetCrankLength;
}

void VLCPMControlPointCh::learnFromValue() {
    // Tenths of a millimetre after a pad byte: this meter takes tenths from now on. Learnt before
    // the read ends, so that a length waiting behind it is never encoded in the old unit.
    const auto& r = commandResponse();
    if (ucOpCode() == kStandardAnswer && r && r->size() == 5 && (*r)[0] == kReadCrankLength)
        useStagesLegacyCrankLength_ = true;
}

bool VLCPMControlPointCh::sendManualZeroRequest() {
    return sendEncoded([](const VLCPMControlPointCh& writer) { return writer.manualZeroPacket(); });
}

bool VLCPMControlPointCh::sendSetCrankLengthRequest(float millimetres) {
    return sendEncoded([millimetres](const VLCPMControlPointCh& writer) {
        return writer.crankLengthPacket(millimetres);
    });
}

bool VLCPMControlPointCh::sendReadCrankLengthRequest() {
    return send({kReadCrankLength});
}

bool VLCPMControlPointCh::decodeCharacteristicData() {
    bool decoded = VLControlPointDecoder::decodeCharacteristicData();
    bResponseSuccess_ = false;
    ucResponseStatus_ = 0;
    eResponse_ = VLCPMControlPointResponseNone;
    if (decoded)
        processCPMCommandResponse();
    return decoded;
}

void VLCPMControlPointCh::processCPMCommandResponse() {
    static const Bytes kNone;
    const Bytes& r = commandResponse() ? *commandResponse() : kNone;
    if (ucOpCode() != kStandardAnswer || r.size() < 2)
        return;
    const uint8_t request = r[0];
    const uint8_t result = r[1];
    ucResponseStatus_ = result;
    bResponseSuccess_ = result == 1;
    switch (request) {
        case kSetCrankLength:
            eResponse_ = VLCPMControlPointResponseSetCrankLength;
            break;
        case kReadCrankLength:
            eResponse_ = VLCPMControlPointResponseReadCrankLength;
            if (r.size() == 5) {
                // Tenths of a millimetre after a pad byte (the unit is learnt by then).
                reportedCrankLength_ = static_cast<float>(*vlpower::u16At(r, 3)) / 10.0f;
            } else if (auto v = vlpower::u16At(r, 2)) {
                reportedCrankLength_ = static_cast<float>(*v) * 0.5f;
            }
            break;
        case kManualZero:
            eResponse_ = VLCPMControlPointResponseCalibration;
            decodeOffsetCompensation(r);
            break;
        default:
            break;
    }
}

void VLCPMControlPointCh::decodeOffsetCompensation(const Bytes& r) {
    usStrainTicks_ = 0;
    scTemperature_ = 0;
    ssOffsetCompensation_ = 0;
    ucManufactureID_ = 0;
    ucResponseErrorParam_ = 0;
    ucResponseVorlaErrorParam_ = 0;
    if (r.size() == 6) {
        // The maker's own calibration answer: its error parameter, not the result byte, tells
        // whether the zero was done (a meter whose crank moved answers result 1 with 0x20).
        ucResponseVorlaErrorParam_ = r[2];
        if (ucResponseVorlaErrorParam_ != 0) {
            ucResponseStatus_ = 4;
            bResponseSuccess_ = false;
        }
        if (ucResponseVorlaErrorParam_ == kVorlaZeroFailed)
            ucResponseErrorParam_ = 1;
        usStrainTicks_ = *vlpower::u16At(r, 3);
        scTemperature_ = static_cast<int8_t>(r[5]);
    } else if (bResponseSuccess_) {
        if (auto v = vlpower::u16At(r, 2))
            ssOffsetCompensation_ = static_cast<int16_t>(*v);
        if (r.size() > 4) {
            manufactureData_.assign(r.begin() + 4, r.end());
            if (auto id = vlpower::u16At(r, 4)) {
                ucManufactureID_ = *id;
                if (*id == kCalibrationDataCompany || *id == kOwnCompany) {
                    if (auto v = vlpower::u16At(r, 7))
                        usStrainTicks_ = *v;
                    if (auto v = vlpower::u8At(r, 9))
                        scTemperature_ = static_cast<int8_t>(*v);
                }
            }
        }
    } else if (auto param = vlpower::u8At(r, 2)) {
        ucResponseErrorParam_ = *param;
        if (*param == 1)
            ucResponseVorlaErrorParam_ = kVorlaZeroFailed;
        if (*param == 0xFF && r.size() > 3) {
            manufactureData_.assign(r.begin() + 3, r.end());
            if (auto id = vlpower::u16At(r, 3)) {
                ucManufactureID_ = *id;
                if (*id == kCalibrationDataCompany) {
                    if (auto v = vlpower::u8At(r, 6))
                        ucResponseVorlaErrorParam_ = *v;
                }
            }
        }
    }
}

void VLCPMControlPointCh::reset() {
    VLCharacteristicDecoder::reset();
    bResponseSuccess_ = false;
    ucResponseStatus_ = 0;
    eResponse_ = VLCPMControlPointResponseNone;
    usStrainTicks_ = 0;
    scTemperature_ = 0;
    reportedCrankLength_ = 0;
    ssOffsetCompensation_ = 0;
}

VLCPMCalibrationResponseObject VLCPMControlPointCh::calibrationResponse() const {
    VLCPMCalibrationResponseObject o;
    o.ucManufactureID = ucManufactureID_;
    o.ucResponseErrorParam = ucResponseErrorParam_;
    o.ucResponseStatus = ucResponseStatus_;
    o.ucResponseVorlaErrorParam = ucResponseVorlaErrorParam_;
    o.ssOffsetCompensation = ssOffsetCompensation_;
    o.scTemperature = scTemperature_;
    o.manufactureData = manufactureData_;
    o.bResponseSuccess = bResponseSuccess_;
    o.usOffset = usStrainTicks_;
    return o;
}

int32_t VLCPMControlPointCh::responseForRequest(uint8_t opcode) const {
    if (opcode == (isLegacyDialect() ? kLegacyManualZero : kManualZero))
        return VLCPMControlPointResponseCalibration;
    if (opcode == kSetCrankLength)
        return VLCPMControlPointResponseSetCrankLength;
    if (opcode == kReadCrankLength && !isLegacyDialect())
        return VLCPMControlPointResponseReadCrankLength;
    return VLCPMControlPointResponseNone;
}

void VLVorlaCPMLegacyControlPointCh::processCPMCommandResponse() {
    static const Bytes kNone;
    const Bytes& r = commandResponse() ? *commandResponse() : kNone;
    if (ucOpCode() != kLegacyAnswer || r.size() < 3)
        return;
    const uint8_t request = r[0];
    bResponseSuccess_ = r[1] == 1;
    ucResponseVorlaErrorParam_ = r[2];
    if (request == kSetCrankLength) {
        eResponse_ = VLCPMControlPointResponseSetCrankLength;
    } else if (request == kLegacyManualZero) {
        eResponse_ = VLCPMControlPointResponseCalibration;
        if (auto v = vlpower::u16At(r, 3))
            usStrainTicks_ = *v;
        if (auto v = vlpower::u8At(r, 5))
            scTemperature_ = static_cast<int8_t>(*v);
        ucResponseErrorParam_ = ucResponseVorlaErrorParam_ == 1 ? 1 : 0;
    }
}
