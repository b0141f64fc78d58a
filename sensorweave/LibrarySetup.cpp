#include "sensorweave/LibrarySetup.h"

#include <mutex>

#include "VLConnector/ant/bridge/VLAntBridgeControllerImpl.h"
#include "VLConnector/ant/connector/VLAntConnectorLink.h"
#include "VLConnector/ant/discovery/VLANTDiscovery.h"
#include "VLConnector/ant/profiles/VLAntProfileRegistry.h"
#include "VLConnector/ant/profiles/VLDeviceInformationANT.h"
#include "VLConnector/ant/radio/VLAntControllerImpl.h"
#include "VLConnector/ant/radio/VLHardwareController.h"
#include "VLConnector/btle/records/VLDeviceInformationBTLE.h"
#include "VLConnector/connector/VLHardwareConnector.h"
#include "VLConnector/discovery/link/VLDiscoveryConnectorLink.h"
#include "VLConnector/display/service/VLDisplayConnection.h"
#include "VLConnector/firmware/VLFirmwareServiceRegistration.h"
#include "VLConnector/firmware/VLFirmwareVersionCheck.h"
#include "VLConnector/rest/VLPFClient.h"
#include "VLConnector/sensors/VLSensorServiceRegistration.h"
#include "VLConnector/sensors/transfer/VLBTLESerialDataTransferService.h"
#include "VLConnector/sensors/transfer/VLSerialTransferTransport.h"

