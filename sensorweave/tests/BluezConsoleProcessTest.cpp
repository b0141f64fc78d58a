// The built console without SIM_WORLD, against a mock BlueZ on a private bus: the radio it uses
// on a Linux machine with an adapter.

#include <gtest/gtest.h>

#include "platform/ble/bluez/testing/MockBluez.h"
#include "platform/task/testing/PipedProcess.h"

using platform::ble::bluez::testing::MockBluez;
using platform::ble::bluez::testing::mockWorld;
using platform::ble::bluez::testing::PrivateBus;
using platform::task::testing::PipedProcess;

namespace {

std::string transcript(const PipedProcess& console) {
    std::string text;
    for (const auto& line : console.lines())
        text += line + "\n";
    return text + console.errorText();
}

// The console's lines, then what the mock BlueZ was asked and did.
std::string transcript(const PipedProcess& console, MockBluez& mock) {
    std::string text = transcript(console) + "-- mock BlueZ:\n";
    for (const auto& line : mock.linesStartingWith(""))
        text += line + "\n";
    return text;
}

}  // namespace

TEST(ConsoleProcessOnBluez, HeartLinesFromAStrapAndItsReconnection) {
    PrivateBus bus;
    ASSERT_TRUE(bus.ok()) << bus.error();
    MockBluez mock(bus, mockWorld("console-strap.json"));
    ASSERT_TRUE(mock.ok());
    const std::string strap = "C4:7C:8D:6A:11:01";

    PipedProcess::Options options;
    options.unset = {"SIM_WORLD", "ANT_NETWORK_KEY"};
    options.environment = {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.address()};
    PipedProcess console(SENSORWEAVE_BIN, options);
    ASSERT_TRUE(console.waitForLine("version|5|3.6.1.080412015|")) << transcript(console);
    console.send("1\n");
    ASSERT_TRUE(console.waitForLine("searching|hr|0|")) << transcript(console);
    ASSERT_TRUE(console.waitForPrefix("found|hr|7D14D798-1D84-5E60-888A-5EAF4A8F275B|0|"))
        << transcript(console);
    ASSERT_TRUE(console.waitForPrefix("heart|0|72|")) << transcript(console);
    ASSERT_TRUE(mock.waitForLine("connected " + strap));
    ASSERT_TRUE(mock.waitForLine("notify on " + strap + " 00002a37"));

    // The link drops; the strap then beats faster. The transport connects again, subscribes
    // again, and the lines go on with what the new link brings.
    ASSERT_TRUE(mock.command("drop " + strap));
    ASSERT_TRUE(mock.command("values " + strap + " 2A37 0050"));
    ASSERT_TRUE(mock.waitForLine("connected " + strap, 30));
    ASSERT_TRUE(mock.waitForLine("notify on " + strap + " 00002a37", 30));
    ASSERT_TRUE(console.waitForPrefix("heart|0|80|")) << transcript(console);

    console.send("13\n");
    EXPECT_EQ(console.finish(), 0) << transcript(console);
    // The drop, then the disconnect of the exit.
    EXPECT_EQ(mock.linesStartingWith("disconnected " + strap).size(), 2u);
}

// The host's wheel survives the adapter going off and on: the start-up that follows the power-on
// sets the default wheel only while the host has set none. Speeds before and after the cycle
// are those of the host's 2300 mm wheel (4 wheel turns a second: 33.1 km/h; 30.2 on 2096 mm).
TEST(ConsoleProcessOnBluez, TheHostsWheelOutlastsAnAdapterPowerCycle) {
    PrivateBus bus;
    ASSERT_TRUE(bus.ok()) << bus.error();
    MockBluez mock(bus, mockWorld("console-csc.json"));
    ASSERT_TRUE(mock.ok());
    const std::string sensor = "C4:7C:8D:6A:11:02";

    PipedProcess::Options options;
    options.unset = {"SIM_WORLD", "ANT_NETWORK_KEY"};
    options.environment = {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.address()};
    PipedProcess console(SENSORWEAVE_BIN, options);
    ASSERT_TRUE(console.waitForLine("version|5|3.6.1.080412015|")) << transcript(console, mock);
    console.send("2\n8 2300\n");
    ASSERT_TRUE(console.waitForPrefix("found|spcd|")) << transcript(console, mock);
    ASSERT_TRUE(console.waitForPrefix("spcd|0|33.1|")) << transcript(console, mock);
    // The first link's, so that the wait after the power-on is for a new one.
    ASSERT_TRUE(mock.waitForLine("connected " + sensor)) << transcript(console, mock);

    ASSERT_TRUE(mock.command("power off"));
    ASSERT_TRUE(console.waitForLine("log|error|3|Bluetooth is currently powered off.|"))
        << transcript(console, mock);
    ASSERT_TRUE(mock.command("power on"));
    ASSERT_TRUE(console.waitForLine("version|5|3.6.1.080412015|")) << transcript(console, mock);
    ASSERT_TRUE(mock.waitForLine("connected " + sensor, 60)) << transcript(console, mock);
    ASSERT_TRUE(console.waitForPrefix("found|spcd|")) << transcript(console, mock);
    // The first speed from the new link on is on the host's wheel.
    std::string speed;
    ASSERT_TRUE(console.waitFor([&](const std::string& line) {
        if (line.rfind("spcd|0|", 0) != 0 || line.rfind("spcd|0|--|", 0) == 0)
            return false;
        speed = line;
        return true;
    })) << transcript(console, mock);
    EXPECT_EQ(speed.rfind("spcd|0|33.1|", 0), 0u) << transcript(console, mock);

    console.send("13\n");
    EXPECT_EQ(console.finish(), 0) << transcript(console, mock);
}

