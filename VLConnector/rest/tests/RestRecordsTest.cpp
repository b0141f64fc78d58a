// REST records, queries and URL encoding.

#include <gtest/gtest.h>

#include <cstdlib>

#include "VLConnector/rest/VLPFClient.h"
#include "VLConnector/rest/VLPFObject.h"

TEST(PFObject, FieldsSerialiseAsCompactJson) {
    auto o = VLPFObject::objectWithClassName("Things");
    o.setObject(std::nullopt, "missing");
    o.setString("x", "name");
    o.setNumber(3, "count");
    o.setDate(std::nullopt, "never");
    EXPECT_EQ(o.JSONData(), R"({"count":3,"missing":null,"name":"x"})");

    nlohmann::json given = {{"a", 1}};
    auto copy = VLPFObject::objectWithClassName("Things", given);
    copy.setNumber(2, "a");
    EXPECT_EQ(given["a"], 1);

    auto broken = VLPFObject::objectWithClassName("Things");
    broken.setString(std::string("\xFF\xFE"), "bad");  // not UTF-8
    EXPECT_EQ(broken.JSONData(), std::nullopt);
}

TEST(PFObject, SpindownRecordInGMTWhateverTheLocalZone) {
    const char* previous = std::getenv("TZ");
    std::string saved = previous ? previous : "";
    ::setenv("TZ", "America/New_York", 1);
    ::tzset();
    VLPFObject::setApplicationName("sensorweave");
    // 2024-03-05 06:07:08 UTC
    auto when = std::chrono::system_clock::from_time_t(1709618828);
    auto o = VLPFObject::spindownResultWithProductID(0x1234, "SN1", "1.2.3", 4, when, 50.0, 1.5,
                                                     12.25, 21.5, -3);
    if (previous)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    EXPECT_EQ(o.className(), "SpindownResults");
    const auto& d = o.data();
    EXPECT_EQ(d["product_id"], 4660);
    EXPECT_EQ(d["hardware_version"], 4);
    EXPECT_EQ(d["app_name"], "sensorweave");
    EXPECT_EQ(d["timestamp"],
              (nlohmann::json{{"__type", "Date"}, {"iso", "2024-03-05T06:07:08Z"}}));
    EXPECT_EQ(d["offset"], -3);
    EXPECT_EQ(d["brake_on_percent"], 50.0);
    EXPECT_EQ(d["spindown_time"], 12.25);
}

TEST(PFObject, ProductKeysLoseTheSdkPrefix) {
    auto c = VLPFObject::VELDRCalibrationWithProductKey("VLProductKeyKestivoVELDR", "S", 77, 1.0,
                                                        2.0, 9);
    EXPECT_EQ(c.className(), "VELDRCalibrations");
    EXPECT_EQ(c.data()["product_key"], "VELDR");
    EXPECT_EQ(c.data()["ant_id"], 77);
    auto r = VLPFObject::VELDRRegistrationWithProductKey("XVLProductKeyKestivoY", "S", "e", "f",
                                                         "s", "mac");
    EXPECT_EQ(r.data()["product_key"], "XY");
    EXPECT_FALSE(r.data().contains("app_name"));
    EXPECT_EQ(VLPFObject::casioDevicesWithAddress("AA:BB").data()["mac_address"], "AA:BB");
}

TEST(PFQuery, BuildersHaveOneCondition) {
    auto q = VLPFQuery::casioQueryWhereMacAddress("AA");
    EXPECT_EQ(q.className, "CasioDevices");
    EXPECT_EQ(*q.whereParameters, (nlohmann::json{{"mac_address", "AA"}}));
    EXPECT_FALSE(VLPFQuery::queryWithClassName("X").whereParameters);
    EXPECT_EQ(VLPFQuery::VELDRRegistrationQueryWhereSerialNumber("1").className,
              "VELDRRegistrations");
}

TEST(PFClient, UrlEncoding) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"a b", "a+b"},
                 {"a/b", "a%2Fb"},
                 {"\xC3\xA9", "%C3%A9"},
                 {"-._~", "-._~"},
                 {"{\"k\":1}", "%7B%22k%22%3A1%7D"}};
    for (const auto& c : cases)
        EXPECT_EQ(VLPFClient::urlencodeString(c.in), c.out);
}
