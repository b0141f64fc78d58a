#pragma once
// The tables the explorer draws its scripts from, and the extension point each area fills: a
// Stage is one area's part of the world (its devices, connections and checks), a Row one request
// surface, an Event one world event. Each area adds its rows, events and stages in a file of its
// own under explorer/rows/.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VLConnector/connector/VLHardwareConnector.h"
#include "platform/runtime/Clock.h"

namespace explorer {

class Session;

class Stage {
  public:
    virtual ~Stage() = default;
    // Before the hardware connector is made: the parts it is to be made with (an ANT stick, a
    // bridge). Runs for every stage of every script, so keep it cheap.
    virtual void prepare(Session&, VLHardwareConnector::Parts&) {}
    // On first use: add devices to the worlds, connect, set delegates.
    virtual void build(Session&) = 0;
    // After every step: the area's own checks (values shown, totals, files).
    virtual void check(Session&) {}
    // The end of the script: the application ends what it holds (its requests must then end),
    // and the final checks.
    virtual void finish(Session&) {}

    // Where the connector's news to the application reaches this stage (the session's one
    // delegate of the connector hands each piece to every built stage's); none: not heard.
    virtual VLHardwareConnectorDelegate* connectorNews() { return nullptr; }

    // The families of rows (the part of a surface's name before its first dot) that ask this
    // stage: a request from a second thread is drawn only among families whose stage is built.
    virtual std::vector<std::string> families() const { return {}; }

    // The devices of this area that the generic world events act on (names unique in a
    // session), and what the application does to one of its own accord.
    struct Device {
        std::string name;
        std::string bleIdentifier;  // empty for a device of another radio
    };
    virtual std::vector<Device> devices() const { return {}; }
    // The application's own disconnect (or release) of the device's connection.
    virtual void disconnect(Session&, const std::string& /*device*/) {}
    // The application asks for the device again (after a disconnect or a lost link).
    virtual void reconnect(Session&, const std::string& /*device*/) {}
    // Another device of one of this area's kinds joins the world (and the application
    // connects to it): a second, in some areas a third; false when the area has no kind to
    // add to or has as many as it holds.
    virtual bool addSecondDevice(Session&, uint64_t /*arg*/) { return false; }
    // The device falls silent (its battery out, say) and, after `silence`, sends again with
    // its counters from 0; false when the device counts nothing.
    virtual bool restartAfterSilence(Session&, const std::string& /*device*/,
                                     platform::Duration /*silence*/) {
        return false;
    }
    // Whether a connection the application holds hears the device now, so that what it shows
    // can be held to what the device counts across a restart; true where the area's
    // restartAfterSilence judges that itself.
    virtual bool heardNow(const std::string& /*device*/) const { return true; }
    // The application asks the connector to reset every sensor's data (Session's
    // resetAllSensorData): before it asks, what the reset may lose on its way (an answer still
    // on its way to the host)...
    virtual void beforeSensorDataReset(Session&) {}
    // ...and after its YES, at `at` (seconds since 2001): what the area counts from its devices
    // starts again from 0.
    virtual void afterSensorDataReset(Session&, double /*at*/) {}
};

// One request surface: `ask` asks it once, drawing its arguments (valid, edge or malformed) and
// its target from `arg`, and records the asking and the answer in the session's ledger.
struct Row {
    std::string surface;  // "family.operation": the family is what a script focuses on
    std::function<void(Session&, uint64_t arg)> ask;
    // The public request operations it asks ("VLClass::method"), for the coverage check.
    std::vector<std::string> covers;
    // Where it stands in an application's work with one device of its family: setting up what
    // the family's other rows ask of (the device asked for, its link opened), asking of it, or
    // ending what was set up (the device given back, the connection ended). Set-up rows are
    // listed in the order an application takes them.
    enum class Place { Ask, SetUp, End };
    Place place = Place::Ask;
};

// The worlds an event acts in: the fixed seeds of the areas of each hold every one of its
// events at least once (explorer_tests).
namespace area {
inline constexpr const char* kBle = "ble";              // Bluetooth LE devices and sensors
inline constexpr const char* kDisplay = "display";      // the handlebar display
inline constexpr const char* kBridge = "bridge";        // the ANT bridge over a display
inline constexpr const char* kAnt = "ant";              // ANT+ sensors on the stick
inline constexpr const char* kAntFS = "antfs";          // ANT-FS devices
inline constexpr const char* kConsole = "console";      // the sensor console
inline constexpr const char* kSpokewire = "spokewire";  // the ANT+ console

// The area whose devices a family of rows asks: the ANT side, the display, the bridge and the
// consoles by name; every other family a Bluetooth LE device or sensor.
inline std::string ofFamily(const std::string& family) {
    for (const char* named : {kDisplay, kBridge, kAnt, kAntFS, kConsole, kSpokewire})
        if (family == named)
            return named;
    return kBle;
}
}  // namespace area

// One world event (or an act of the application that is not a request).
struct Event {
    std::string name;  // generic events are "time.", "link.", "radio.", "device.", "app.", "thread."
    std::function<void(Session&, uint64_t arg)> apply;
    std::vector<std::string> areas;  // of area::
};

using StageFactory = std::function<std::unique_ptr<Stage>()>;

// A folder of public headers whose request operations an area's rows cover; a pending claim
// says why its rows are not there yet (the coverage check skips it).
struct Claim {
    std::string folder;  // from the repository's root: "VLConnector/sensors/health"
    std::string pending;
};

// A public operation that looks like a request but is none, or is asked through another row
// (named "row FAMILY.OPERATION": the coverage test holds it to a row that exists). In
// Tables::pending: a request operation whose rows are still to come, and why.
struct Exclusion {
    std::string operation;  // "VLClass::method"
    std::string reason;
    // The operation ("VLClass::method") whose call hands the request on to this one, when the
    // reason says a row asks it that way: the coverage test holds the rows the reason names to
    // covering it.
    std::string via;
};

struct Tables {
    std::vector<Row> rows;
    std::vector<Event> events;
    std::vector<StageFactory> stages;
    std::vector<Claim> claims;
    std::vector<Exclusion> exclusions;
    std::vector<Exclusion> pending;

    const Row* row(const std::string& surface) const;
    const Event* event(const std::string& name) const;
};

// The generic events (time passing, link drops, the radio, devices answering oddly, the
// application's own ends, a second thread): explorer/WorldEvents.cpp.
void addWorldEvents(Tables&);
// Each area's rows, events and stages.
void addBleRows(Tables&);
void addAntRows(Tables&);
void addSpokewireRows(Tables&);
void addDisplayRows(Tables&);
void addConsoleRows(Tables&);
void addBridgeRows(Tables&);
void addCloudRows(Tables&);
// The parts (a service's control point, a decoder) that a service or link hands an asked request
// on to, and their own machinery: after every area's rows, as the rows name what they cover.
void addHandedOnOperations(Tables&);

// Every table of every area.
Tables allTables();

}  // namespace explorer
