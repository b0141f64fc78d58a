#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "ant_lib/serial/DSISerialGeneric.h"
#include "ant_lib/usb/TtyRate.h"
#include "ant_lib/usb/USBDeviceHandle.h"
#include "ant_lib/usb/USBDeviceHandleSI.h"
#include "ant_lib/vorla/VLANTLibWrapper.h"
#include "sim/ant/SimAntPtyStick.h"
#include "sim/ant/SimAntWorld.h"

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text << "\n";
}

// A sysfs tree and a /dev of our own: ttyUSB0 is an ANT stick (its node a link to the
// simulated stick's pseudo-terminal), ttyUSB1 another vendor's serial adapter, ttyS0 a
// built-in port without USB.
class FakeSystem {
  public:
    explicit FakeSystem(const std::string& antTty) {
        root_ = fs::temp_directory_path() /
                ("antlib-sysfs-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
        const fs::path sys = root_ / "sys";
        const fs::path dev = root_ / "dev";
        addUsbTty(sys, "ttyUSB0", "usb1/1-1", "0fcf", "1008", "ANT USBStick2", "1234567", "5");
        addUsbTty(sys, "ttyUSB1", "usb1/1-2", "10c4", "ea60", "CP2102 Bridge", "0001", "6");
        fs::create_directories(sys / "devices/platform/serial8250/tty/ttyS0");
        fs::create_directories(sys / "class/tty/ttyS0");
        fs::create_directory_symlink(sys / "devices/platform/serial8250/tty/ttyS0",
                                     sys / "class/tty/ttyS0/device");
        fs::create_directories(dev);
        fs::create_symlink(antTty, dev / "ttyUSB0");
        USBDeviceHandleSI::SetRoots(sys.string(), dev.string());
    }
    ~FakeSystem() {
        USBDeviceHandleSI::SetRoots("/sys", "/dev");
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    std::string dev(const std::string& name) const { return (root_ / "dev" / name).string(); }

  private:
    static void addUsbTty(const fs::path& sys, const std::string& tty, const std::string& usb,
                          const std::string& vid, const std::string& pid,
                          const std::string& product, const std::string& serial,
                          const std::string& devnum) {
        const fs::path device = sys / "devices" / usb;
        writeFile(device / "idVendor", vid);
        writeFile(device / "idProduct", pid);
        writeFile(device / "product", product);
        writeFile(device / "serial", serial);
        writeFile(device / "busnum", "1");
        writeFile(device / "devnum", devnum);
        const fs::path ttyDir = device / (fs::path(usb).filename().string() + ":1.0") / tty;
        fs::create_directories(ttyDir);
        fs::create_directories(sys / "class/tty" / tty);
        fs::create_directory_symlink(ttyDir, sys / "class/tty" / tty / "device");
    }

    static inline int counter_ = 0;
    fs::path root_;
};

class RecordingCallback : public DSISerialCallback {
  public:
    void ProcessByte(uint8_t byte) override {
        std::lock_guard<std::mutex> lock(mutex_);
        bytes_.push_back(byte);
        changed_.notify_all();
    }
    void Error(uint8_t code) override {
        std::lock_guard<std::mutex> lock(mutex_);
        errors_.push_back(code);
        changed_.notify_all();
    }
    bool waitForBytes(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return bytes_.size() >= count; });
    }
    bool waitForError() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !errors_.empty(); });
    }
    std::vector<uint8_t> bytes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_;
    }
    std::vector<uint8_t> errors() {
        std::lock_guard<std::mutex> lock(mutex_);
        return errors_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<uint8_t> bytes_;
    std::vector<uint8_t> errors_;
};

class UsbStickFixture : public ::testing::Test {
  protected:
    std::shared_ptr<simant::SimAntChip> chip = simant::SimAntWorld::builtin().makeChip();
    simant::SimAntPtyStick stick{chip};
    std::unique_ptr<FakeSystem> system;

