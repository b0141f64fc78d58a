#include "platform/ble/Backend.h"

#include <cstdlib>
#include <mutex>

#include "platform/log/SystemLog.h"

namespace platform::ble {

namespace {

class NullCentral : public CentralManager {
  public:
    NullCentral(std::weak_ptr<CentralManagerDelegate> delegate,
                std::shared_ptr<DispatchQueue> queue)
        : CentralManager(std::move(delegate), std::move(queue)) {}
    void start() { updateState(CentralState::Unsupported); }

    void scanForPeripherals(const std::optional<std::vector<Uuid>>&, ScanOptions) override {}
    void stopScan() override {}
    bool isScanning() const override { return false; }
    void connectPeripheral(const std::shared_ptr<Peripheral>&, ConnectOptions) override {}
    void cancelPeripheralConnection(const std::shared_ptr<Peripheral>&) override {}
    std::vector<std::shared_ptr<Peripheral>> retrieveConnectedPeripherals(
        const std::vector<Uuid>&) override {
        return {};
    }
    std::vector<std::shared_ptr<Peripheral>> retrievePeripherals(
        const std::vector<std::string>&) override {
        return {};
    }
};

class NullBackend : public Backend {
  public:
    std::shared_ptr<CentralManager> createCentral(std::weak_ptr<CentralManagerDelegate> delegate,
                                                  std::shared_ptr<DispatchQueue> queue) override {
        auto central = std::make_shared<NullCentral>(std::move(delegate), std::move(queue));
        central->start();
        return central;
    }
};

std::mutex& selectionMutex() {
    static std::mutex m;
    return m;
}
SimulatedRadioLoader& loaderSlot() {
    static SimulatedRadioLoader loader;
    return loader;
}
SystemRadioLoader& systemLoaderSlot() {
    static SystemRadioLoader loader;
    return loader;
}

std::shared_ptr<Backend> selectSystemRadio() {
    SystemRadioLoader loader;
    {
        std::lock_guard<std::mutex> lock(selectionMutex());
        loader = systemLoaderSlot();
    }
    if (!loader)
        return nullBackend();
    std::string error;
    auto backend = loader(&error);
    if (!backend) {
        logToStderr("No Bluetooth LE radio: " + error + "; Bluetooth LE is unsupported");
        return nullBackend();
    }
    return backend;
}
std::shared_ptr<Backend>& defaultSlot() {
    static std::shared_ptr<Backend> backend;
    return backend;
}

}  // namespace

std::shared_ptr<Backend> nullBackend() {
    static auto backend = std::make_shared<NullBackend>();
    return backend;
}

void setSimulatedRadioLoader(SimulatedRadioLoader loader) {
    std::lock_guard<std::mutex> lock(selectionMutex());
    loaderSlot() = std::move(loader);
}

void setSystemRadioLoader(SystemRadioLoader loader) {
    std::lock_guard<std::mutex> lock(selectionMutex());
    systemLoaderSlot() = std::move(loader);
}

std::shared_ptr<Backend> selectBackend(const char* simWorld) {
    if (!simWorld || !*simWorld)
        return selectSystemRadio();
    SimulatedRadioLoader loader;
    {
        std::lock_guard<std::mutex> lock(selectionMutex());
        loader = loaderSlot();
    }
    if (!loader) {
        logToStderr(
            "SIM_WORLD is set but this program has no simulated radio; Bluetooth LE is "
            "unsupported");
        return nullBackend();
    }
    std::string error;
    auto backend = loader(simWorld, &error);
    if (!backend) {
        logToStderr("SIM_WORLD \"" + std::string(simWorld) + "\" refused: " + error +
                    "; Bluetooth LE is unsupported");
        return nullBackend();
    }
    return backend;
}

std::shared_ptr<Backend> defaultBackend() {
    {
        std::lock_guard<std::mutex> lock(selectionMutex());
        if (defaultSlot())
            return defaultSlot();
    }
    auto chosen = selectBackend(std::getenv("SIM_WORLD"));
    std::lock_guard<std::mutex> lock(selectionMutex());
    if (!defaultSlot())
        defaultSlot() = chosen;
    return defaultSlot();
}

void setDefaultBackend(std::shared_ptr<Backend> backend) {
    std::lock_guard<std::mutex> lock(selectionMutex());
    defaultSlot() = std::move(backend);
}

}  // namespace platform::ble
