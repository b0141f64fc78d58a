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
             "VLANTLib::ANTFS_Close",  // YES/NO
             "VLANTLib::ANTFS_Init",  // YES/NO
             "VLANTLib::AddChannelID",  // YES/NO
             "VLANTLib::AssignChannel",  // YES/NO
             "VLANTLib::AssignChannel",  // YES/NO
             "VLANTLib::CloseChannelAsync",  // YES/NO
             "VLANTLib::CloseChannel",  // YES/NO
             "VLANTLib::ConfigFrequencyAgility",  // YES/NO
             "VLANTLib::ConfigList",  // YES/NO
             "VLANTLib::CrystalEnable",  // YES/NO
             "VLANTLib::EnableLED",  // YES/NO
             "VLANTLib::GetDeviceUSBInfo",  // YES/NO
             "VLANTLib::GetDeviceUSBPID",  // YES/NO
             "VLANTLib::GetDeviceUSBVID",  // YES/NO
             "VLANTLib::InitCWTestMode",  // YES/NO
             "VLANTLib::NVM_Clear",  // YES/NO
             "VLANTLib::NVM_Dump",  // YES/NO
             "VLANTLib::NVM_EndSector",  // YES/NO
             "VLANTLib::NVM_Lock",  // YES/NO
             "VLANTLib::NVM_SetDefaultSector",  // YES/NO
             "VLANTLib::NVM_Write",  // YES/NO
             "VLANTLib::OpenChannelAsync",  // YES/NO
             "VLANTLib::OpenChannel",  // YES/NO
             "VLANTLib::OpenRxScanMode",  // YES/NO
             "VLANTLib::RSSI_SetSearchThreshold",  // YES/NO
             "VLANTLib::RequestMessage",  // YES/NO
             "VLANTLib::ResetSystem",  // YES/NO
             "VLANTLib::RxExtMesgsEnable",  // YES/NO
             "VLANTLib::SendAcknowledgedDataAsync",  // YES/NO
             "VLANTLib::SendAcknowledgedDataQueued",  // completion
             "VLANTLib::SendAcknowledgedData",  // YES/NO
             "VLANTLib::SendBroadcastData",  // YES/NO
             "VLANTLib::SendBurstTransferPacket",  // YES/NO
             "VLANTLib::SendBurstTransfer",  // completion
             "VLANTLib::SendExtAcknowledgedData",  // YES/NO
             "VLANTLib::SendExtBroadcastData",  // YES/NO
             "VLANTLib::SendExtBurstTransferPacket",  // YES/NO
             "VLANTLib::SendExtBurstTransfer",  // YES/NO
             "VLANTLib::SetCWTestMode",  // YES/NO
             "VLANTLib::SetChannelId",  // YES/NO
             "VLANTLib::SetChannelPeriod",  // YES/NO
             "VLANTLib::SetChannelRFFreq",  // YES/NO
             "VLANTLib::SetChannelSearchTimeout",  // YES/NO
             "VLANTLib::SetChannelTxPower",  // YES/NO
             "VLANTLib::SetDebugLogDirectory",  // YES/NO
             "VLANTLib::SetLowPriorityChannelSearchTimeout",  // YES/NO
             "VLANTLib::SetNetworkKey",  // YES/NO
             "VLANTLib::SetProximitySearch",  // YES/NO
             "VLANTLib::SetSerialNumChannelId",  // YES/NO
             "VLANTLib::SetTransmitPower",  // YES/NO
             "VLANTLib::SleepMessage",  // YES/NO
             "VLANTLib::UnAssignChannel",  // YES/NO
             "VLANTLib::WriteMessage",  // YES/NO
             "VLANTLib::WriteMessage",  // YES/NO
             "VLANTLib::assignChannelEventFunctions",  // YES/NO
             "VLAntBridgeTransport::dropSerialConnection",  // YES/NO
             "VLAntBridgeTransport::reqeustSerialConnection",  // YES/NO
             "VLAntController::resetAllSensorData",  // YES/NO
             "VLAntControllerImpl::cancelDeviceDiscovery",  // value or none
             "VLAntControllerImpl::discoverDevicesOfType",  // YES/NO
             "VLAntControllerImpl::initializeAdvancedMode",  // YES/NO
             "VLAntControllerImpl::processEvent",  // YES/NO
             "VLAntControllerImpl::processResponse",  // YES/NO
             "VLAntControllerImpl::sendAntMessage",  // YES/NO
             "VLAntControllerImpl::swapInAntFSChannel",  // completion
             "VLAntDevice::registerSensorClass",  // completion
             "VLAntDeviceMaster::broadcastPage",  // YES/NO
             "VLAntDeviceMaster::startBroadcast",  // YES/NO
             "VLAntDeviceMaster::stopBroadcast",  // YES/NO
             "VLAntFSClientChannel::fitFileDataForIndex",  // value or none
             "VLAntFSClientChannel::fitFileIdForFile",  // value or none
             "VLAntResponseTimer::clearWaitIfAnswered",  // YES/NO
             "VLAntSerialAdapter::forwardMessageToAntLib",  // YES/NO
             "VLBTLEController::resetAllSensorData",  // YES/NO
             "VLBTLEController::stopScanningForConnection",  // YES/NO
             "VLBTLEDevice::setSubTypeResolver",  // completion
             "VLBTLEPeripheral::cancelPeripheral",  // YES/NO
             "VLBTLEPeripheral::connectPeripheral",  // YES/NO
             "VLBTLEPeripheral::registerConnection",  // YES/NO
             "VLBTLEPeripheral::unregisterConnection",  // YES/NO
             "VLBTLEPeripheralConnection::deviceUUIDStringsFromPrarms",  // value or none
             "VLBTLEServiceProcessor::startUpdatingForService",  // YES/NO
             "VLHardwareController::setLibOpener",  // completion
             "VLHardwareControllerBTLE::deviceHasBT40_OSX_Blocking",  // YES/NO
             "VLHardwareControllerBTLE::deviceHasBT40",  // YES/NO
             "VLHardwareControllerPrivate::openUSBSession",  // YES/NO
             "VLHardwareControllerPrivate::reset",  // YES/NO
             "VLHardwareControllerVSDT::openSession",  // YES/NO
             "VLHardwareControllerVSDT::setAdapterMaker",  // completion
             "VLHardwareControllerVSDT::setConnectorResetting",  // completion
         },
         "found from the headers: the radio's or the transport's own layer, which the connector's parts and links hand out (rows to come, or an exclusion saying no application asks it)");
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
             "VLBTLEDataTransferCh::cancelDataTransfer",  // YES/NO
             "VLBTLEDataTransferCh::performDataTransfer",  // YES/NO
             "VLBTLEDataTransferCh::sendElementUpdates",  // YES/NO
             "VLBTLEDataTransferCh::sendPageUpdates",  // YES/NO
             "VLBTLEDataTransferCh::takeWriteAnswer",  // value-or-none
             "VLCPMControlPointCh::sendManualZeroRequest",  // YES/NO
             "VLCPMControlPointCh::sendReadCrankLengthRequest",  // YES/NO
             "VLCPMControlPointCh::sendSetCrankLengthRequest",  // YES/NO
             "VLCSCControlPointCh::requestOdometerReset",  // YES/NO
             "VLCharacteristicDecoder::bytesToFloat",  // value or none
             "VLCharacteristicDecoder::bytesToSFloat",  // value or none
             "VLCharacteristicDecoder::bytesToTimestamp",  // value or none
             "VLCharacteristicDecoder::characteristicDataParseBegin",  // YES/NO
             "VLCharacteristicDecoder::decodeCharacteristicDataUsingLock",  // YES/NO
             "VLCharacteristicDecoder::decodeCharacteristicDataUsingLock",  // YES/NO
             "VLCharacteristicDecoder::decodeCharacteristicData",  // YES/NO
             "VLCharacteristicDecoder::lockBeforeTimeout",  // YES/NO
             "VLCharacteristicDecoder::readCharacteristic",  // YES/NO
             "VLCharacteristicDecoder::writeBytes",  // YES/NO
             "VLCharacteristicDecoder::writeToCharacteristic",  // YES/NO
             "VLCharacteristicDecoder::writeToCharacteristic",  // YES/NO
             "VLCharacteristicDecoder::write",  // YES/NO
             "VLCharacteristicDecoder::write",  // YES/NO
             "VLCharacteristicDecoder::write",  // YES/NO
             "VLCharacteristicDecoder::write",  // YES/NO
             "VLCharacteristicDecoder::write",  // YES/NO
             "VLConnectionControlPointCh::uuidBytes",  // value or none
             "VLControlPointDecoder::beginNewCommandTransmit",  // YES/NO
             "VLControlPointDecoder::beginNewCommandTransmit",  // YES/NO
             "VLControlPointDecoder::beginNewCommandTransmit",  // completion
             "VLControlPointDecoder::cancelOwnRequests",  // completion
             "VLControlPointDecoder::cancelRequests",  // completion
             "VLControlPointDecoder::cancelRequests",  // completion
             "VLControlPointDecoder::fieldValue",  // value or none
             "VLControlPointDecoder::setRefusedRequestHandler",  // completion
             "VLControlPointDecoder::setUnansweredRequestHandler",  // completion
             "VLDisplayControlPointCh::getBacklightState",  // YES/NO
             "VLDisplayControlPointCh::getDateTimeFormats",  // YES/NO
             "VLDisplayControlPointCh::getDeviceDate",  // YES/NO
             "VLDisplayControlPointCh::getDisplayInverted",  // YES/NO
             "VLDisplayControlPointCh::getNotificationDisplay",  // YES/NO
             "VLDisplayControlPointCh::getSupportedConfigVersions",  // YES/NO
             "VLDisplayControlPointCh::getVisablePage",  // YES/NO
             "VLDisplayControlPointCh::playSoundWithBinaryKey",  // YES/NO
             "VLDisplayControlPointCh::setAutoPageScrollWithDelay",  // YES/NO
             "VLDisplayControlPointCh::setBacklightOn",  // YES/NO
             "VLDisplayControlPointCh::setDateFormat",  // YES/NO
             "VLDisplayControlPointCh::setDeviceDate",  // YES/NO
             "VLDisplayControlPointCh::setDisplayInverted",  // YES/NO
             "VLDisplayControlPointCh::setNotificationDisplay",  // YES/NO
             "VLDisplayControlPointCh::setShouldSleepOnDisconnect",  // YES/NO
             "VLDisplayControlPointCh::showPageWithBinaryKey",  // YES/NO
             "VLRecordAccessControlPointCh::endCommandUnderWay",  // value or none
             "VLRecordAccessControlPointCh::sendCommand",  // YES/NO
             "VLResponseQueue::processEvent",  // YES/NO
             "VLTreadmillControlPointCh::treadmillReadIncline",  // YES/NO
             "VLTreadmillControlPointCh::treadmillReadMode",  // YES/NO
             "VLTreadmillControlPointCh::treadmillReadWorkoutTime",  // YES/NO
             "VLTreadmillControlPointCh::treadmillReadWorkoutType",  // YES/NO
             "VLTreadmillControlPointCh::treadmillSetIncline",  // YES/NO
             "VLTreadmillControlPointCh::treadmillSetMode",  // YES/NO
             "VLTreadmillControlPointCh::treadmillSetWorkoutTime",  // YES/NO
             "VLTreadmillControlPointCh::treadmillSetWorkoutType",  // YES/NO
             "VLVorlaCPMControlPointCh::braskSetDragParams",  // YES/NO
             "VLVorlaCPMControlPointCh::braskSetDriveCircumference",  // YES/NO
             "VLVorlaCPMControlPointCh::braskSetMomentOfInertia",  // YES/NO
             "VLVorlaCPMControlPointCh::braskSetSpindownParams",  // YES/NO
             "VLVorlaCPMControlPointCh::cancelSpindownCommand",  // YES/NO
             "VLVorlaCPMControlPointCh::sendAssignDeviceInfo",  // YES/NO
             "VLVorlaCPMControlPointCh::sendEnableAntRadio",  // YES/NO
             "VLVorlaCPMControlPointCh::sendFactoryCalibrateRequest",  // YES/NO
             "VLVorlaCPMControlPointCh::sendReadAccelerometerRequest",  // YES/NO
             "VLVorlaCPMControlPointCh::sendReadCalibrationRequest",  // YES/NO
             "VLVorlaCPMControlPointCh::sendReadDeviceCapabilitiesRequest",  // YES/NO
             "VLVorlaCPMControlPointCh::sendReadDeviceInfoRequest",  // YES/NO
             "VLVorlaCPMControlPointCh::sendReadPairedAntDeviceId",  // YES/NO
             "VLVorlaCPMControlPointCh::sendReadTemperatureRequest",  // YES/NO
             "VLVorlaCPMControlPointCh::sendRequestPairedAntDeviceState",  // YES/NO
             "VLVorlaCPMControlPointCh::sendSetDeviceCapabilitiesRequest",  // YES/NO
             "VLVorlaCPMControlPointCh::sendSetPairedAntDeviceId",  // YES/NO
             "VLVorlaCPMControlPointCh::sendSetSlopeRequest",  // YES/NO
             "VLVorlaCPMControlPointCh::sendSetTemperatureSlopeRequest",  // YES/NO
             "VLVorlaCPMControlPointCh::trainerEnableControl",  // YES/NO
             "VLVorlaCPMControlPointCh::trainerGetBrakeStrengthFactor",  // YES/NO
             "VLVorlaCPMControlPointCh::trainerInitBrakeOnSpindown",  // YES/NO
             "VLVorlaCPMControlPointCh::trainerInitSpindown",  // YES/NO
             "VLVorlaCPMControlPointCh::trainerReadFeatureEnabledState",  // YES/NO
             "VLVorlaCPMControlPointCh::trainerReadModeWithParams",  // YES/NO
             "VLVorlaCPMControlPointCh::trainerReadMode",  // YES/NO
             "VLVorlaCPMControlPointCh::trainerRequestAntConnection",  // YES/NO
             "VLVorlaCPMControlPointCh::trainerResetPasscode",  // YES/NO
             "VLVorlaCPMControlPointCh::trainerSetBrakeStrengthFactor",  // YES/NO
             "VLVorlaCPMControlPointCh::trainerSetErgMode",  // YES/NO
             "VLVorlaCPMControlPointCh::trainerSetFeatureEnabledState",  // YES/NO
             "VLVorlaCPMControlPointCh::trainerSetFtpMode",  // YES/NO
             "VLVorlaCPMControlPointCh::trainerSetGrade",  // YES/NO
             "VLVorlaCPMControlPointCh::trainerSetPasscode",  // YES/NO
             "VLVorlaCPMControlPointCh::trainerSetResistanceMode",  // YES/NO
             "VLVorlaCPMControlPointCh::trainerSetRollingResistance",  // YES/NO
             "VLVorlaCPMControlPointCh::trainerSetSimMode",  // YES/NO
             "VLVorlaCPMControlPointCh::trainerSetStandardMode",  // YES/NO
             "VLVorlaCPMControlPointCh::trainerSetWheelCircumference",  // YES/NO
             "VLVorlaCPMControlPointCh::trainerSetWindResistance",  // YES/NO
             "VLVorlaCPMControlPointCh::trainerSetWindSpeed",  // YES/NO
             "VLVorlaCPMControlPointCh::trainerTestOptical",  // YES/NO
             "VLVorlaCSCControlPointCh::getDeviceGearRatio",  // YES/NO
             "VLVorlaCSCControlPointCh::requestHistoryFrom",  // YES/NO
             "VLVorlaCSCControlPointCh::sendRecordCommand",  // YES/NO
             "VLVorlaCSCControlPointCh::setDeviceGearRatioWithNumerator",  // YES/NO
             "VLVorlaCSCControlPointCh::setDeviceTimeAfterPendingRequest",  // YES/NO
             "VLVorlaCSCControlPointCh::setDeviceTime",  // YES/NO
             "VLVorlaCSCControlPointCh::updateCurrentOdometerRevs",  // YES/NO
             "VLVorlaFirmwareControlPointCh::cancelFirmwareTransfer",  // YES/NO
             "VLVorlaFirmwareControlPointCh::cancelGetBooloaderVersion",  // YES/NO
             "VLVorlaFirmwareControlPointCh::endDeviceInfoRequestUnanswered",  // YES/NO
             "VLVorlaFirmwareControlPointCh::sendDebugCommand",  // YES/NO
             "VLVorlaFirmwareControlPointCh::sendDeviceInfoRequest",  // YES/NO
             "VLVorlaFirmwareControlPointCh::sendDisableDebugRequest",  // YES/NO
             "VLVorlaFirmwareControlPointCh::setDeviceInfoRefusedHandler",  // completion
             "VLVorlaFirmwareControlPointCh::sendDisableJtagRequest",  // YES/NO
             "VLVorlaFirmwareControlPointCh::sendEnableDebugRequestWithParameter0",  // YES/NO
             "VLVorlaFirmwareControlPointCh::sendEnableDebugRequest",  // YES/NO
             "VLVorlaFirmwareControlPointCh::sendEnableJtagRequest",  // YES/NO
             "VLVorlaFirmwareControlPointCh::sendGetBootloaderVersion",  // YES/NO
             "VLVorlaFirmwareControlPointCh::sendInitTransferRequest",  // YES/NO
             "VLVorlaFirmwareControlPointCh::sendReadFirmwareVersionRequest",  // YES/NO
             "VLVorlaFirmwareControlPointCh::sendSelfTestCommandWithPayloadData",  // YES/NO
             "VLVorlaFirmwareControlPointCh::sendSetDebugMode",  // YES/NO
             "VLVorlaFirmwareControlPointCh::sendStartNordicDFURequest",  // YES/NO
             "VLVorlaFirmwareControlPointCh::updateFirmwareWithPackagePath",  // YES/NO
             "VLVorlaFirmwareControlPointCh::upgradeFirmware",  // YES/NO
             "VLVorlaPULSRXControlPointCh::abortCurrentDownloadOperation",  // YES/NO
             "VLVorlaPULSRXControlPointCh::cancelMotionAnalysisCalibrationCommand",  // YES/NO
             "VLVorlaPULSRXControlPointCh::changeDeviceActivityModeSetting",  // YES/NO
             "VLVorlaPULSRXControlPointCh::downloadSessionMatchingSummary",  // YES/NO
             "VLVorlaPULSRXControlPointCh::dumpAllSessionStorage",  // YES/NO
             "VLVorlaPULSRXControlPointCh::eraseAllActivitySessions",  // YES/NO
             "VLVorlaPULSRXControlPointCh::forceCloseCurrentSession",  // YES/NO
             "VLVorlaPULSRXControlPointCh::getCurrentSessionInformation",  // YES/NO
             "VLVorlaPULSRXControlPointCh::getNewestSessionTimestamp",  // YES/NO
             "VLVorlaPULSRXControlPointCh::performVibrationWithPattern",  // YES/NO
             "VLVorlaPULSRXControlPointCh::requestActivitySessionList",  // YES/NO
             "VLVorlaPULSRXControlPointCh::requestDeviceActivityModeSetting",  // YES/NO
             "VLVorlaPULSRXControlPointCh::resetActivityCalibrationToDefaultsForActivityType",  // YES/NO
             "VLVorlaPULSRXControlPointCh::sendAbortCommandToDevice",  // YES/NO
             "VLVorlaPULSRXControlPointCh::sendKeepActiveWithHRActiveSimulated",  // YES/NO
             "VLVorlaPULSRXControlPointCh::setDeviceTimeAfterPendingRequest",  // YES/NO
             "VLVorlaPULSRXControlPointCh::setDeviceTime",  // YES/NO
             "VLVorlaPULSRXControlPointCh::unpackActivitySessionInfoFromData",  // YES/NO
             "VLVorlaPULSRXControlPointCh::unpackCurrentSessionInformationFromData",  // YES/NO
             "VLVorlaRawSensorControlPointCh::activateMeasurements",  // YES/NO
             "VLVorlaRawSensorControlPointCh::deactivateMeasurements",  // YES/NO
             "VLVorlaSerialTransferControlPointCh::sendDisableAntRequest",  // YES/NO
             "VLVorlaSerialTransferControlPointCh::sendEnableAntRequest",  // YES/NO
             "VLVorlaSerialTransferControlPointCh::sendRequestBridgeVersion",  // YES/NO
             "VLVorlaSerialTransferControlPointCh::transmitSerialPacket",  // YES/NO
             "VLVorlaWeightScaleControlPointCh::assignUserId",  // YES/NO
             "VLVorlaWeightScaleControlPointCh::clearAllHistory",  // YES/NO
             "VLVorlaWeightScaleControlPointCh::clearAllUserRecords",  // YES/NO
             "VLVorlaWeightScaleControlPointCh::clearHistoryRecordWithTimestamp",  // YES/NO
             "VLVorlaWeightScaleControlPointCh::clearUserRecordWithId",  // YES/NO
             "VLVorlaWeightScaleControlPointCh::requestAllHistory",  // YES/NO
             "VLVorlaWeightScaleControlPointCh::requestAllUserRecords",  // YES/NO
             "VLVorlaWeightScaleControlPointCh::requestHistorySinceTimestamp",  // YES/NO
             "VLVorlaWeightScaleControlPointCh::requestUserId",  // YES/NO
             "VLVorlaWeightScaleControlPointCh::setDeviceTime",  // YES/NO
             "VLVorlaWeightScaleControlPointCh::setDisplayUnitsToMetric",  // YES/NO
             "VLVorlaWeightScaleControlPointCh::storeUserRecord",  // YES/NO
             "VLWeightScaleMeasurementCh::tenthsValue",  // value or none
         },
         "found from the headers: a characteristic decoder a service hands out, whose own writes go around the service's queue (rows to come, or an exclusion naming the service's row)");
}

}  // namespace explorer
