#include "VLConnector/settings/VLBitFieldArray.h"

VLBitFieldArray::VLBitFieldArray(uint32_t bitField) {
    for (int bit = 0; bit < 32; ++bit) {
        const uint32_t value = uint32_t{1} << bit;
        if (bitField & value)
            values_[count_++] = value;
    }
}

std::shared_ptr<VLBitFieldArray> VLBitFieldArray::fromBitField(uint32_t bitField) {
    return std::make_shared<VLBitFieldArray>(bitField);
}

uint32_t VLBitFieldArray::first() {
    ucIndex_ = 1;
    return count_ > 0 ? values_[0] : 0;
}

uint32_t VLBitFieldArray::next() {
    if (ucIndex_ >= count_)
        return 0;
    return values_[ucIndex_++];
}
