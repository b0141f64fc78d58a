// The environmental and debug decoders of the system's own characteristics.

#include <gtest/gtest.h>

#include "VLConnector/firmware/VLVorlaDebugCh.h"
#include "VLConnector/firmware/tests/FirmwareFixture.h"

using namespace fwtest;

namespace {

// Decodes `bytes` as the value of the decoder's characteristic.
template <class T>
bool decode(T& decoder, platform::ble::Characteristic& c, const Bytes& bytes) {
    c.setValue(bytes);
    return decoder.decodeCharacteristicDataUsingLock();
}

}  // namespace

TEST(EnvironmentalCh, PressureAndTemperatureWithTheirFlags) {
    FirmwareFixture f({}, false);
    auto c = f.characteristic(0xE004);  // any characteristic carries the value
    auto env = VLCharacteristicDecoder::make<VLVorlaEnvironmentalCh>();
    env->setCharacteristic(c);
    struct {
        const char* bytes;
        float pressure, temperature;
    } cases[] = {
        {"03 A0 86 01 C4 09", 1000.0f, 25.0f},
        {"02 00 00 00 6E 31", 1000.0f, 126.54f},  // only the temperature; pressure kept
        {"02 00 00 00 9C 31", 1000.0f, 127.0f},
        {"02 00 00 00 9D 31", 1000.0f, -128.99f},
        {"02 00 00 00 18 FC", 1000.0f, -10.0f},
        {"01 10 27 00", 100.0f, -10.0f},
        {"03 10 27", 100.0f, -10.0f},  // too short for either field: both kept
    };
    for (const auto& k : cases) {
        EXPECT_TRUE(decode(*env, *c, hex(k.bytes))) << k.bytes;
        EXPECT_FLOAT_EQ(env->pressure(), k.pressure) << k.bytes;
        EXPECT_FLOAT_EQ(env->temperature(), k.temperature) << k.bytes;
    }
    EXPECT_TRUE(env->hasData());
    EXPECT_FALSE(decode(*env, *c, {}));
    env->reset();
    EXPECT_EQ(env->pressure(), 0.0f);
}

TEST(EnvironmentalCh, CatalogueDecoders) {
    FirmwareFixture f({}, false);
    auto c = f.characteristic(0xE004);
    auto pressure = VLCharacteristicDecoder::make<VLEnvironmentalPressureCh>();
    auto temperature = VLCharacteristicDecoder::make<VLEnvironmentalTemperatureCh>();
    pressure->setCharacteristic(c);
    temperature->setCharacteristic(c);
    EXPECT_TRUE(decode(*pressure, *c, hex("10 27 00")));
    EXPECT_FLOAT_EQ(pressure->pressure(), 100000.0f);
    EXPECT_TRUE(decode(*temperature, *c, hex("C4 09")));
    EXPECT_FLOAT_EQ(temperature->temperature(), 25.0f);
    EXPECT_FALSE(decode(*pressure, *c, hex("10 27")));
    EXPECT_FALSE(decode(*temperature, *c, hex("C4")));
}

TEST(DebugCh, KeepsACopyOfTheWholeValue) {
    FirmwareFixture f({}, false);
    auto c = f.characteristic(0xE004);
    auto debug = VLCharacteristicDecoder::make<VLVorlaDebugCh>();
    debug->setCharacteristic(c);
    Bytes twenty(20, 0x5A);
    EXPECT_TRUE(decode(*debug, *c, twenty));
    EXPECT_EQ(debug->data(), twenty);
    EXPECT_TRUE(decode(*debug, *c, hex("01 02")));
    EXPECT_EQ(debug->data(), hex("01 02"));
    EXPECT_FALSE(decode(*debug, *c, {}));
    EXPECT_FALSE(debug->data());
    EXPECT_FALSE(debug->hasData());
}