namespace sensorweave {

namespace {

constexpr uint16_t kFirmwareService = 0xEE01;

// The bridge is made before the shared connector exists; its hardware-controller events reach
// the connector through this forwarder.
class ConnectorForwarder : public VLHardwareControllerDelegate {
  public:
    void hardwareController(VLHardwareControllerPrivate* controller,
                            std::shared_ptr<VLMeltraInfo> adapterInfo) override {
        VLHardwareConnector::sharedConnector()->hardwareController(controller,
                                                                   std::move(adapterInfo));
    }
    void hardwareControllerDeviceDisconnected(VLHardwareControllerPrivate* controller) override {
        VLHardwareConnector::sharedConnector()->hardwareControllerDeviceDisconnected(controller);
    }
    bool hardwareControllerReset() override {
        return VLHardwareConnector::sharedConnector()->hardwareControllerReset();
    }
    void hardwareControllerDidConnectMeltra(VLHardwareControllerPrivate* controller) override {
        VLHardwareConnector::sharedConnector()->hardwareControllerDidConnectMeltra(controller);
    }
    void hardwareControllerDidDisconnectMeltra(VLHardwareControllerPrivate* controller) override {
        VLHardwareConnector::sharedConnector()->hardwareControllerDidDisconnectMeltra(controller);
    }
};

std::shared_ptr<VLAntBridgeControllerImpl> makeAntBridge() {
    static ConnectorForwarder forwarder;
    static VLAntBridgeCallbacks callbacks;
    callbacks.didConnect = [] {
        return VLHardwareConnector::sharedConnector()->antBridgeDidConnect();
    };
    callbacks.didDisconnect = [] {
        VLHardwareConnector::sharedConnector()->antBridgeDidDisconnect();
    };
    callbacks.didChangeState = [](uint8_t state, const std::string& device) {
        VLHardwareConnector::sharedConnector()->antBridgeDidChangeState(state, device);
    };
    auto bridge = VLAntBridgeControllerImpl::initWithDelegate(&callbacks, &forwarder);
    bridge->serialHardwareController()->setConnectorResetting([] {
        return (VLHardwareConnector::sharedConnector()->currentState() & VL_STATE_RESETTING) != 0;
    });
    return bridge;
}

void installFirmwareCheck() {
    VLFirmwareCheckEnvironment environment;
    environment.allowFirmwareCheck = [] {
        return VLHardwareConnector::sharedConnector()->allowFirmwareCheck();
    };
    environment.sensorConnections = [] {
        return VLHardwareConnector::sharedConnector()->getSensorConnections(VL_SENSORTYPE_NONE);
    };
    environment.didCompleteChecking = [](const std::shared_ptr<VLSensorConnection>& connection,
                                         const std::optional<VLError>& error) {
        auto connector = VLHardwareConnector::sharedConnector();
        if (auto delegate = connector->delegate()) {
            delegate->hardwareConnectorDidCompleteCheckingAvailibleFirmwareForConnection(
                *connector, connection, error ? &*error : nullptr);
        }
    };
    environment.hasFirmwareUpdateAvailable =
        [](const std::shared_ptr<VLSensorConnection>& connection, bool required,
           const std::string& url) {
            auto connector = VLHardwareConnector::sharedConnector();
            if (auto delegate = connector->delegate()) {
                delegate->hardwareConnectorHasFirmwareUpdateAvailableForConnection(
                    *connector, connection, required, url);
            }
        };
    environment.bundleIdentifier = [] { return std::string("com.kestivo.sensorweave"); };
    VLFirmwareVersionCheck::setEnvironment(std::move(environment));

    // A device offering the firmware service gets its connection's firmware check.
    VLSensorConnection::setBaseServiceSupportHandler(
        [](const std::shared_ptr<VLSensorConnection>& connection, uint16_t serviceNumber) {
            if (serviceNumber == kFirmwareService) {
                VLFirmwareVersionCheck::attachToConnection(connection);
            }
        });
}

}  // namespace

void setUpSensorLibrary() {
    static std::once_flag once;
    // The ANT side's link to the connector, made once and pointed at the connector in use.
    static std::shared_ptr<VLAntConnectorLink> antLink;
    std::call_once(once, [] {
        VLRegisterSensorServiceProcessors();
        VLRegisterFirmwareServiceProcessor([] {
            return VLHardwareConnector::sharedConnector()->vorlaConnectionControlSystemDisabled();
        });
        VLDisplayConnection::registerProfile();
        VLBTLESerialDataTransferService::registerProcessor();
        installFirmwareCheck();
        VLDeviceInformationBTLE::install();
        VLRegisterAntRunningAndHealthDecoders();
        VLDeviceInformationANT::install();
        static auto bridge = makeAntBridge();
        VLAntBridgeSupportRegistry::setRegistrar(
            [](const std::shared_ptr<VLSerialTransferTransport>& transport,
               const std::string& deviceUUID) {
                return bridge->registerSerialDelegateForBridge(transport, deviceUUID);
            });

        // The ANT side is built at start; in the console it stays idle.
        antLink = std::make_shared<VLAntConnectorLink>();
        auto antController = VLAntControllerImpl::initWithDelegate(antLink.get());

        VLHardwareConnector::Parts parts;
        parts.antController = antController;
        parts.antBridgeController = bridge;
        parts.makeUSBHardwareController = [](VLHardwareControllerDelegate* delegate,
                                             std::shared_ptr<VLAntController> ant) {
            return std::static_pointer_cast<VLHardwareControllerPrivate>(
                VLHardwareController::initWithDelegate(delegate, std::move(ant)));
        };
        parts.createRESTClient = VLCreateSharedRESTClient;
        VLDiscoveryManager::Scanners scanners;
        scanners.ant = [] {
            return std::make_shared<VLANTDiscovery>([] {
                return std::dynamic_pointer_cast<VLAntControllerImpl>(
                    VLHardwareConnector::sharedConnector()->controllerForNetworkType(
                        VL_NETWORKTYPE_ANTPLUS));
            });
        };
        parts.makeDiscovery = VLDiscoveryConnectorLink::makeDiscoveryPart(std::move(scanners));
        VLHardwareConnector::setSharedParts(std::move(parts));
    });
    antLink->setConnector(VLHardwareConnector::sharedConnector());
}

}  // namespace sensorweave
