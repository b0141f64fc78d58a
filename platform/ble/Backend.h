#pragma once
// Radio backends behind the central role, and the choice among them.
//
// The environment variable SIM_WORLD selects the simulated radio: a path to a world file, or
// "builtin" for the built-in default world. The simulated radio registers itself with
// setSimulatedRadioLoader() (sim/ble: sim::ble::installSimulatedRadio()). Without SIM_WORLD the
// system's radio is used when a program installed one (setSystemRadioLoader(); the BlueZ backend:
// platform::ble::bluez::installBluezRadio()) and it answers; otherwise there is no radio: central
// managers report state 2 (unsupported).

#include <functional>
#include <memory>
#include <string>

#include "platform/ble/CentralManager.h"

namespace platform::ble {

class Backend {
  public:
    virtual ~Backend() = default;
    virtual std::shared_ptr<CentralManager> createCentral(
        std::weak_ptr<CentralManagerDelegate> delegate, std::shared_ptr<DispatchQueue> queue) = 0;
};

// A backend without a radio: its central managers report Unsupported and do nothing.
std::shared_ptr<Backend> nullBackend();

// Turns the value of SIM_WORLD into a backend; none with `error` filled when it cannot.
using SimulatedRadioLoader =
    std::function<std::shared_ptr<Backend>(const std::string& simWorld, std::string* error)>;
void setSimulatedRadioLoader(SimulatedRadioLoader loader);

// Opens the system's radio; none with `error` filled when it is not there.
using SystemRadioLoader = std::function<std::shared_ptr<Backend>(std::string* error)>;
void setSystemRadioLoader(SystemRadioLoader loader);

// The backend for the given SIM_WORLD value. None or empty: the system radio when one is
// installed and answers, else the null backend. A world or a system radio that cannot be opened
// is logged with the loader's reason (one line) and gives the null backend.
std::shared_ptr<Backend> selectBackend(const char* simWorld);

// The process's backend: chosen from the environment on first use, unless one was set.
std::shared_ptr<Backend> defaultBackend();
// Replaces the process's backend (tests); none makes the next use choose again.
void setDefaultBackend(std::shared_ptr<Backend> backend);

}  // namespace platform::ble
