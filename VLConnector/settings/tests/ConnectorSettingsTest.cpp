#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "VLConnector/settings/VLConnectorSettings.h"
#include "platform/runtime/ManualRuntime.h"
#include "platform/runtime/NotificationCenter.h"

namespace fs = std::filesystem;
using platform::PlistValue;

namespace {

struct FakeConnection : VLConnectionIdentity {
    bool valid = true;
    bool validParams = true;
    bool connected = true;
    VLSensorType type = VL_SENSORTYPE_HEARTRATE;
    VLNetworkType network = VL_NETWORKTYPE_ANTPLUS;
    uint16_t number = 0;
    uint8_t transType = 1;
    std::string uuid;

    bool isValid() const override { return valid; }
    bool hasValidParams() const override { return validParams; }
    bool isConnected() const override { return connected; }
    VLSensorType sensorType() const override { return type; }
    VLNetworkType networkType() const override { return network; }
    uint16_t deviceNumber() const override { return number; }
    uint8_t transmissionType() const override { return transType; }
    std::string deviceUUIDString() const override { return uuid; }
};

FakeConnection antDevice(uint16_t number, VLSensorType type = VL_SENSORTYPE_HEARTRATE) {
    FakeConnection c;
    c.number = number;
    c.type = type;
    return c;
}

FakeConnection bleDevice(std::string uuid, uint16_t number = 0) {
    FakeConnection c;
    c.network = VL_NETWORKTYPE_BTLE;
    c.uuid = std::move(uuid);
    c.number = number;
    c.transType = 0;
    return c;
}

class ConnectorSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/vlsettings.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home = pattern;
        config = home / ".config" / "sensorweave";
        library = home / "Library";
        documents = home / "Documents";
        fs::create_directories(library);
        fs::create_directories(documents);
    }
    void TearDown() override { fs::remove_all(home); }

    std::unique_ptr<VLConnectorSettings> open() {
        return std::make_unique<VLConnectorSettings>(config.string(), library.string(),
                                                     documents.string());
    }
    fs::path settingsFile() const { return config / VLConnectorSettings::kFileName; }
    // Takes the lock another program takes to save the file, as that program would; the
    // descriptor that holds it (closing it lets go), or -1.
    int holdFileLock() const {
        fs::create_directories(config);
        const int fd =
            ::open((settingsFile().string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0 && ::flock(fd, LOCK_EX) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    // Where earlier versions of this system kept it.
    fs::path earlierSettingsFile() const {
        return library / "Preferences" / VLConnectorSettings::kFileName;
    }
    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::string oldFile(uint16_t deviceNumber) {
        return PlistValue(
                   PlistValue::Dict{
                       {"Sensors",
                        PlistValue::Dict{{"Heartrate", PlistValue::Array{PlistValue::Dict{
                                                           {"deviceNumber", int64_t{deviceNumber}},
                                                           {"transmissionType", int64_t{1}}}}}}},
                       {"Settings", PlistValue::Dict{}}})
            .toXml();
    }
    std::vector<uint16_t> rememberedNumbers(VLConnectorSettings& s,
                                            VLSensorType type = VL_SENSORTYPE_HEARTRATE) {
        std::vector<uint16_t> numbers;
        for (const auto& d : s.rememberedDevices(type))
            numbers.push_back(d.deviceNumber);
        return numbers;
    }

    fs::path home, config, library, documents;
};

}  // namespace

TEST_F(ConnectorSettingsTest, TheLatestDeviceMetAgainLeavesTheFileAlone) {
    auto s = open();
    ASSERT_TRUE(s->saveConnectionInfo(antDevice(4711)));
    ASSERT_TRUE(fs::remove(settingsFile()));
    // Every state change of a connection saves it: the same device again writes nothing...
    ASSERT_TRUE(s->saveConnectionInfo(antDevice(4711)));
    EXPECT_FALSE(fs::exists(settingsFile()));
    // ...an older one made the latest again does.
    ASSERT_TRUE(s->saveConnectionInfo(antDevice(815)));
    ASSERT_TRUE(s->saveConnectionInfo(antDevice(4711)));
    EXPECT_EQ(rememberedNumbers(*open()), (std::vector<uint16_t>{4711, 815}));

    // After a failed write the same device is written again once the file can be.
    fs::remove_all(config);
    write(config, "a file where the folder should be");
    ASSERT_TRUE(s->saveConnectionInfo(antDevice(99)));
    fs::remove(config);
    ASSERT_TRUE(s->saveConnectionInfo(antDevice(99)));
    EXPECT_EQ(rememberedNumbers(*open()), (std::vector<uint16_t>{99, 4711, 815}));
}

// Two programs keep the settings of one folder, both having read it before either saved: each
// save writes what that program changed over what the file holds then, so neither drops a
// device or a value the other saved, and a program's forget removes only what it forgot. What
// one program saves never changes what the other holds: a value its host set stays its own.
TEST_F(ConnectorSettingsTest, TwoProgramsOnOneFolderKeepEachOthersChanges) {
    auto first = open();
    auto second = open();
    ASSERT_TRUE(first->saveConnectionInfo(antDevice(11)));
    first->setBikeWheelCircumference(2.3f);
    first->setStaleDataTimeout(8);
    ASSERT_TRUE(second->saveConnectionInfo(antDevice(22)));
    second->setBikeWheelCircumference(2.096f);
    second->setUseMetricUnits(true);
    auto file = open();
    EXPECT_EQ(rememberedNumbers(*file), (std::vector<uint16_t>{22, 11}));
    EXPECT_FLOAT_EQ(file->bikeWheelCircumference(), 2.096f);
    EXPECT_EQ(file->staleDataTimeout(), 8) << "the second program writes only what it changed";
    EXPECT_TRUE(file->useMetricUnits());

    // The first program saves again: it keeps its own wheel, takes nothing of the second's, and
    // writes nothing but its change.
    ASSERT_TRUE(first->saveConnectionInfo(antDevice(33)));
    EXPECT_FLOAT_EQ(first->bikeWheelCircumference(), 2.3f);
    EXPECT_FALSE(first->useMetricUnits());
    EXPECT_EQ(rememberedNumbers(*first), (std::vector<uint16_t>{33, 11}));
    EXPECT_EQ(rememberedNumbers(*second), (std::vector<uint16_t>{22}));
    // A program forgets what it holds, in the file too; what it never held is not its to forget.
    EXPECT_FALSE(second->removeRememberedDevice(
        VLRememberedDevice{11, 1, VL_NETWORKTYPE_ANTPLUS, {}}, VL_SENSORTYPE_HEARTRATE));
    ASSERT_TRUE(second->removeRememberedDevice(
        VLRememberedDevice{22, 1, VL_NETWORKTYPE_ANTPLUS, {}}, VL_SENSORTYPE_HEARTRATE));
    file = open();
    EXPECT_EQ(rememberedNumbers(*file), (std::vector<uint16_t>{33, 11}));
    EXPECT_FLOAT_EQ(file->bikeWheelCircumference(), 2.096f);
    EXPECT_TRUE(file->useMetricUnits());
    EXPECT_EQ(file->staleDataTimeout(), 8);
}

// Another program holds the file (stopped in the middle of its save, or slow): a change made
// meanwhile is held here at once and written as soon as the other program lets go, without the
// caller waiting; one still unwritten when the wait is over is written by the save at the end.
TEST_F(ConnectorSettingsTest, ChangesWhileAnotherProgramHoldsTheFile) {
    struct Moment {
        const char* name;
        platform::Duration heldFor;  // how long the other program keeps the file
        bool writtenOnItsOwn;        // without the save at the end
    };
    const Moment moments[] = {
        {"let go within the wait", std::chrono::milliseconds(500), true},
        {"held past the wait", std::chrono::seconds(3), false},
    };
    for (const auto& moment : moments) {
        SCOPED_TRACE(moment.name);
        fs::remove_all(config);
        platform::ManualRuntime runtime;
        auto s = open();
        s->setBikeWheelCircumference(2.096f);
        ASSERT_TRUE(fs::exists(settingsFile()));
        const int held = holdFileLock();
        ASSERT_GE(held, 0);

        // A value set twice, a connection remembered and a device forgotten, all while the other
        // program holds the file: each is held here at once.
        s->setBikeWheelCircumference(2.2f);
        s->setBikeWheelCircumference(2.3f);
        ASSERT_TRUE(s->saveConnectionInfo(antDevice(41)));
        ASSERT_TRUE(s->saveConnectionInfo(antDevice(42)));
        ASSERT_TRUE(s->removeRememberedDevice(VLRememberedDevice{41, 1, VL_NETWORKTYPE_ANTPLUS, {}},
                                              VL_SENSORTYPE_HEARTRATE));
        EXPECT_FLOAT_EQ(s->bikeWheelCircumference(), 2.3f);
        EXPECT_EQ(rememberedNumbers(*s), (std::vector<uint16_t>{42}));
        EXPECT_FLOAT_EQ(open()->bikeWheelCircumference(), 2.096f) << "nothing written meanwhile";

        runtime.advance(moment.heldFor);
        ::close(held);
        runtime.advance(std::chrono::milliseconds(100));
        auto file = open();
        EXPECT_FLOAT_EQ(file->bikeWheelCircumference(), moment.writtenOnItsOwn ? 2.3f : 2.096f);
        EXPECT_EQ(rememberedNumbers(*file),
                  moment.writtenOnItsOwn ? std::vector<uint16_t>{42} : std::vector<uint16_t>{});

        // The end of the program.
        EXPECT_TRUE(s->saveSettings());
        file = open();
        EXPECT_FLOAT_EQ(file->bikeWheelCircumference(), 2.3f);
        EXPECT_EQ(rememberedNumbers(*file), (std::vector<uint16_t>{42}));
    }
}

// Settings dropped with a change still unwritten (another program held the file past the
// wait) write it as they go.
TEST_F(ConnectorSettingsTest, SettingsThatGoWriteWhatIsLeft) {
    platform::ManualRuntime runtime;
    auto s = open();
    const int held = holdFileLock();
    ASSERT_GE(held, 0);
    s->setStaleDataString("n/a");
    runtime.advance(std::chrono::seconds(3));
    ::close(held);
    EXPECT_FALSE(fs::exists(settingsFile()));
    s.reset();
    EXPECT_EQ(open()->staleDataString(), "n/a");
}

TEST_F(ConnectorSettingsTest, DefaultsAndNoFileUntilASetterSaves) {
    auto s = open();
    EXPECT_EQ(s->bikeCoastingTimeout(), 3.0);
    EXPECT_EQ(s->searchTimeout(), 0.0);
    EXPECT_EQ(s->discoveryTimeout(), 7.0);
    EXPECT_FLOAT_EQ(s->bikeWheelCircumference(), 2.07f);
    EXPECT_TRUE(s->antBridgeWhitelist().empty());
    EXPECT_FALSE(s->isAntBridgeAutoEnabled());
    EXPECT_EQ(s->staleDataString(), "--");
    EXPECT_EQ(s->staleDataTimeout(), 5.0);
    EXPECT_FALSE(s->useMetricUnits());
    EXPECT_EQ(s->settingsDirectory(), config.string());
    EXPECT_FALSE(fs::exists(settingsFile()));

    s->setBikeWheelCircumference(2.096f);
    ASSERT_TRUE(fs::exists(settingsFile()));
    auto stored = PlistValue::readFile(settingsFile().string());
    ASSERT_TRUE(stored);
    EXPECT_FLOAT_EQ(static_cast<float>((*stored)["Settings"]["bikeWheelCircumference"].asReal()),
                    2.096f);
    EXPECT_FALSE((*stored)["Settings"].contains("useMetricUnits"));  // defaults are never written

    s->setUseMetricUnits(true);
    stored = PlistValue::readFile(settingsFile().string());
    ASSERT_TRUE((*stored)["Settings"]["useMetricUnits"].isReal());
    EXPECT_EQ((*stored)["Settings"]["useMetricUnits"].asReal(), 1.0);
}

TEST_F(ConnectorSettingsTest, FileReadsBackIdenticallyAndPlistutilAcceptsIt) {
    {
        auto s = open();
        s->setBikeCoastingTimeout(2.5);
        s->setSearchTimeout(30);
        s->setDiscoveryTimeout(9);
        s->setBikeWheelCircumference(2.105f);
        s->setAntBridgeWhitelist({"AAAA-0001", "BBBB-0002"});
        s->setIsAntBridgeAutoEnabled(true);
        s->setStaleDataString("n/a");
        s->setStaleDataTimeout(8);
        s->setUseMetricUnits(true);
        ASSERT_TRUE(s->saveConnectionInfo(antDevice(4711)));
        ASSERT_TRUE(s->saveConnectionInfo(bleDevice("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9")));
    }
    const std::string xml = read(settingsFile());
    EXPECT_EQ(xml.rfind("<?xml", 0), 0u) << "the file is an XML property list";

    auto again = open();
    EXPECT_EQ(again->bikeCoastingTimeout(), 2.5);
    EXPECT_EQ(again->searchTimeout(), 30);
    EXPECT_EQ(again->discoveryTimeout(), 9);
    EXPECT_FLOAT_EQ(again->bikeWheelCircumference(), 2.105f);
    EXPECT_EQ(again->antBridgeWhitelist(), (std::set<std::string>{"AAAA-0001", "BBBB-0002"}));
    EXPECT_TRUE(again->isAntBridgeAutoEnabled());
    EXPECT_EQ(again->staleDataString(), "n/a");
    EXPECT_EQ(again->staleDataTimeout(), 8);
    EXPECT_TRUE(again->useMetricUnits());
    auto devices = again->rememberedDevices(VL_SENSORTYPE_HEARTRATE);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0], (VLRememberedDevice{0, 0, 2, "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"}));
    EXPECT_EQ(devices[1], (VLRememberedDevice{4711, 1, 1, ""}));
    // Saving what was read writes the same bytes.
    ASSERT_TRUE(again->saveSettings());
    EXPECT_EQ(read(settingsFile()), xml);

    if (std::system("command -v plistutil >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "plistutil (libplist-utils) is not installed";
    const fs::path converted = home / "converted.bin";
    const std::string command = "plistutil -i '" + settingsFile().string() + "' -o '" +
                                converted.string() + "' -f bin >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "plistutil rejected the settings file";
    auto fromTool = PlistValue::readFile(converted.string());
    ASSERT_TRUE(fromTool);
    EXPECT_EQ(*fromTool, again->settingsRoot());
}

TEST_F(ConnectorSettingsTest, RememberedDeviceRules) {
    struct Step {
        const char* name;
        FakeConnection connection;
        bool saved;
        std::vector<uint16_t> afterwards;  // heart-rate device numbers, most recent first
    };
    FakeConnection network7 = antDevice(900);
    network7.network = VL_NETWORKTYPE_ANY;
    FakeConnection network0 = antDevice(901);
    network0.network = VL_NETWORKTYPE_UNSPECIFIED;
    FakeConnection invalid = antDevice(902);
    invalid.valid = false;
    FakeConnection badParams = antDevice(903);
    badParams.validParams = false;
    FakeConnection noIdentity = antDevice(0);
    FakeConnection suunto = antDevice(5);
    suunto.network = VL_NETWORKTYPE_SUUNTO;
    FakeConnection sameNumberOtherTrans = antDevice(2);
    sameNumberOtherTrans.transType = 9;
    FakeConnection notUp = antDevice(904);  // searching, or being ended
    notUp.connected = false;

    const Step steps[] = {
        {"first", antDevice(1), true, {1}},
        {"second", antDevice(2), true, {2, 1}},
        {"third", antDevice(3), true, {3, 2, 1}},
        {"fourth", antDevice(4), true, {4, 3, 2, 1}},
        {"a fifth pushes out the oldest", antDevice(5), true, {5, 4, 3, 2}},
        {"a reconnect moves to the front", antDevice(3), true, {3, 5, 4, 2}},
        {"ANT matches by number only", sameNumberOtherTrans, true, {2, 3, 5, 4}},
        {"Suunto device matches by number too", suunto, true, {5, 2, 3, 4}},
        {"network 7 is never stored", network7, false, {5, 2, 3, 4}},
        {"network 0 is never stored", network0, false, {5, 2, 3, 4}},
        {"invalid connection", invalid, false, {5, 2, 3, 4}},
        {"connection without valid parameters", badParams, false, {5, 2, 3, 4}},
        {"connection that is not up", notUp, false, {5, 2, 3, 4}},
        {"no device number and no identifier", noIdentity, false, {5, 2, 3, 4}},
        {"multisport is not paired",
         antDevice(7, VL_SENSORTYPE_MULTISPORT_SPEED_DISTANCE),
         false,
         {5, 2, 3, 4}},
        {"a type without key", antDevice(8, VL_SENSORTYPE_CALORIMETER), false, {5, 2, 3, 4}},
    };
    auto s = open();
    for (const auto& step : steps) {
        EXPECT_EQ(s->saveConnectionInfo(step.connection), step.saved) << step.name;
        EXPECT_EQ(rememberedNumbers(*s), step.afterwards) << step.name;
    }
    EXPECT_EQ(s->rememberedDevices(VL_SENSORTYPE_HEARTRATE)[1].transmissionType, 9);
    EXPECT_EQ(rememberedNumbers(*open()), (std::vector<uint16_t>{5, 2, 3, 4})) << "saved to file";
    EXPECT_TRUE(s->rememberedDevices(VL_SENSORTYPE_MULTISPORT_SPEED_DISTANCE).empty());
    EXPECT_TRUE(s->rememberedDevices(VL_SENSORTYPE_CALORIMETER).empty());
}

TEST_F(ConnectorSettingsTest, BluetoothDevicesMatchByIdentifierWhateverTheirNumber) {
    auto s = open();
    ASSERT_TRUE(s->saveConnectionInfo(bleDevice("AAAA-1111", 10)));
    ASSERT_TRUE(s->saveConnectionInfo(bleDevice("BBBB-2222", 10)));  // same number, other device
    ASSERT_TRUE(s->saveConnectionInfo(bleDevice("aaaa-1111", 99)));  // same device, any case
    auto devices = s->rememberedDevices(VL_SENSORTYPE_HEARTRATE);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].deviceUUIDString, "aaaa-1111");
    EXPECT_EQ(devices[0].deviceNumber, 99);
    EXPECT_EQ(devices[1].deviceUUIDString, "BBBB-2222");

    EXPECT_TRUE(s->removeRememberedDevice({0, 0, VL_NETWORKTYPE_BTLE, "AAAA-1111"},
                                          VL_SENSORTYPE_HEARTRATE));
    EXPECT_FALSE(s->removeRememberedDevice({0, 0, VL_NETWORKTYPE_BTLE, "CCCC-3333"},
                                           VL_SENSORTYPE_HEARTRATE));
    EXPECT_FALSE(s->removeRememberedDevice({10, 0, VL_NETWORKTYPE_BTLE, "BBBB-2222"},
                                           VL_SENSORTYPE_BIKE_POWER));
    ASSERT_EQ(open()->rememberedDevices(VL_SENSORTYPE_HEARTRATE).size(), 1u);
}