    void SetUp() override {
        if (!stick.start())
            GTEST_SKIP() << "this system gives out no pseudo-terminals";
        system = std::make_unique<FakeSystem>(stick.ttyPath());
    }
};

TEST_F(UsbStickFixture, FrontListsOnlyAntSticksAndSiListsEveryUsbTty) {
    const auto ttys = USBDeviceHandleSI::GetAllDevices();
    ASSERT_EQ(ttys.GetSize(), 2u);
    EXPECT_EQ(ttys[1]->GetVid(), 0x10C4);

    const auto sticks = USBDeviceHandle::GetAllDevices();
    ASSERT_EQ(sticks.GetSize(), 1u);
    const USBDevice* stickRecord = sticks[0];
    EXPECT_EQ(stickRecord->GetDeviceType(), DEVICE_TYPE_SI);
    EXPECT_EQ(stickRecord->GetVid(), 0x0FCF);
    EXPECT_EQ(stickRecord->GetPid(), 0x1008);
    EXPECT_EQ(stickRecord->GetSerialNumber(), 1234567u);
    EXPECT_STREQ(static_cast<const USBDeviceSI*>(stickRecord)->GetCalloutPath(),
                 system->dev("ttyUSB0").c_str());
    EXPECT_THROW(sticks[1], int);

    EXPECT_EQ(USBDeviceHandle::GetAllDevices(DEVICE_TYPE_IOKIT).GetSize(), 0u);
    // ttyUSB1 has no device node here, so only the stick can be opened.
    EXPECT_EQ(USBDeviceHandle::GetAvailableDevices().GetSize(), 1u);
}

TEST_F(UsbStickFixture, AStickThatCannotBeOpenedIsDescribedForTheUser) {
    const auto sticks = USBDeviceHandle::GetAllDevices();
    ASSERT_EQ(sticks.GetSize(), 1u);
    std::unique_ptr<USBDeviceHandle> held;
    ASSERT_TRUE(USBDeviceHandle::Open(*sticks[0], held, 50000));
    EXPECT_EQ(USBDeviceHandle::DescribeOpenFailure(*sticks[0]),
              system->dev("ttyUSB0") + ": in use by another program");
    USBDeviceHandle::Close(held);

    const USBDeviceSI missing("/nonexistent/ttyUSB7", 0x0FCF, 0x1008, "ANT Stick", "1", 0);
    EXPECT_EQ(USBDeviceHandle::DescribeOpenFailure(missing),
              "/nonexistent/ttyUSB7: No such file or directory");

    // A node the user may not open names the group that may, when one may (root opens
    // anything).
    if (geteuid() != 0) {
        const fs::path locked = fs::path(system->dev("ttyUSB0")).parent_path() / "ttyUSB9";
        writeFile(locked, "");
        const USBDeviceSI refused(locked.string(), 0x0FCF, 0x1008, "ANT Stick", "1", 0);
        fs::permissions(locked, fs::perms::none);
        EXPECT_EQ(USBDeviceHandle::DescribeOpenFailure(refused),
                  locked.string() + ": Permission denied");
    }
}

