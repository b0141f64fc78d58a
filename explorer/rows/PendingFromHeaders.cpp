// The request operations found from the headers the connector hands out (not from the
// spelling of their classes' names) that no row asks yet: pending, each group with what it is.

#include "explorer/Stage.h"

namespace explorer {

void addPendingFromHeaders(Tables& tables) {
    auto pend = [&](std::initializer_list<const char*> operations, const char* reason) {
        for (const char* op : operations)
            tables.pending.push_back({op, reason});
    };
    pend({
             "VLAntControllerImpl::cancelDeviceDiscovery",  // value or none
             "VLAntControllerImpl::discoverDevicesOfType",  // YES/NO
             "VLAntControllerImpl::initializeAdvancedMode",  // YES/NO
             "VLAntControllerImpl::sendAntMessage",  // YES/NO
         },
         "the ANT controller's own requests: a timed discovery of one sensor type and the answer of what it heard, advanced mode's raw messages; no row asks them yet");
    pend({
             "VLAPIReachability::setReachabilityBlock",  // completion
             "VLAPIReachability::setReachableBlock",  // completion
             "VLAPIReachability::setUnreachableBlock",  // completion
             "VLAPIReachability::startNotifier",  // YES/NO
             "VLAntBridgeController::enableBridge",  // YES/NO
             "VLAntBridgeController::registerSerialDelegateForBridge",  // YES/NO
             "VLAntBridgeControllerImpl::registerSerialDelegateForBridge",  // YES/NO
             "VLAntBridgeControllerImpl::unregisterSerialDelegateForBridge",  // YES/NO
             "VLAntFSClientBase::addFITFile",  // YES/NO
             "VLAntFSClientBase::closeBeacon",  // YES/NO
             "VLAntFSClientBase::configureClient",  // YES/NO
             "VLAntFSClientBase::openBeacon",  // YES/NO
             "VLAntFSClientBase::specifySettings",  // YES/NO
             "VLAntFSClientBase::startAntFSClient",  // YES/NO
             "VLAntFSDevice::setChannelCloser",  // completion
             "VLBTLEDisplayGLANXService::refusalBeforeBinding",  // value or none
             "VLBTLEFirmwareUpdateService::setConnectionControlDisabledQuery",  // completion
             "VLBTLEServiceUUIDInfo::addUUIDToAllOrNothingSet",  // YES/NO
             "VLBTLEServiceUUIDInfo::addUUIDToAtLeastOneSet",  // YES/NO
             "VLBTLEServiceUUIDInfo::addUUIDToOptionalSet",  // YES/NO
             "VLBTLEServiceUUIDInfo::addUUIDToRequiredSet",  // YES/NO
             "VLBikePowerConnectionTrainerLink::setDeviceInfoProvider",  // completion
             "VLBikePowerSensor::trainerTestOptical",  // YES/NO
             "VLConnectorSettings::removeRememberedDevice",  // YES/NO
             "VLConnectorSettings::saveConnectionInfo",  // YES/NO
             "VLConnectorSettings::saveSettings",  // YES/NO
             "VLDebugParser::csvArrayFromCodes",  // value or none
             "VLDebugParser::executeDebugCommandReadMemory",  // YES/NO
             "VLDebugParser::executeDebugCommandReadRegister",  // YES/NO
             "VLDebugParser::executeDebugCommandWriteByteRegister",  // YES/NO
             "VLDebugParser::executeDebugCommandWriteMemory",  // YES/NO
             "VLDebugParser::executeDebugCommandWriteWordRegister",  // YES/NO
             "VLDebugParser::logArrayFromCommands",  // value or none
             "VLDebugParser::sendDebugCommand",  // YES/NO
             "VLDebugParser::sendDisableDebugRequest",  // YES/NO
             "VLDebugParser::sendEnableDebugRequestWithParameter0",  // YES/NO
             "VLDebugParser::sendEnableDebugRequest",  // YES/NO
             "VLDebugParser::sendSetDebugMode",  // YES/NO
             "VLDebugParser::startDebugCodesMode",  // YES/NO
             "VLDebugParser::startDebugCommandMode",  // YES/NO
             "VLDebugParser::startDebugStreamMode",  // YES/NO
             "VLDebugParser::startMode",  // YES/NO
             "VLDiscoveryConnectorLink::create",  // completion
             "VLDiscoveryConnectorLink::makeDiscoveryPart",  // completion
             "VLDisplayConfiguration::binaryRepresentationForVersion",  // value or none
             "VLDisplayConfiguration::scanString",  // YES/NO
             "VLDisplayConfiguration::scanString",  // YES/NO
             "VLDisplayConfiguration::updateDataCarriesWhole",  // YES/NO
             "VLDisplayElement::binaryRepresentationForVersion",  // value or none
             "VLDisplayElement::frameFitsBinaryFields",  // YES/NO
             "VLDisplayGlyphRasterizer::available",  // YES/NO
             "VLDisplayGlyphRasterizer::fitRows",  // value or none
             "VLDisplayGlyphRasterizer::lineMetrics",  // value or none
             "VLDisplayGlyphRasterizer::shape",  // value or none
             "VLFirmwareVersionCheck::getDeviceDirectoryNameFromDeviceName",  // value or none
             "VLGeoCacheSensor::programNextPage",  // YES/NO
             "VLGeoCacheSensor::requestPage",  // YES/NO
             "VLGeoCacheSensor::sendAuthenticationRequest",  // YES/NO
             "VLGeoCacheSensor::updateLoggedVisits",  // YES/NO
             "VLHardwareControllerDelegate::hardwareControllerReset",  // YES/NO
             "VLHeartrateConnectionStrapLink::setRawServiceProvider",  // completion
             "VLPFClient::POSTObject",  // completion
             "VLPFClient::POSTObject",  // value or none
             "VLPFClient::enumerateQueuedObjectsUsingBlock",  // completion
             "VLPFClient::executeQuery",  // completion
             "VLPedometerManager::parsePedometerFile",  // value or none
             "VLSensorConnection::registerConnectionClass",  // completion
             "VLTimer::cancel",  // YES/NO
             "VLTimer::performHandlerThenStart",  // YES/NO
             "VLTimer::reset",  // YES/NO
             "VLTimer::start",  // YES/NO
             "VLTimer::timerWithBlock",  // completion
             "VLTimestamp::updateTimestampAndOffsetOnRollover",  // YES/NO
             "VLTimestamp::updateTimestampAndOffsetOnRollover",  // YES/NO
             "VLTimestamp::updateTimestampWithPeriod",  // YES/NO
             "VLTimestamp::updateTimestampWithPeriod",  // YES/NO
             "VLTimestamp::updateTimestamp",  // YES/NO
             "VLTimestamp::updateTimestamp",  // YES/NO
             "VLTimestamp::updateTimestamp",  // YES/NO
             "VLTimestamp::updateTimestamp",  // YES/NO
             "VLWirelessController::sensorTypeHasSubTypes",  // YES/NO
         },
         "found from the headers the connector hands out: rows still to come");
    pend({
             "VLDisplayControlPointCh::getBacklightState",  // YES/NO
             "VLDisplayControlPointCh::getDeviceDate",  // YES/NO
             "VLVorlaFirmwareControlPointCh::cancelFirmwareTransfer",  // YES/NO
             "VLVorlaFirmwareControlPointCh::cancelGetBooloaderVersion",  // YES/NO
             "VLVorlaFirmwareControlPointCh::sendInitTransferRequest",  // YES/NO
             "VLVorlaFirmwareControlPointCh::upgradeFirmware",  // YES/NO
             "VLVorlaPULSRXControlPointCh::sendAbortCommandToDevice",  // YES/NO
             "VLVorlaPULSRXControlPointCh::setDeviceTime",  // YES/NO
         },
         "a control point's request that no service or connection hands on: an application asks it of the control point its service hands out, and no row does yet");
}

}  // namespace explorer
