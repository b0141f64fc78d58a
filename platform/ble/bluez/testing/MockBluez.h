#pragma once
// Test support: a private D-Bus daemon and, on it, a mock of BlueZ (mock_bluez.py), both started
// by the test and ended by their process ids, or, when the thread that started them ends first
// (a test stopped by a sanitizer or a crash runs no destructor), by the system. The backend under test finds them through
// DBUS_SYSTEM_BUS_ADDRESS (SystemBusAddress sets it for a scope).

#include <optional>
#include <string>
#include <vector>

namespace platform::ble::bluez::testing {

// The path of one of the mock's world files (testing/worlds/NAME).
std::string mockWorld(const std::string& name);

// A dbus-daemon of our own, listening on a socket in a private temporary folder.
class PrivateBus {
  public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool ok() const { return pid_ > 0 && !address_.empty(); }
    const std::string& address() const { return address_; }
    const std::string& error() const { return error_; }
    int pid() const { return pid_; }
    // Ends the daemon now: every connection on it is lost.
    void stop();

  private:
    int pid_ = -1;
    std::string folder_, address_, error_;
};

// The mock BlueZ on a private bus: commands on its standard input, events on its standard output.
class MockBluez {
  public:
    MockBluez(const PrivateBus& bus, const std::string& world);
    ~MockBluez();
    MockBluez(const MockBluez&) = delete;
    MockBluez& operator=(const MockBluez&) = delete;

    // It owns org.bluez and answers.
    bool ok() const { return ready_; }
    // Sends a command and waits for its "ok" line.
    bool command(const std::string& line, double seconds = 10);
    // Waits for an event line starting with `prefix` that no earlier wait took; the line, or none
    // after `seconds`.
    std::optional<std::string> waitForLine(const std::string& prefix, double seconds = 10);
    // Every line so far that starts with `prefix` (taken or not).
    std::vector<std::string> linesStartingWith(const std::string& prefix);
    // Ends the mock now: org.bluez leaves the bus.
    void stop();

  private:
    bool readSome(int timeoutMs);

    int pid_ = -1;
    int in_ = -1, out_ = -1;
    bool ready_ = false;
    std::string pending_;
    std::vector<std::string> lines_;
    std::vector<bool> taken_;
};

// Sets DBUS_SYSTEM_BUS_ADDRESS for its lifetime and restores what was there.
class SystemBusAddress {
  public:
    explicit SystemBusAddress(const std::string& address);
    ~SystemBusAddress();
    SystemBusAddress(const SystemBusAddress&) = delete;
    SystemBusAddress& operator=(const SystemBusAddress&) = delete;

  private:
    std::optional<std::string> previous_;
};

}  // namespace platform::ble::bluez::testing