TEST(UsbStickPermissions, AGroupIsNamedOnlyWhenItsBitsLetItReadAndWrite) {
    const struct {
        mode_t mode;
        std::optional<std::string> group;
    } cases[] = {
        {S_IFCHR | 0660, "root"},  // crw-rw----
        {S_IFCHR | 0666, "root"},
        {S_IFCHR | 0600, std::nullopt},  // crw------- : only its owner
        {S_IFCHR | 0640, std::nullopt},  // the group may read only
        {S_IFCHR | 0620, std::nullopt},  // the group may write only (a tty's usual mode)
        {S_IFCHR | 0606, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(USBDeviceHandleSI::GroupThatMayUse(c.mode, 0), c.group) << std::oct << c.mode;
    // With an access control list, the group bits are its mask: the device's group may use it
    // only when its own entry allows reading and writing too.
    EXPECT_EQ(USBDeviceHandleSI::GroupThatMayUse(S_IFCHR | 0660, 0, 06u), "root");
    EXPECT_EQ(USBDeviceHandleSI::GroupThatMayUse(S_IFCHR | 0660, 0, 0u), std::nullopt);
    EXPECT_EQ(USBDeviceHandleSI::GroupThatMayUse(S_IFCHR | 0660, 0, 04u), std::nullopt);
    EXPECT_EQ(USBDeviceHandleSI::GroupThatMayUse(S_IFCHR | 0600, 0, 06u), std::nullopt);
    // A group the system does not know is not named either.
    EXPECT_EQ(USBDeviceHandleSI::GroupThatMayUse(S_IFCHR | 0660, 3999999999u), std::nullopt);
}

TEST(UsbStickPermissions, TheOwningGroupsEntryIsReadFromAStoredAccessList) {
    // user::rw- user:1000:rw- group::--- mask::rw- other::---, as the kernel stores it.
    const std::vector<uint8_t> stored = {2, 0, 0, 0,                  // version
                                         0x01, 0, 6, 0, 0xFF, 0xFF, 0xFF, 0xFF,  // user::
                                         0x02, 0, 6, 0, 0xE8, 0x03, 0, 0,        // user:1000
                                         0x04, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,  // group::
                                         0x10, 0, 6, 0, 0xFF, 0xFF, 0xFF, 0xFF,  // mask::
                                         0x20, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};  // other::
    EXPECT_EQ(USBDeviceHandleSI::AclGroupBits(stored), 0u);
    auto readable = stored;
    readable[22] = 6;  // group::rw-
    EXPECT_EQ(USBDeviceHandleSI::AclGroupBits(readable), 6u);
    // Malformed: cut short, another version, none at all.
    EXPECT_EQ(USBDeviceHandleSI::AclGroupBits({stored.begin(), stored.end() - 3}), std::nullopt);
    auto version1 = stored;
    version1[0] = 1;
    EXPECT_EQ(USBDeviceHandleSI::AclGroupBits(version1), std::nullopt);
    EXPECT_EQ(USBDeviceHandleSI::AclGroupBits({}), std::nullopt);
}

TEST(UsbRecordTest, TextsCopyOnlyWhatFits) {
    const USBDeviceSI record("/dev/ttyUSB0", 0x0FCF, 0x1008, "ANT Stick!", "42abc", 0);
    uint8_t buffer[300];
    EXPECT_TRUE(record.GetProductDescription(buffer, 11));
    EXPECT_STREQ(reinterpret_cast<char*>(buffer), "ANT Stick!");
    EXPECT_FALSE(record.GetProductDescription(buffer, 10));
    EXPECT_FALSE(record.GetSerialString(buffer, 255));
    EXPECT_TRUE(record.GetSerialString(buffer, 256));
    EXPECT_STREQ(reinterpret_cast<char*>(buffer), "42abc");
    EXPECT_EQ(record.GetSerialNumber(), 42u);

    std::unique_ptr<USBDevice> slot;
    EXPECT_TRUE(USBDeviceHandle::CopyANTDevice(slot, &record));
    const USBDevice* held = slot.get();
    EXPECT_FALSE(USBDeviceHandle::CopyANTDevice(slot, &record));
    EXPECT_EQ(slot.get(), held);
    EXPECT_FALSE(USBDeviceHandle::CopyANTDevice(slot, nullptr));

    USBDeviceList<int> numbers;
    numbers.Add(1);
    numbers.Add(2);
    EXPECT_EQ(numbers.GetSubList(nullptr).GetSize(), 0u);
    EXPECT_EQ(numbers.GetSubList([](const int& n) { return n > 1; }).GetSize(), 1u);
}

TEST_F(UsbStickFixture, TtyIsExclusiveRawAndRestoredOnClose) {
    termios before{};
    const int observer = ::open(stick.ttyPath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(observer, 0);
    tcgetattr(observer, &before);

    const USBDeviceSI record(system->dev("ttyUSB0"));
    std::unique_ptr<USBDeviceHandle> handle;
    ASSERT_TRUE(USBDeviceHandle::Open(record, handle, 57600));
    std::unique_ptr<USBDeviceHandle> second;
    EXPECT_FALSE(USBDeviceHandle::Open(record, second, 57600));  // held exclusively
    EXPECT_EQ(second, nullptr);

    termios open{};
    tcgetattr(observer, &open);
    EXPECT_EQ(cfgetospeed(&open), B57600);  // the rate asked for
    EXPECT_EQ(open.c_cflag & CRTSCTS, static_cast<tcflag_t>(CRTSCTS));
    EXPECT_EQ(open.c_lflag, 0u);

    EXPECT_TRUE(USBDeviceHandle::Close(handle));
    EXPECT_EQ(handle, nullptr);
    termios after{};
    tcgetattr(observer, &after);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    ::close(observer);
    EXPECT_FALSE(USBDeviceHandle::Close(handle));
}

TEST_F(UsbStickFixture, GenericPortTalksToTheStickAndReportsItsLossOnce) {
    DSISerialGeneric port;
    RecordingCallback callback;
    EXPECT_FALSE(port.Open());  // no callback yet
    ASSERT_TRUE(port.Init(57600, 0));
    port.SetCallback(&callback);
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(port.GetDeviceSerialNumber(), 1234567u);
    uint16_t pid = 0;
    EXPECT_TRUE(port.GetDevicePID(pid));
    EXPECT_EQ(pid, 0x1008);

    const uint8_t reset[] = {0xA4, 0x01, 0x4A, 0x00, 0xEF, 0x00, 0x00};
    ASSERT_TRUE(port.WriteBytes(reset, sizeof reset));
    ASSERT_TRUE(callback.waitForBytes(5));
    EXPECT_EQ(callback.bytes(), (std::vector<uint8_t>{0xA4, 0x01, 0x6F, 0x20, 0xEA}));

    stick.unplug();
    ASSERT_TRUE(callback.waitForError());
    EXPECT_FALSE(port.WriteBytes(reset, sizeof reset));
    port.Close();
    // Gone, once: a write to the stick that went is no failed write.
    EXPECT_EQ(callback.errors(), (std::vector<uint8_t>{SERIAL_ERROR_RX_FAULT}));
}

TEST_F(UsbStickFixture, NumbersBeyondTheListDoNotOpen) {
    DSISerialGeneric port;
    RecordingCallback callback;
    port.SetCallback(&callback);
    ASSERT_TRUE(port.Init(57600, 3));
    EXPECT_FALSE(port.Open());
    EXPECT_EQ(port.GetDeviceSerialNumber(), 0u);
    uint8_t product[256], serial[256];
    EXPECT_FALSE(port.GetDeviceUSBInfo(0, product, serial, 255));
    EXPECT_TRUE(port.GetDeviceUSBInfo(0, product, serial, 256));
    EXPECT_STREQ(reinterpret_cast<char*>(product), "ANT USBStick2");
    EXPECT_TRUE(port.AutoInit());
    EXPECT_EQ(port.GetDeviceNumber(), 0);
    EXPECT_EQ(port.GetBaud(), 57600u);
}

struct HeartRateLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<uint8_t>> broadcasts;
    uint8_t responseBuffer[41] = {};
    uint8_t channelBuffer[41] = {};
    std::atomic<int> startUps{0};

    static uint8_t onResponse(uint8_t, uint8_t code, void* context) {
        auto* self = static_cast<HeartRateLog*>(context);
        if (code == 0x6F) {
            ++self->startUps;
            self->changed.notify_all();
        }
        return 0;
    }
    static uint8_t onChannel(uint8_t, uint8_t code, void* context) {
        auto* self = static_cast<HeartRateLog*>(context);
        if (code != CHANNEL_CODE_BROADCAST)
            return 0;
        std::lock_guard<std::mutex> lock(self->mutex);
        self->broadcasts.emplace_back(self->channelBuffer, self->channelBuffer + 9);
        self->changed.notify_all();
        return 0;
    }
    bool waitFor(const std::function<bool()>& ready) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), ready);
    }
};

