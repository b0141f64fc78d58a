// Loads build/lib/libant.so as the ANT+ console does and drives the simulated stick through it.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ant_lib/libant/libant.h"

namespace {

const char* const kNames[] = {
    "ANT_Init",
    "ANT_Close",
    "ANT_ResetSystem",
    "ANT_Nap",
    "ANT_LibVersion",
    "ANT_GetDeviceUSBInfo",
    "ANT_GetDeviceUSBPID",
    "ANT_GetDeviceUSBVID",
    "ANT_AssignResponseFunction",
    "ANT_AssignChannelEventFunction",
    "ANT_AssignChannelExt",
    "ANT_SendBroadcastData",
    "ANT_SendBurstTransferRetry",
    "ANT_AddChannelID",
    "ANT_ConfigList",
    "ANT_SetChannelTxPower",
    "ANT_SetSerialNumChannelId",
    "ANT_EnableLED",
    "ANT_CrystalEnable",
    "ANT_ConfigFrequencyAgility",
    "ANT_SleepMessage",
    "ANT_InitCWTestMode",
    "ANT_SetCWTestMode",
    "ANT_SendExtBroadcastData",
    "ANT_SendExtAcknowledgedData",
    "ANT_SendExtBurstTransferPacket",
    "ANT_SendExtBurstTransfer",
    "ANT_UnAssignChannel",
    "ANT_UnAssignChannel_RTO",
    "ANT_AssignChannel",
    "ANT_AssignChannel_RTO",
    "ANT_SetChannelId",
    "ANT_SetChannelId_RTO",
    "ANT_SetChannelPeriod",
    "ANT_SetChannelPeriod_RTO",
    "ANT_SetChannelRFFreq",
    "ANT_SetChannelRFFreq_RTO",
    "ANT_SetNetworkKey",
    "ANT_SetNetworkKey_RTO",
    "ANT_SetTransmitPower",
    "ANT_SetTransmitPower_RTO",
    "ANT_OpenChannel",
    "ANT_OpenChannel_RTO",
    "ANT_CloseChannel",
    "ANT_CloseChannel_RTO",
    "ANT_RequestMessage",
    "ANT_RequestMessage_RTO",
    "ANT_RxExtMesgsEnable",
    "ANT_RxExtMesgsEnable_RTO",
    "ANT_SendAcknowledgedData",
    "ANT_SendAcknowledgedData_RTO",
    "ANT_SendBurstTransfer",
    "ANT_SendBurstTransfer_RTO",
    "ANT_SetLowPriorityChannelSearchTimeout",
    "ANT_SetLowPriorityChannelSearchTimeout_RTO",
    "ANT_SetChannelSearchTimeout",
    "ANT_SetChannelSearchTimeout_RTO",
    "ANT_SetProximitySearch",
    "ANT_SetProximitySearch_RTO",
    "ANT_OpenRxScanMode",
    "ANT_OpenRxScanMode_RTO",
};

// What the callbacks saw; they run on the library's message thread.
struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint8_t> responses;
    std::vector<std::vector<uint8_t>> broadcasts;
    uint8_t responseBuffer[LIBANT_MESG_MAX_SIZE] = {};
    uint8_t channelBuffer[LIBANT_MESG_MAX_SIZE] = {};

    bool waitFor(const std::function<bool()>& ready) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), ready);
    }
};
Seen gSeen;

bool onResponse(uint8_t, uint8_t messageId) {
    std::lock_guard<std::mutex> lock(gSeen.mutex);
    gSeen.responses.push_back(messageId);
    gSeen.changed.notify_all();
    return true;
}

bool onChannel(uint8_t, uint8_t event) {
    std::lock_guard<std::mutex> lock(gSeen.mutex);
    if (event == 0x9A) {
        gSeen.broadcasts.emplace_back(gSeen.channelBuffer, gSeen.channelBuffer + 9);
    }
    gSeen.changed.notify_all();
    return true;
}

class Library {
  public:
    Library() : handle_(dlopen(LIBANT_PATH, RTLD_NOW)) {}
    ~Library() {
        if (handle_ != nullptr)
            dlclose(handle_);
    }
    bool loaded() const { return handle_ != nullptr; }
    template <typename F>
    F get(const char* name) {
        return reinterpret_cast<F>(dlsym(handle_, name));
    }

  private:
    void* handle_;
};

