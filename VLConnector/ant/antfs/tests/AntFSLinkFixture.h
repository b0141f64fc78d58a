#pragma once
// A host ANT library face and an ANT-FS client engine on two simulated chips that share one
// stretch of air, on the library's manual clock, with the main queue run by the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VLConnector/ant/radio/VLAntChannel.h"
#include "VLConnector/ant/radio/link/VLANTLib.h"
#include "ant_lib/antfs/ANTFSClientChannel.h"
#include "ant_lib/system/ManualDSIClock.h"
#include "ant_lib/tests/ClockPump.h"
#include "ant_lib/vorla/VLANTLibWrapper.h"
#include "platform/runtime/ManualRuntime.h"
#include "sim/ant/SimAntAir.h"
#include "sim/ant/SimAntPort.h"

struct NoResponses : VLANTLibResponseDelegate {
    void didReceiveResponse(uint8_t, uint8_t, const uint8_t*) override {}
};

struct NoChannelDelegate : VLAntChannelDelegate {
    void antChannelClosedChannel(VLAntChannel&,
                                 const std::shared_ptr<VLSensorConnection>&) override {}
    void antChannelConnectedDevice(VLAntChannel&,
                                   const std::shared_ptr<VLSensorConnection>&) override {}
    bool isMeltraConnected() const override { return true; }
    bool isAntBridgeEnabled() const override { return false; }
};

struct AntFSLinkFixture : ::testing::Test {
    ManualDSIClock clock;   // first: the library threads use it until the end
    ClockPump pump{clock};  // runs until the engines below are gone
    // What the client was given to send: it reads it until its transfer ends, which may be
    // after the test's own copy is gone (a host that gave up on the answer).
    std::list<std::vector<uint8_t>> served;
    std::shared_ptr<simant::SimAntAir> air = std::make_shared<simant::SimAntAir>();
    simant::SimAntPort hostPort{air->addChip()};
    simant::SimAntPort clientPort{air->addChip()};
    platform::ManualRuntime runtime;
    NoResponses responses;
    NoChannelDelegate channelDelegate;
    std::shared_ptr<VLANTLib> hostLib;
    VLANTLibWrapper clientLib;
    ANTFSClientChannel client;

    const std::string kPasskey = "s3cret";

    void SetUp() override {
        hostLib = VLANTLib::initWithResponseDelegate(&responses, &hostPort);
        ASSERT_TRUE(hostLib);
        ASSERT_TRUE(clientLib.ANT_Init(&clientPort));
        ASSERT_TRUE(clientLib.ANTFS_Init(&client, 0));
        ASSERT_EQ(client.WaitForResponse(5000), ANTFS_CLIENT_RESPONSE_INIT_PASS);
    }

    void TearDown() override {
        client.Close();
        clientLib.ANT_Close();
        if (hostLib)
            hostLib->Close();
    }

    void openBeacon(bool pairing) {
        ANTFS_CLIENT_PARAMS params;
        params.ulSerialNumber = 0x12345678;
        params.usBeaconDeviceType = 0x0101;
        params.usBeaconDeviceManufID = 0x00FF;
        params.ucBeaconFrequency = 50;
        params.ucLinkPeriod = 4;
        params.bPairingEnabled = pairing;
        params.bDataAvailable = true;
        params.ucAuthType = 3;
        params.ucBeaconTimeout = 255;
        ASSERT_TRUE(client.ConfigureClientParameters(params));
        // The network the host's FIT managers search on; the radio hears no other.
        uint8_t key[8];
        std::fill(std::begin(key), std::end(key), 0x5E);
        client.SetNetworkKey(0, key);
        client.SetPassKey(reinterpret_cast<const uint8_t*>(kPasskey.data()),
                          static_cast<uint8_t>(kPasskey.size()));
        ASSERT_EQ(client.OpenBeacon(), 1);
        ASSERT_EQ(client.WaitForResponse(5000), ANTFS_CLIENT_RESPONSE_BEACON_OPEN);
    }

    // Runs the main queue and lets the client answer until the condition holds (bounded in
    // real time); `onClient` sees every client response.
    bool runUntil(const std::function<bool()>& done,
                  const std::function<void(ANTFS_CLIENT_RESPONSE)>& onClient = {}) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            runtime.runUntilIdle();
            if (done())
                return true;
            const ANTFS_CLIENT_RESPONSE r = client.WaitForResponse(50);
            if (r != ANTFS_CLIENT_RESPONSE_NONE && onClient)
                onClient(r);
        }
        runtime.runUntilIdle();
        return done();
    }

    // Answers one download request with the given bytes.
    void serve(const std::vector<uint8_t>& data) {
        ANTFS_REQUEST_PARAMS request;
        ASSERT_TRUE(client.GetRequestParameters(&request));
        const ANTFS_DOWNLOAD_PARAMS params{request.usFileIndex, 0};
        const auto& sent = served.emplace_back(data);
        ASSERT_EQ(client.SendDownloadResponse(0, &params, static_cast<uint32_t>(sent.size()),
                                              sent.data()),
                  1);
    }
};

// A directory: header, then entries (index, data type, sub type, size, date).
struct DirEntry {
    uint16_t index;
    uint8_t dataType, subType;
    uint32_t size, date;
};
inline std::vector<uint8_t> directoryBytes(const std::vector<DirEntry>& entries) {
    std::vector<uint8_t> d(16, 0);
    d[0] = 1;
    d[1] = 16;
    for (const auto& e : entries) {
        const uint8_t b[16] = {static_cast<uint8_t>(e.index),
                               static_cast<uint8_t>(e.index >> 8),
                               e.dataType,
                               e.subType,
                               1,
                               0,
                               0,
                               0x80,
                               static_cast<uint8_t>(e.size),
                               static_cast<uint8_t>(e.size >> 8),
                               static_cast<uint8_t>(e.size >> 16),
                               static_cast<uint8_t>(e.size >> 24),
                               static_cast<uint8_t>(e.date),
                               static_cast<uint8_t>(e.date >> 8),
                               static_cast<uint8_t>(e.date >> 16),
                               static_cast<uint8_t>(e.date >> 24)};
        d.insert(d.end(), b, b + 16);
    }
    return d;
}