TEST_F(UsbStickFixture, LibraryObjectOnTheTtyReceivesAHeartRateStrap) {
    HeartRateLog log;
    VLANTLibWrapper ant;
    ant.ANT_AssignResponseFunction(&HeartRateLog::onResponse, log.responseBuffer, &log);
    ASSERT_TRUE(ant.ANT_Init(0, 57600));
    ant.ANT_AssignChannelEventFunction(0, &HeartRateLog::onChannel, log.channelBuffer);

    ASSERT_TRUE(ant.ANT_ResetSystem());
    ASSERT_TRUE(log.waitFor([&] { return log.startUps.load() == 1; }));
    // The key of the built-in world's sensors (the one the consoles set).
    const uint8_t key[8] = {0x3C, 0x7E, 0x19, 0xD4, 0xA2, 0x58, 0xE6, 0x0B};
    ASSERT_TRUE(ant.ANT_SetNetworkKey_RTO(0, key, 2000));
    ASSERT_TRUE(ant.ANT_AssignChannel_RTO(0, 0x00, 0, 2000));
    ASSERT_TRUE(ant.ANT_SetChannelId_RTO(0, 0, 120, 0, 2000));
    ASSERT_TRUE(ant.ANT_SetChannelPeriod_RTO(0, 8070, 2000));
    ASSERT_TRUE(ant.ANT_SetChannelRFFreq_RTO(0, 57, 2000));
    ASSERT_TRUE(ant.ANT_OpenChannel_RTO(0, 2000));
    ASSERT_TRUE(log.waitFor([&] { return log.broadcasts.size() >= 2; }));
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        EXPECT_EQ(log.broadcasts[0][0], 0);            // channel
        EXPECT_EQ(log.broadcasts[0][1] & 0x7F, 0x04);  // heart-rate page 4
        EXPECT_EQ(log.broadcasts[0][8], 0x3C);         // 60 bpm
    }
    uint16_t number = 0;
    uint8_t type = 0, transmission = 0;
    ASSERT_TRUE(ant.framer()->GetChannelID(0, &number, &type, &transmission, 2000));
    EXPECT_EQ(number, 1234);
    EXPECT_EQ(type, 120);
    ASSERT_TRUE(ant.ANT_CloseChannel_RTO(0, 2000));
    ant.ANT_Close();
}

}  // namespace