TEST_F(ConnectorSettingsTest, EntriesWithoutNetworkReadAsAnt) {
    write(settingsFile(), oldFile(321));
    auto s = open();
    auto devices = s->rememberedDevices(VL_SENSORTYPE_HEARTRATE);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].networkType, VL_NETWORKTYPE_ANTPLUS);
    EXPECT_EQ(devices[0].deviceNumber, 321);
}

TEST_F(ConnectorSettingsTest, Migration) {
    struct Case {
        const char* name;
        bool current;    // a file at the new place already
        bool earlier;    // Library/Preferences/com.kestivo.VLConnector.settings.plist
        bool documents;  // Documents/VLConnectorSettings.plist
        bool library;    // Library/vorla/VLConnectorSettings.plist
        bool extraInOldFolder;
        int expectedDevice;  // 0: no file
        bool earlierLeft, documentsLeft, libraryLeft, folderLeft;
    };
    const Case cases[] = {
        {"neither old file", false, false, false, false, false, 0, false, false, false, false},
        {"Documents only", false, false, true, false, false, 100, false, false, false, false},
        {"Library only", false, false, false, true, false, 200, false, false, false, false},
        {"both: Documents wins, Library deleted", false, false, true, true, false, 100, false,
         false, false, false},
        {"new file present: no migration", true, true, true, true, false, 300, true, true, true,
         true},
        {"other files keep the old folder", false, false, false, true, true, 200, false, false,
         false, true},
        {"the earlier Preferences file moves over", false, true, false, false, false, 400, false,
         false, false, false},
        {"the earlier Preferences file is the newest", false, true, true, true, false, 400, false,
         true, true, true},
    };
    for (const auto& c : cases) {
        fs::remove_all(config);
        fs::remove_all(library);
        fs::remove_all(documents);
        fs::create_directories(library);
        fs::create_directories(documents);
        if (c.current)
            write(settingsFile(), oldFile(300));
        if (c.earlier)
            write(earlierSettingsFile(), oldFile(400));
        if (c.documents)
            write(documents / "VLConnectorSettings.plist", oldFile(100));
        if (c.library)
            write(library / "vorla" / "VLConnectorSettings.plist", oldFile(200));
        if (c.extraInOldFolder)
            write(library / "vorla" / "notes.txt", "keep me");

        auto s = open();
        auto numbers = rememberedNumbers(*s);
        if (c.expectedDevice == 0) {
            EXPECT_TRUE(numbers.empty()) << c.name;
            EXPECT_FALSE(fs::exists(settingsFile())) << c.name;
        } else {
            EXPECT_EQ(numbers, std::vector<uint16_t>{uint16_t(c.expectedDevice)}) << c.name;
        }
        EXPECT_EQ(fs::exists(earlierSettingsFile()), c.earlierLeft) << c.name;
        EXPECT_EQ(fs::exists(documents / "VLConnectorSettings.plist"), c.documentsLeft) << c.name;
        EXPECT_EQ(fs::exists(library / "vorla" / "VLConnectorSettings.plist"), c.libraryLeft)
            << c.name;
        EXPECT_EQ(fs::exists(library / "vorla"), c.folderLeft) << c.name;
    }
}

