#include "fit/FitProfile.h"

#include <array>
#include <cstring>

namespace {

// Record sizes of the table, in table order, as the profile publishes them.
constexpr uint8_t kExpectedRecordSizes[FIT_PROFILE_MESGS] = {
    0,  15,  3,  24, 9,  26, 8,  9, 4,  45, 7,  13, 53, 6,  18, 4,  5, 6, 26,
    18, 106, 87, 30, 53, 13, 24, 2, 21, 35, 23, 37, 18, 25, 25, 21, 8, 31};

constexpr bool recordSizesMatch() {
    for (int i = 0; i < FIT_PROFILE_MESGS; ++i) {
        if (Fit_RecordSize(kFitProfile[i]) != kExpectedRecordSizes[i])
            return false;
    }
    return true;
}
static_assert(recordSizesMatch());

constexpr bool recordsFitTheBuffer() {
    for (const FitMesgDef& def : kFitProfile) {
        if (def.numFields > FIT_MAX_STORED_FIELDS || Fit_RecordSize(def) > FIT_MESG_BUFFER_SIZE)
            return false;
    }
    return true;
}
static_assert(recordsFitTheBuffer());

}  // namespace

bool Fit_InitMesg(const FitMesgDef* def, void* record) {
    if (!def)
        return false;
    auto* out = static_cast<uint8_t*>(record);
    for (uint8_t i = 0; i < def->numFields; ++i) {
        const FitFieldDef& field = def->fields[i];
        const uint8_t typeNum = field.baseType & FIT_BASE_TYPE_NUM_MASK;
        if (typeNum >= FIT_BASE_TYPE_COUNT)
            return false;
        const FitBaseTypeInfo& type = kFitBaseTypes[typeNum];
        // Element by element; a trailing part shorter than one element gets the leading bytes.
        for (uint8_t filled = 0; filled < field.size;) {
            const uint8_t n = static_cast<uint8_t>(
                field.size - filled < type.size ? field.size - filled : type.size);
            std::memcpy(out + filled, &type.invalid, n);
            filled = static_cast<uint8_t>(filled + n);
        }
        out += field.size;
    }
    return true;
}

const uint8_t* Fit_InvalidRecord(const FitMesgDef* def) {
    using Record = std::array<uint8_t, FIT_MESG_BUFFER_SIZE>;
    static const std::array<Record, FIT_PROFILE_MESGS> records = [] {
        std::array<Record, FIT_PROFILE_MESGS> all{};
        for (int i = 0; i < FIT_PROFILE_MESGS; ++i)
            Fit_InitMesg(&kFitProfile[i], all[i].data());
        return all;
    }();
    if (!def || def < kFitProfile || def >= kFitProfile + FIT_PROFILE_MESGS)
        return nullptr;
    return records[def - kFitProfile].data();
}
