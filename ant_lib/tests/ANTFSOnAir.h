#pragma once
// ANT-FS host and client engines on two simulated chips that share one stretch of air, each
// behind its own library object, on the manual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ClockPump.h"
#include "ScriptedClient.h"
#include "ant_lib/antfs/ANTFSClientChannel.h"
#include "ant_lib/antfs/ANTFSHostChannel.h"
#include "ant_lib/system/ManualDSIClock.h"
#include "ant_lib/vorla/VLANTLibWrapper.h"
#include "sim/ant/SimAntAir.h"
#include "sim/ant/SimAntPort.h"

// What the host's last transfer brought.
inline std::vector<uint8_t> transferData(ANTFSHostChannel& host) {
    uint32_t size = 0;
    EXPECT_TRUE(host.GetTransferData(&size, nullptr));
    std::vector<uint8_t> data(size);
    EXPECT_TRUE(host.GetTransferData(&size, data.data()));
    return data;
}

inline const std::string kName = "bike computer";
inline const std::string kPasskey = "s3cret";

struct ANTFSFixture : ::testing::Test {
    ManualDSIClock clock;   // first: every library thread uses it until the end
    ClockPump pump{clock};  // runs until the engines below are gone
    std::shared_ptr<simant::SimAntAir> air = std::make_shared<simant::SimAntAir>();
    simant::SimAntPort hostPort{air->addChip()};
    simant::SimAntPort clientPort{air->addChip()};
    VLANTLibWrapper hostLib, clientLib;
    ANTFSHostChannel host;
    ANTFSClientChannel client;
    std::vector<uint8_t> file;

    void SetUp() override {
        for (int i = 0; i < 300; ++i)
            file.push_back(static_cast<uint8_t>(i * 7 + 3));
        ASSERT_TRUE(hostLib.ANT_Init(&hostPort));
        ASSERT_TRUE(clientLib.ANT_Init(&clientPort));
        host.SetSerialNumber(0xCAFE0001);
        ASSERT_TRUE(hostLib.ANTFS_Init(&host, 0));
        ASSERT_TRUE(clientLib.ANTFS_Init(&client, 0));
        ASSERT_EQ(host.WaitForResponse(5000), ANTFS_HOST_RESPONSE_INIT_PASS);
        ASSERT_EQ(client.WaitForResponse(5000), ANTFS_CLIENT_RESPONSE_INIT_PASS);
    }

    void TearDown() override {
        host.Close();
        client.Close();
        hostLib.ANT_Close();
        clientLib.ANT_Close();
    }

    ANTFS_CLIENT_PARAMS clientParams(uint8_t authType, uint8_t beaconTimeout) {
        ANTFS_CLIENT_PARAMS params;
        params.ulSerialNumber = 0x12345678;
        params.usBeaconDeviceType = 0x0101;
        params.usBeaconDeviceManufID = 0x00FF;
        params.ucBeaconFrequency = 50;
        params.ucLinkPeriod = 4;
        params.bPairingEnabled = true;
        params.bDataAvailable = true;
        params.ucAuthType = authType;
        params.ucBeaconTimeout = beaconTimeout;
        return params;
    }

    // Beacon, search, link and the serial-number exchange.
    void connect(uint8_t authType = 3, uint8_t beaconTimeout = 255) {
        ASSERT_TRUE(client.ConfigureClientParameters(clientParams(authType, beaconTimeout)));
        client.SetFriendlyName(reinterpret_cast<const uint8_t*>(kName.data()),
                               static_cast<uint8_t>(kName.size()));
        client.SetPassKey(reinterpret_cast<const uint8_t*>(kPasskey.data()),
                          static_cast<uint8_t>(kPasskey.size()));
        ASSERT_EQ(client.OpenBeacon(), 1);
        ASSERT_EQ(client.WaitForResponse(5000), ANTFS_CLIENT_RESPONSE_BEACON_OPEN);
        ASSERT_EQ(host.SearchForDevice(50, 255, 0, 0), 1);
        ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_CONNECT_PASS);
        ASSERT_EQ(client.WaitForResponse(5000), ANTFS_CLIENT_RESPONSE_CONNECT_PASS);
        ASSERT_EQ(client.WaitForResponse(5000), ANTFS_CLIENT_RESPONSE_AUTHENTICATE_NA);
        ASSERT_EQ(host.GetStatus(), ANTFS_HOST_STATE_CONNECTED);
    }

    void authenticate() {
        uint8_t response[32] = {};
        uint8_t size = sizeof response;
        ASSERT_EQ(host.Authenticate(3, reinterpret_cast<const uint8_t*>(kPasskey.data()),
                                    static_cast<uint8_t>(kPasskey.size()), response, &size, 9999),
                  1);
        ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_AUTHENTICATE_PASS);
        ASSERT_EQ(client.WaitForResponse(5000), ANTFS_CLIENT_RESPONSE_AUTHENTICATE_PASS);
        ASSERT_EQ(host.GetStatus(), ANTFS_HOST_STATE_TRANSPORT);
    }

    // Serves one download request of the host with the file (or the given content).
    void serve(uint16_t index, uint8_t code = 0, uint32_t maxBlock = 0,
               const std::vector<uint8_t>* content = nullptr) {
        const std::vector<uint8_t>& data = content != nullptr ? *content : file;
        // The answer to the block before may still be reported first.
        ANTFS_CLIENT_RESPONSE r = client.WaitForResponse(30000);
        if (r == ANTFS_CLIENT_RESPONSE_DOWNLOAD_PASS)
            r = client.WaitForResponse(30000);
        ASSERT_EQ(r, ANTFS_CLIENT_RESPONSE_DOWNLOAD_REQUEST);
        ANTFS_REQUEST_PARAMS request;
        ASSERT_TRUE(client.GetRequestParameters(&request));
        EXPECT_EQ(request.usFileIndex, index);
        const ANTFS_DOWNLOAD_PARAMS params{index, maxBlock};
        ASSERT_EQ(client.SendDownloadResponse(code, &params, static_cast<uint32_t>(data.size()),
                                              data.data()),
                  1);
    }

    std::vector<uint8_t> downloaded() { return transferData(host); }
};