TEST_F(ConnectorSettingsTest, MigrationKeepsTheOldFileWhenTheCopyFails) {
    write(documents / "VLConnectorSettings.plist", oldFile(100));
    // A file where the settings folder should be: the copy cannot be written.
    write(config, "not a folder");
    auto s = open();
    EXPECT_TRUE(fs::exists(documents / "VLConnectorSettings.plist"));
    EXPECT_TRUE(rememberedNumbers(*s).empty());
}

TEST_F(ConnectorSettingsTest, CorruptFileIsSetAsideAndChangesAreSavedAfresh) {
    for (const char* content : {"this is not a property list", "<?xml version=\"1.0\"?><plist",
                                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
                                "version=\"1.0\"><string>not a dictionary</string></plist>"}) {
        fs::remove_all(config);
        write(settingsFile(), content);
        auto s = open();
        EXPECT_EQ(s->staleDataString(), "--") << content;
        EXPECT_FALSE(fs::exists(settingsFile())) << content;
        const fs::path aside = settingsFile().string() + VLConnectorSettings::kSetAsideSuffix;
        ASSERT_TRUE(fs::exists(aside)) << content;
        EXPECT_EQ(read(aside), content);

        s->setStaleDataString("??");
        EXPECT_EQ(open()->staleDataString(), "??") << content;
    }
}