class WorldFile {
  public:
    WorldFile() {
        path_ = std::filesystem::temp_directory_path() /
                ("libant-world-" + std::to_string(getpid()) + ".json");
        std::ofstream(path_) << R"({ "ant": {
            "stick": { "channels": 8, "vid": 4047, "pid": 4104 },
            "sensors": [ {
              "deviceNumber": 1234, "deviceType": 120, "transmissionType": 1,
              "rfFrequency": 57, "period": 8070, "networkKey": "B9A521FBBD72C345",
              "pages": ["0400000000040448", "8400000440070548"] } ] } })";
        setenv("SIM_WORLD", path_.c_str(), 1);
    }
    ~WorldFile() {
        unsetenv("SIM_WORLD");
        std::filesystem::remove(path_);
    }

  private:
    std::filesystem::path path_;
};

TEST(LibantTest, ExportsEveryNameOfTheBinding) {
    Library library;
    ASSERT_TRUE(library.loaded()) << dlerror();
    for (const char* name : kNames)
        EXPECT_NE(library.get<void*>(name), nullptr) << name;
    EXPECT_EQ(sizeof kNames / sizeof kNames[0], 61u);
    EXPECT_STREQ(library.get<decltype(&ANT_LibVersion)>("ANT_LibVersion")(), "ALU2.903");
}

TEST(LibantTest, DrivesTheSimulatedStick) {
    WorldFile world;
    Library library;
    ASSERT_TRUE(library.loaded()) << dlerror();
#define LOAD(name) auto name = library.get<decltype(&::name)>(#name)
    LOAD(ANT_Init);
    LOAD(ANT_Close);
    LOAD(ANT_ResetSystem);
    LOAD(ANT_AssignResponseFunction);
    LOAD(ANT_AssignChannelEventFunction);
    LOAD(ANT_SetNetworkKey_RTO);
    LOAD(ANT_AssignChannel_RTO);
    LOAD(ANT_SetChannelId_RTO);
    LOAD(ANT_SetChannelPeriod);
    LOAD(ANT_SetChannelRFFreq_RTO);
    LOAD(ANT_SetChannelSearchTimeout_RTO);
    LOAD(ANT_OpenChannel_RTO);
    LOAD(ANT_RequestMessage_RTO);
    LOAD(ANT_SendAcknowledgedData_RTO);
    LOAD(ANT_CloseChannel_RTO);
    LOAD(ANT_UnAssignChannel_RTO);
    LOAD(ANT_GetDeviceUSBPID);
    LOAD(ANT_GetDeviceUSBInfo);
#undef LOAD

    {
        std::lock_guard<std::mutex> lock(gSeen.mutex);
        gSeen.responses.clear();
        gSeen.broadcasts.clear();
    }
    ANT_AssignResponseFunction(&onResponse, gSeen.responseBuffer);
    ASSERT_TRUE(ANT_Init(0, 50000, 0, 0));
    EXPECT_FALSE(ANT_Init(0, 50000, 0, 0));  // already open
    ANT_AssignChannelEventFunction(0, &onChannel, gSeen.channelBuffer);
    uint16_t pid = 0;
    EXPECT_TRUE(ANT_GetDeviceUSBPID(&pid));
    EXPECT_EQ(pid, 4104);
    uint8_t product[256] = {}, serial[256] = {};
    EXPECT_TRUE(ANT_GetDeviceUSBInfo(0, product, serial));

    ASSERT_TRUE(ANT_ResetSystem());
    ASSERT_TRUE(gSeen.waitFor([] {
        return std::find(gSeen.responses.begin(), gSeen.responses.end(), 0x6F) !=
               gSeen.responses.end();
    }));
    uint8_t key[8] = {0xB9, 0xA5, 0x21, 0xFB, 0xBD, 0x72, 0xC3, 0x45};
    ASSERT_TRUE(ANT_SetNetworkKey_RTO(0, key, 2000));
    ASSERT_TRUE(ANT_AssignChannel_RTO(0, 0x00, 0, 2000));
    ASSERT_TRUE(ANT_SetChannelId_RTO(0, 0, 120, 0, 2000));
    ASSERT_TRUE(ANT_SetChannelPeriod(0, 8070));
    ASSERT_TRUE(ANT_SetChannelRFFreq_RTO(0, 57, 2000));
    ASSERT_TRUE(ANT_SetChannelSearchTimeout_RTO(0, 255, 2000));
    ASSERT_TRUE(ANT_OpenChannel_RTO(0, 2000));
    ASSERT_TRUE(gSeen.waitFor([] { return gSeen.broadcasts.size() >= 2; }));
    {
        std::lock_guard<std::mutex> lock(gSeen.mutex);
        EXPECT_EQ(gSeen.broadcasts[0],
                  (std::vector<uint8_t>{0, 0x04, 0, 0, 0, 0, 0x04, 0x04, 0x48}));
    }

    LIBANT_MESSAGE_ITEM item{};
    ASSERT_TRUE(ANT_RequestMessage_RTO(0, 0x51, &item, 2000));
    EXPECT_EQ(item.message.messageId, 0x51);
    EXPECT_EQ(item.message.data[1] | item.message.data[2] << 8, 1234);

    uint8_t page[8] = {0x46, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x01, 0x01};
    EXPECT_TRUE(ANT_SendAcknowledgedData_RTO(0, page, 2000));
    ASSERT_TRUE(ANT_CloseChannel_RTO(0, 2000));
    ASSERT_TRUE(ANT_UnAssignChannel_RTO(0, 2000));
    ANT_Close();
    EXPECT_FALSE(ANT_OpenChannel_RTO(0, 2000));  // closed: nothing to talk to
}

