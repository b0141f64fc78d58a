#include "explorer/rows/BleRows.h"

namespace explorer {

// The Bluetooth LE devices: sensors, trainer control and calibration, firmware, health devices.
void addBleRows(Tables& tables) {
    // Everything of the library that is not the ANT side's or the display's.
    tables.claims.push_back({"VLConnector", ""});
    auto exclude = [&](std::initializer_list<const char*> operations, const char* reason) {
        for (const char* op : operations)
            tables.exclusions.push_back({op, reason});
    };
    exclude({"VLBTLEBikePowerService::bVorlaSpecDevice", "VLBTLEBikePowerService::braskProFlywheel",
             "VLBTLEBikePowerService::braskSpindownEnabled", "VLBTLEBikePowerService::braskSetFlywheel",
             "VLBikeTrainerSpindownCalibrator::disableAutomaticResultLogging",
             "VLBikeTrainerSpindownCalibrator::includeBrakeOffSpindownInBrakeStrengthSpindown",
             "VLBikeTrainerSpindownCalibrator::includeWarmup",
             "VLBikeTrainerSpindownCalibrator::performBrakeStrengthSpindown",
             "VLBikeTrainerSpindownCalibrator::warmupDidBegin", "VLHardwareConnector::autoReset",
             "VLHardwareConnector::vorlaConnectionControlSystemDisabled",
             "VLSensorConnection::hadChildConnection", "VLSensorConnection::killOnDisconnect",
             "VLVorlaMotionAnalysisCalibratorRunning::extendedCalibrationEnabled",
             "VLVorlaMotionAnalysisCalibratorXCounting::exerciseIsPosition",
             "VLBTLEWeightScaleService::userRequestingRecords",
             "VLBTLEPeripheralConnection::doesPeripheralUUIDMatchConnectionParams",
             "VLBTLEPeripheralConnection::doesRSSIPassProximityRequirement",
             "VLBikePowerConnection::autoCalibrate", "VLBikePowerSensorLink::autoCalibrate",
             "VLBTLEHeartrateService::pulsrxCpSetDeviceTimePerformed",
             "VLHeartrateConnection::pulsrxCpSetDeviceTimePerformed",
             "VLHeartrateConnection::pulsrxDeviceIsReady"},
            "a getter or a test of a value: asks the device nothing");
    exclude({"VLBTLEDevice::configurePeripheral", "VLBTLEDevice::deviceConnectionProcessComplete",
             "VLBTLEDevice::firmwareUpdateCheckComplete", "VLBTLEDevice::startUpdatingForService",
             "VLHardwareConnector::antBridgeDidConnect",
             "VLHardwareConnector::changeAntTransportLayer",
             "VLHardwareConnector::registerAntBridgeSupport"},
            "the transport's or the ANT side's own step, not asked by an application");
    exclude({"VLConnectionControlPointCh::takeHandshake",
             "VLConnectionControlPointCh::endHandshakeUnanswered"},
            "the firmware service's own step as its link is bound anew or its connection ends "
            "(the handshake under way goes on, or ends): asked through row firmware.handshake "
            "and the link and application events");
    // A service's control point it forwards the request to: held to the row asking the
    // service's operation that forwards it.
    auto forwarded = [&](const std::string& operation, const std::string& via,
                         const char* reason) {
        tables.exclusions.push_back({operation, reason, via});
    };
    forwarded("VLConnectionControlPointCh::sendConnectionConfirmForRole",
              "VLBTLEFirmwareUpdateService::sendConnectionConfirmForRole",
              "the firmware service's control point, which it forwards to: asked through row "
              "firmware.handshake");
    for (const char* op : {"sendShutdown", "sendSoftwareReset"})
        forwarded(std::string("VLConnectionControlPointCh::") + op,
                  std::string("VLBTLEFirmwareUpdateService::") + op,
                  "the firmware service's control point, which it forwards to: asked through "
                  "row firmware.end");
    forwarded("VLVorlaFirmwareControlPointCh::sendRebootRequest",
              "VLBTLEFirmwareUpdateService::sendRebootRequest",
              "the firmware service's control point, which it forwards to: asked through row "
              "firmware.end");
    forwarded("VLVorlaWeightScaleControlPointCh::testConnection",
              "VLBTLEWeightScaleService::testConnection",
              "the scale service's control point, which it forwards to: asked through row "
              "scale.testConnection");
    forwarded("VLVorlaPULSRXControlPointCh::sendAbortCommandToDevice",
              "VLBTLEHeartrateService::abortCurrentDownloadOperation",
              "the strap's control point's abort command, which the service's abort of a list, "
              "download or dump sends (and ends them): asked through row strap.sessions");
    exclude({"VLHardwareConnector::enableBTLE", "VLHardwareConnector::openUSBSession"},
            "the radios switched on and off: world events ask it (app.exit, radio.stickBack)");
    exclude({"VLBikePowerSensorLink::setCalibrationOffset",
             "VLBikePowerConnection::setBikePowerCalibrationOffset"},
            "a setting of the ANT+ power decoder (the crank torque frequency offset its power is "
            "computed with): asks the meter nothing");
    exclude({"VLSensorConnection::setBaseServiceSupportHandler",
             "VLBTLEBikePowerService::checkdescriptorsForSpecProfile"},
            "set-up of the library itself, not a request to a device");
    forwarded("VLBikePowerConnectionPrivate::cancelSpindownCommand",
              "VLSpindownTrainerLink::cancelSpindownCommand",
              "the spindown calibrator's own step, which its link forwards to the connection: "
              "asked through row spindown.start");
    exclude({"VLMotionStrapLink::setActivityType", "VLMotionStrapLink::setActivityCalibration",
             "VLMotionStrapLink::cancelActivityCalibrationCommand",
             "VLVorlaMotionAnalysisCalibrator::_sendCalibrationProfileToDevice",
             "VLVorlaMotionAnalysisCalibratorRunning::getCalibrationProfileFromDevice",
             "VLVorlaMotionAnalysisCalibratorXCounting::beginCalibrationConfigureDevice00",
             "VLVorlaMotionAnalysisCalibratorXCounting::beginRawDataCollection",
             "VLRawMotionSensorLink::activateMeasurements",
             "VLRawMotionSensorLink::deactivateMeasurements"},
            "a motion calibrator's own step: asked through row strap.calibrator");
    addSensorRows(tables);
    addFirmwareRows(tables);
    addStrapRows(tables);
    addCyclingRows(tables);
    addTrainerRows(tables);
    addPowerMeterRows(tables);
    addHealthRows(tables);
}

}  // namespace explorer