TEST_F(ConnectorSettingsTest, AnEarlierDamagedFileIsKept) {
    const std::string aside = settingsFile().string() + VLConnectorSettings::kSetAsideSuffix;
    write(settingsFile(), "first damage");
    open();
    write(settingsFile(), "second damage");
    open();
    EXPECT_EQ(read(aside), "first damage");
    EXPECT_EQ(read(aside + "-2"), "second damage");
}

TEST_F(ConnectorSettingsTest, WrongTypesReadAsDefaults) {
    write(settingsFile(),
          PlistValue(PlistValue::Dict{{"Settings", PlistValue::Dict{{"staleDataString", 5},
                                                                    {"staleDataTimeout", "soon"},
                                                                    {"antBridgeWhitelist", "x"}}},
                                      {"Sensors", "none"}})
              .toXml());
    auto s = open();
    EXPECT_EQ(s->staleDataString(), "--");
    EXPECT_EQ(s->staleDataTimeout(), 5.0);
    EXPECT_TRUE(s->antBridgeWhitelist().empty());
    EXPECT_TRUE(s->rememberedDevices(VL_SENSORTYPE_HEARTRATE).empty());
    EXPECT_TRUE(s->saveConnectionInfo(antDevice(12)));
    EXPECT_EQ(rememberedNumbers(*s), std::vector<uint16_t>{12});
}