// A host calls the library from one thread while another closes it (a console's periodic jobs
// while its "-q" closes the library): the calls under way end before the library's object goes,
// the later ones find no stick. One round after another, as a console's "-reset" does.
TEST(LibantTest, ClosesWhileAnotherThreadCallsIt) {
    WorldFile world;
    Library library;
    ASSERT_TRUE(library.loaded()) << dlerror();
    auto init = library.get<decltype(&ANT_Init)>("ANT_Init");
    auto close = library.get<decltype(&ANT_Close)>("ANT_Close");
    auto request = library.get<decltype(&ANT_RequestMessage_RTO)>("ANT_RequestMessage_RTO");
    auto broadcast = library.get<decltype(&ANT_SendBroadcastData)>("ANT_SendBroadcastData");

    struct Calls {
        std::mutex mutex;
        std::condition_variable changed;
        int made = 0;
        bool awaitMore(int count) {
            std::unique_lock<std::mutex> lock(mutex);
            const int target = made + count;
            return changed.wait_for(lock, std::chrono::seconds(10), [&] { return made >= target; });
        }
    } calls;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(init(0, 50000, 0, 0));
        std::atomic<bool> stop{false};
        std::thread caller([&] {
            uint8_t page[8] = {0x10, 0x01, 0xFF, 0x5A, 0x64, 0x00, 0x64, 0x00};
            while (!stop) {
                // Never answered (the stick knows no message 0x70): the call waits its 20 ms.
                LIBANT_MESSAGE_ITEM item{};
                request(0, 0x70, &item, 20);
                broadcast(0, page);
                std::lock_guard<std::mutex> lock(calls.mutex);
                ++calls.made;
                calls.changed.notify_all();
            }
        });
        EXPECT_TRUE(calls.awaitMore(2));
        close();
        EXPECT_TRUE(calls.awaitMore(2));  // the caller goes on, without a stick
        uint8_t page[8] = {};
        EXPECT_FALSE(broadcast(0, page));
        stop = true;
        caller.join();
    }
}

TEST(LibantTest, WithoutAWorldOnlyRealSticksAreListed) {
    unsetenv("SIM_WORLD");
    Library library;
    ASSERT_TRUE(library.loaded()) << dlerror();
    auto init = library.get<decltype(&ANT_Init)>("ANT_Init");
    // This machine has no ANT stick at number 9, so there is no problem with it to tell.
    EXPECT_FALSE(init(9, 57600, 0, 0));
    auto problem = library.get<decltype(&ANT_StickProblem)>("ANT_StickProblem");
    ASSERT_NE(problem, nullptr);
    EXPECT_EQ(std::string(problem()), "");
    EXPECT_FALSE(init(0, 57600, 1, 0));  // only USB ports
}

TEST(LibantTest, AWorldThatCannotBeReadSaysWhy) {
    Library library;
    ASSERT_TRUE(library.loaded()) << dlerror();
    auto init = library.get<decltype(&ANT_Init)>("ANT_Init");
    auto why = library.get<decltype(&ANT_SimulatedWorldError)>("ANT_SimulatedWorldError");
    ASSERT_NE(why, nullptr);
    setenv("SIM_WORLD", "/nonexistent/world.json", 1);
    EXPECT_FALSE(init(0, 57600, 0, 0));
    EXPECT_EQ(std::string(why()),
              "cannot read world file \"/nonexistent/world.json\": No such file or directory");
    setenv("SIM_WORLD", "builtin", 1);
    EXPECT_TRUE(init(0, 57600, 0, 0));
    EXPECT_EQ(std::string(why()), "");
    library.get<decltype(&ANT_Close)>("ANT_Close")();
    unsetenv("SIM_WORLD");
}

}  // namespace