// Two powered adapters hear the same strap and speed sensor. The adapter in use is pulled, or
// powered off, while the other stays: the sensors, searched for again through the adapter that is
// left, come back as the same devices under the numbers the host knows, with their data. The
// radio never went off: the host is not told that it did, nor given a second version line.
class ConsoleAdapterLoss : public ::testing::TestWithParam<const char*> {};

TEST_P(ConsoleAdapterLoss, SensorsComeBackThroughTheAdapterThatStays) {
    PrivateBus bus;
    ASSERT_TRUE(bus.ok()) << bus.error();
    MockBluez mock(bus, mockWorld("two-adapters.json"));
    ASSERT_TRUE(mock.ok());
    const std::string strap = "C4:7C:8D:6A:11:01";
    const std::string sensor = "C4:7C:8D:6A:11:02";

    PipedProcess::Options options;
    options.unset = {"SIM_WORLD", "ANT_NETWORK_KEY"};
    options.environment = {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.address()};
    PipedProcess console(SENSORWEAVE_BIN, options);
    ASSERT_TRUE(console.waitForLine("version|5|3.6.1.080412015|")) << transcript(console, mock);
    console.send("1\n");
    ASSERT_TRUE(console.waitForPrefix("found|hr|7D14D798-1D84-5E60-888A-5EAF4A8F275B|0|"))
        << transcript(console, mock);
    console.send("2\n");
    std::string found;
    ASSERT_TRUE(console.waitFor([&](const std::string& line) {
        if (line.rfind("found|spcd|", 0) != 0)
            return false;
        found = line.substr(0, line.find('|', std::string("found|spcd|").size()) + 1);
        return true;
    })) << transcript(console, mock);
    ASSERT_TRUE(mock.waitForLine("connected " + strap + " hci0")) << transcript(console, mock);
    ASSERT_TRUE(mock.waitForLine("connected " + sensor + " hci0")) << transcript(console, mock);

    ASSERT_TRUE(mock.command(GetParam()));
    ASSERT_TRUE(mock.waitForLine("connected " + strap + " hci1", 60)) << transcript(console, mock);
    ASSERT_TRUE(mock.waitForLine("connected " + sensor + " hci1", 60)) << transcript(console, mock);
    ASSERT_TRUE(console.waitFor([&](const std::string& line) {
        return line.rfind("found|hr|7D14D798-1D84-5E60-888A-5EAF4A8F275B|0|", 0) == 0 ||
               line.rfind(found, 0) == 0;
    })) << transcript(console, mock);
    ASSERT_TRUE(console.waitForPrefix("heart|0|72|")) << transcript(console, mock);
    ASSERT_TRUE(console.waitFor([](const std::string& line) {
        return line.rfind("spcd|1|", 0) == 0 && line.rfind("spcd|1|--|", 0) != 0;
    })) << transcript(console, mock);
    EXPECT_FALSE(console.contains("disconnected|hr|0|")) << transcript(console, mock);
    EXPECT_FALSE(console.contains("log|error|3|Bluetooth is currently powered off.|"))
        << transcript(console, mock);
    EXPECT_FALSE(console.contains("version|4|0.0.0.080412015|")) << transcript(console, mock);

    console.send("13\n");
    EXPECT_EQ(console.finish(), 0) << transcript(console, mock);
}

INSTANTIATE_TEST_SUITE_P(OnBluez, ConsoleAdapterLoss,
                         ::testing::Values("adapter remove hci0", "power off"),
                         [](const auto& info) {
                             return std::string(info.index == 0 ? "Pulled" : "PoweredOff");
                         });