TEST_F(ConnectorSettingsTest, BridgeSettersPostTheirNotifications) {
    auto& center = platform::NotificationCenter::defaultCenter();
    int autoEnable = 0, whitelist = 0;
    auto o1 = center.addObserver(VLAntBridgeAutoEnableChangeNotification, nullptr,
                                 [&](const platform::Notification&) { ++autoEnable; });
    auto o2 = center.addObserver(VLAntBridgeWhitelistChangedNotification, nullptr,
                                 [&](const platform::Notification&) { ++whitelist; });
    auto s = open();
    s->setIsAntBridgeAutoEnabled(true);
    s->setAntBridgeWhitelist({"X"});
    EXPECT_EQ(autoEnable, 1);
    EXPECT_EQ(whitelist, 1);
}

TEST(ConnectorSettingsKeys, SensorTypeKeys) {
    struct Case {
        VLSensorType type;
        const char* key;
    };
    const Case cases[] = {
        {0x1, "BikePower"},
        {0x2, "BikeSpeed"},
        {0x4, "BikeCadence"},
        {0x8, "BikeSpeedCadence"},
        {0x10, "Footpod"},
        {0x20, "Heartrate"},
        {0x40, "WeightScale"},
        {0x2000, "Proximity"},
        {0x4000, "HealthThermometer"},
        {0x8000, "BloodPressure"},
        {0x10000, "BTLEGlucose"},
        {0x20000, "Glucose"},
        {0x800000, "Display"},
        {0x8000000, "VorlaRawSensor"},
        {0x80, ""},
        {0x1000, ""},
        {0, ""},
        {0x21, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VLConnectorSettings::keyFromSensorType(c.type), c.key) << c.type;
        if (*c.key) {
            EXPECT_EQ(VLConnectorSettings::sensorTypeFromKeyString(c.key), c.type);
        }
    }
    EXPECT_EQ(VLConnectorSettings::sensorTypeFromKeyString("Unknown"), 0);
    EXPECT_FALSE(VLConnectorSettings::isPairedSensorType(0x100));
    EXPECT_FALSE(VLConnectorSettings::isPairedSensorType(0x1000));
    EXPECT_TRUE(VLConnectorSettings::isPairedSensorType(0x20));
}

TEST(ConnectorSettingsShared, InMemoryUntilTheConnectorSetsOne) {
    VLConnectorSettings::setShared(nullptr);
    auto fallback = VLConnectorSettings::shared();
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->staleDataTimeout(), 5.0);
    fallback->setStaleDataString("x");  // kept in memory, never written
    EXPECT_FALSE(fallback->saveSettings());
    EXPECT_EQ(fallback->staleDataString(), "x");
    VLConnectorSettings::setShared(nullptr);
}