#include <future>

#include "AdvanceUntil.h"
#include "ant_lib/system/ManualDSIClock.h"

namespace {

TEST_F(UsbStickFixture, UnpluggedStickAnswersGoneAtOnce) {
    const USBDeviceSI record(system->dev("ttyUSB0"));
    std::unique_ptr<USBDeviceHandle> handle;
    ASSERT_TRUE(USBDeviceHandle::Open(record, handle, 57600));
    stick.unplug();
    uint8_t buffer[16];
    uint32_t count = 0;
    // The hang-up is seen within one poll of the receive thread; the read waits for it.
    EXPECT_EQ(handle->Read(buffer, sizeof buffer, count, 10000), USB_HANDLE_DEVICE_GONE);
    EXPECT_EQ(handle->Read(buffer, sizeof buffer, count, 10000), USB_HANDLE_DEVICE_GONE);
    EXPECT_EQ(handle->Write(buffer, 4, count), USB_HANDLE_DEVICE_GONE);
    EXPECT_TRUE(USBDeviceHandle::Close(handle));
}

TEST_F(UsbStickFixture, TheTtyRunsAtTheRateAskedForOrDoesNotOpen) {
    const int observer = ::open(stick.ttyPath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(observer, 0);
    const USBDeviceSI record(system->dev("ttyUSB0"));
    for (const uint32_t baud : {57600u, 115200u, 50000u}) {
        SCOPED_TRACE(baud);
        std::unique_ptr<USBDeviceHandle> handle;
        ASSERT_TRUE(USBDeviceHandle::Open(record, handle, baud));
        EXPECT_EQ(TtyGetRate(observer), baud);
        EXPECT_TRUE(USBDeviceHandle::Close(handle));
    }
    // A rate the tty cannot run at is an error, not some other rate.
    testing::internal::CaptureStderr();
    std::unique_ptr<USBDeviceHandle> handle;
    EXPECT_FALSE(USBDeviceHandle::Open(record, handle, 0));
    EXPECT_EQ(handle, nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot run at 0 baud"),
              std::string::npos);
    ::close(observer);
}

TEST_F(UsbStickFixture, AWriteToAnUnpluggedStickFindsItGone) {
    const USBDeviceSI record(system->dev("ttyUSB0"));
    std::unique_ptr<USBDeviceHandle> handle;
    ASSERT_TRUE(USBDeviceHandle::Open(record, handle, 57600));
    stick.unplug();
    const uint8_t reset[] = {0xA4, 0x01, 0x4A, 0x00, 0xEF, 0x00, 0x00};
    uint32_t written = 0;
    // Whether the write or the receive thread notices first, the stick is gone.
    EXPECT_EQ(handle->Write(reset, sizeof reset, written), USB_HANDLE_DEVICE_GONE);
    uint8_t buffer[8];
    uint32_t received = 0;
    EXPECT_EQ(handle->Read(buffer, sizeof buffer, received, 10000), USB_HANDLE_DEVICE_GONE);
    EXPECT_TRUE(USBDeviceHandle::Close(handle));
}

TEST(UsbTtyTest, WriteToATtyNobodyReadsGivesUpAfter15Seconds) {
    ManualDSIClock clock;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const USBDeviceSI record(ptsname(master));
    std::unique_ptr<USBDeviceHandle> handle;
    ASSERT_TRUE(USBDeviceHandle::Open(record, handle, 57600));

    std::vector<uint8_t> lots(1 << 20, 0x55);
    auto write = std::async(std::launch::async, [&] {
        uint32_t written = 0;
        const uint8_t result =
            handle->Write(lots.data(), static_cast<uint32_t>(lots.size()), written);
        return std::make_pair(result, written);
    });
    ASSERT_TRUE(advanceUntilReady(clock, write, 500));
    const auto [result, written] = write.get();
    EXPECT_EQ(result, USB_HANDLE_FAILED);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, lots.size());
    EXPECT_GE(clock.elapsed(), USBDeviceHandleSI::kWriteLimitMs);
    // Closing does not wait for ever on output nobody takes.
    EXPECT_TRUE(USBDeviceHandle::Close(handle));
    ::close(master);
}

TEST(UsbTtyTest, AutoInitWithoutSticksFails) {
    const fs::path empty = fs::temp_directory_path() / ("antlib-empty-" + std::to_string(getpid()));
    fs::create_directories(empty / "class/tty");
    USBDeviceHandleSI::SetRoots(empty.string(), empty.string());
    DSISerialGeneric port;
    EXPECT_FALSE(port.AutoInit());
    EXPECT_FALSE(port.AutoInit());
    EXPECT_EQ(port.GetDeviceNumber(), 0xFF);
    EXPECT_EQ(USBDeviceHandle::GetAllDevices().GetSize(), 0u);
    USBDeviceHandleSI::SetRoots("/sys", "/dev");
    fs::remove_all(empty);
}

}  // namespace
