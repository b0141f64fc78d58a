// The built console without SIM_WORLD, against a mock BlueZ on a private bus: the radio it uses
// on a Linux machine with an adapter.

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/ble/bluez/testing/MockBluez.h"
#include "tests/ConsoleProcess.h"

using platform::ble::bluez::testing::MockBluez;
using platform::ble::bluez::testing::mockWorld;
using platform::ble::bluez::testing::PrivateBus;
using sensorweave::testing::ConsoleProcess;

namespace {

std::string transcript(const ConsoleProcess& console) {
    std::string text;
    for (const auto& line : console.lines())
        text += line + "\n";
    return text + console.errorText();
}

}  // namespace

TEST(ConsoleProcessOnBluez, HeartLinesFromAStrapAndItsReconnection) {
    PrivateBus bus;
    ASSERT_TRUE(bus.ok()) << bus.error();
    MockBluez mock(bus, mockWorld("console-strap.json"));
    ASSERT_TRUE(mock.ok());
    const std::string strap = "C4:7C:8D:6A:11:01";

    ConsoleProcess console("", {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.address()});
    ASSERT_TRUE(console.waitForLine("version|5|3.6.1.080412015|")) << transcript(console);
    console.send("1\n");
    ASSERT_TRUE(console.waitForLine("searching|hr|0|")) << transcript(console);
    ASSERT_TRUE(console.waitForLine("found|hr|7D14D798-1D84-5E60-888A-5EAF4A8F275B|0|"))
        << transcript(console);
    ASSERT_TRUE(console.waitForLine("heart|0|72|")) << transcript(console);
    ASSERT_TRUE(mock.waitForLine("connected " + strap));
    ASSERT_TRUE(mock.waitForLine("notify on " + strap + " 00002a37"));

    // The link drops: the transport connects again, subscribes again, and the lines go on.
    ASSERT_TRUE(mock.command("drop " + strap));
    ASSERT_TRUE(mock.waitForLine("connected " + strap, 30));
    ASSERT_TRUE(mock.waitForLine("notify on " + strap + " 00002a37", 30));
    size_t seen = console.lines().size();
    ASSERT_TRUE(console.waitForLine("heart|0|72|", 30, seen)) << transcript(console);

    console.send("13\n");
    EXPECT_EQ(console.finish(), 0) << transcript(console);
    auto disconnected = mock.linesStartingWith("disconnected " + strap);
    EXPECT_EQ(disconnected.size(), 2u);  // the drop, then the exit's disconnect
}