// The standard download requests the host wrote: file index, offset, initial flag, CRC seed.
struct DownloadRequest {
    uint16_t index;
    uint32_t offset;
    uint8_t initial;
    uint16_t crcSeed;
    bool operator==(const DownloadRequest&) const = default;
};
inline std::vector<DownloadRequest> downloadRequests(const std::vector<simant::Bytes>& messages) {
    std::vector<DownloadRequest> requests;
    std::vector<simant::Bytes> bursts;
    for (const simant::Bytes& m : messages)
        if (m[0] == 0x50)
            bursts.push_back(m);
    for (size_t i = 0; i + 1 < bursts.size(); ++i) {
        const auto& first = bursts[i];
        const auto& second = bursts[i + 1];
        if ((first[1] & 0x60) != 0 || first[2] != 0x44 || first[3] != 0x09)
            continue;
        requests.push_back(
            {static_cast<uint16_t>(first[4] | first[5] << 8),
             static_cast<uint32_t>(first[6] | first[7] << 8 | first[8] << 16 | first[9] << 24),
             second[3], static_cast<uint16_t>(second[4] | second[5] << 8)});
    }
    return requests;
}
inline std::vector<DownloadRequest> downloadRequests(simant::SimAntChip& hostChip) {
    return downloadRequests(hostChip.hostMessages());
}

// The host engine against a client written out in the test.
struct ScriptedFixture : ::testing::Test {
    ManualDSIClock clock;
    ClockPump pump{clock};  // runs until the engines below are gone
    std::shared_ptr<simant::SimAntAir> air = std::make_shared<simant::SimAntAir>();
    simant::SimAntPort hostPort{air->addChip()};
    simant::SimAntPort clientPort{air->addChip()};
    VLANTLibWrapper hostLib;
    ANTFSHostChannel host;
    std::unique_ptr<ScriptedClient> client;

    void SetUp() override {
        ASSERT_TRUE(hostLib.ANT_Init(&hostPort));
        host.SetSerialNumber(0xCAFE0001);
        ASSERT_TRUE(hostLib.ANTFS_Init(&host, 0));
        ASSERT_EQ(host.WaitForResponse(5000), ANTFS_HOST_RESPONSE_INIT_PASS);
    }

    void TearDown() override {
        host.Close();
        client.reset();
        hostLib.ANT_Close();
    }

    // Search, link and authentication up to transport.
    void start(uint16_t deviceType = 1, uint16_t manufacturer = 255) {
        client = std::make_unique<ScriptedClient>(clientPort, deviceType, manufacturer);
        ASSERT_TRUE(client->open());
        ASSERT_NO_FATAL_FAILURE(link());
    }

    // Search, link and authentication of the client there is, on the given transport frequency
    // (255: one of the host's table).
    void link(uint8_t transportFrequency = 255) {
        ASSERT_EQ(host.SearchForDevice(50, transportFrequency, 0, 0), 1);
        ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_CONNECT_PASS);
        EXPECT_EQ(host.GetClientSerialNumber(), ScriptedClient::kSerialNumber);
        const uint8_t key[3] = {1, 2, 3};
        ASSERT_EQ(host.Authenticate(3, key, sizeof key, nullptr, nullptr, 9999), 1);
        ASSERT_EQ(host.WaitForResponse(30000), ANTFS_HOST_RESPONSE_AUTHENTICATE_PASS);
        ASSERT_EQ(host.GetStatus(), ANTFS_HOST_STATE_TRANSPORT);
    }

    std::vector<uint8_t> downloaded() { return transferData(host); }
};
