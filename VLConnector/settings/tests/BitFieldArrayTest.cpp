#include <gtest/gtest.h>

#include <vector>

#include "VLConnector/settings/VLBitFieldArray.h"

namespace {

std::vector<uint32_t> drain(VLBitFieldArray& array) {
    std::vector<uint32_t> values;
    array.reset();
    while (array.hasNext())
        values.push_back(array.next());
    return values;
}

}  // namespace

TEST(BitFieldArray, IteratesSetBitsLowestFirst) {
    struct Case {
        uint32_t mask;
        std::vector<uint32_t> values;
    };
    const Case cases[] = {
        {0, {}},
        {7, {1, 2, 4}},
        {0x20, {0x20}},
        {0x80000001u, {1, 0x80000000u}},
        {0x8000028, {0x8, 0x20, 0x8000000}},
    };
    for (const auto& c : cases) {
        VLBitFieldArray array(c.mask);
        EXPECT_EQ(array.count(), c.values.size()) << c.mask;
        EXPECT_EQ(drain(array), c.values) << c.mask;
        EXPECT_EQ(array.next(), 0u) << "after the last value, mask " << c.mask;
    }
    EXPECT_EQ(VLBitFieldArray(0xFFFFFFFFu).count(), 32);
}

TEST(BitFieldArray, FirstLeavesTheReadPositionOnTheSecondValue) {
    VLNetworkTypeArray networks(VL_NETWORKTYPE_ANY);
    EXPECT_EQ(networks.firstNetworkType(), VL_NETWORKTYPE_ANTPLUS);
    EXPECT_TRUE(networks.hasNext());
    EXPECT_EQ(networks.nextNetworkType(), VL_NETWORKTYPE_BTLE);
    EXPECT_EQ(networks.nextNetworkType(), VL_NETWORKTYPE_SUUNTO);
    EXPECT_FALSE(networks.hasNext());
    EXPECT_EQ(networks.nextNetworkType(), 0);

    auto empty = VLSensorTypeArray::fromSensorTypeEnum(0);
    EXPECT_EQ(empty->count(), 0);
    EXPECT_FALSE(empty->hasNext());
    EXPECT_EQ(empty->firstSensorType(), 0);
}
