// The parts an application's request is handed on to. A service hands out its control points
// and decoders (for their values), and a connection's request reaches the device through the
// service's operation, which hands it on to the control point's operation of the same job: the
// rows that ask the service's (or the connection's) operation ask the control point's. Each such
// exclusion names the operation that hands the request on (`via`) and the rows that cover it,
// looked up here once every area has added its rows. Below them, the decoders' own machinery,
// which no application asks.

#include <string>
#include <utility>
#include <vector>

#include "explorer/Stage.h"

namespace explorer {

namespace {

struct HandedOn {
    const char* part;  // the class handed the request ("VLTreadmillControlPointCh")
    const char* via;   // the class that hands it on
    const char* what;  // what the part is, for the reason
    // The part's operation, and the via class's operation that hands it on ("" for the same name).
    std::vector<std::pair<const char*, const char*>> operations;
    // How the via operation reaches the part's, for the reason.
    const char* how = "hands the request on to";
};

std::vector<std::pair<const char*, const char*>> sameNames(
    std::initializer_list<const char*> names) {
    std::vector<std::pair<const char*, const char*>> all;
    for (const char* n : names)
        all.emplace_back(n, "");
    return all;
}

const std::vector<HandedOn>& handedOn() {
    static const std::vector<HandedOn> table = {
        {"VLCPMControlPointCh", "VLBTLEBikePowerService", "the Cycling Power Control Point",
         sameNames(
             {"sendManualZeroRequest", "sendReadCrankLengthRequest", "sendSetCrankLengthRequest"})},
        {"VLVorlaCPMControlPointCh", "VLBTLEBikePowerService", "the trainer control point",
         sameNames({"braskSetDragParams",
                    "braskSetDriveCircumference",
                    "braskSetMomentOfInertia",
                    "braskSetSpindownParams",
                    "cancelSpindownCommand",
                    "sendAssignDeviceInfo",
                    "sendEnableAntRadio",
                    "sendFactoryCalibrateRequest",
                    "sendReadAccelerometerRequest",
                    "sendReadCalibrationRequest",
                    "sendReadDeviceCapabilitiesRequest",
                    "sendReadDeviceInfoRequest",
                    "sendReadPairedAntDeviceId",
                    "sendReadTemperatureRequest",
                    "sendRequestPairedAntDeviceState",
                    "sendSetDeviceCapabilitiesRequest",
                    "sendSetPairedAntDeviceId",
                    "sendSetSlopeRequest",
                    "sendSetTemperatureSlopeRequest",
                    "trainerEnableControl",
                    "trainerGetBrakeStrengthFactor",
                    "trainerInitBrakeOnSpindown",
                    "trainerInitSpindown",
                    "trainerReadFeatureEnabledState",
                    "trainerReadModeWithParams",
                    "trainerReadMode",
                    "trainerRequestAntConnection",
                    "trainerResetPasscode",
                    "trainerSetBrakeStrengthFactor",
                    "trainerSetErgMode",
                    "trainerSetFeatureEnabledState",
                    "trainerSetFtpMode",
                    "trainerSetGrade",
                    "trainerSetPasscode",
                    "trainerSetResistanceMode",
                    "trainerSetRollingResistance",
                    "trainerSetSimMode",
                    "trainerSetStandardMode",
                    "trainerSetWheelCircumference",
                    "trainerSetWindResistance",
                    "trainerSetWindSpeed",
                    "trainerTestOptical"})},
        {"VLCSCControlPointCh", "VLBTLEBikeSpeedCadenceService",
         "the speed and cadence control point", sameNames({"requestOdometerReset"})},
        {"VLVorlaCSCControlPointCh", "VLBTLEBikeSpeedCadenceService",
         "the maker's speed and cadence control point",
         sameNames({"getDeviceGearRatio", "requestHistoryFrom", "sendRecordCommand",
                    "setDeviceGearRatioWithNumerator", "setDeviceTime"})},
        {"VLTreadmillControlPointCh", "VLBTLEFootpodService", "the treadmill control point",
         sameNames({"treadmillReadIncline", "treadmillReadMode", "treadmillReadWorkoutTime",
                    "treadmillReadWorkoutType", "treadmillSetIncline", "treadmillSetMode",
                    "treadmillSetWorkoutTime", "treadmillSetWorkoutType"})},
        {"VLVorlaFirmwareControlPointCh", "VLBTLEFirmwareUpdateService",
         "the firmware control point",
         sameNames({"sendDebugCommand", "sendDeviceInfoRequest", "sendDisableDebugRequest",
                    "sendDisableJtagRequest", "sendEnableDebugRequest",
                    "sendEnableDebugRequestWithParameter0", "sendEnableJtagRequest",
                    "sendGetBootloaderVersion", "sendReadFirmwareVersionRequest",
                    "sendSelfTestCommandWithPayloadData", "sendSetDebugMode",
                    "sendStartNordicDFURequest", "updateFirmwareWithPackagePath"})},
        {"VLVorlaFirmwareControlPointCh",
         "VLBTLEFirmwareUpdateService",
         "the firmware control point's transfer of an image",
         {{"upgradeFirmware", "updateFirmware"},
          {"cancelFirmwareTransfer", "cancelFirmwareUpdate"}}},
        {"VLVorlaFirmwareControlPointCh",
         "VLBTLEFirmwareUpdateService",
         "the firmware control point's end of the bootloader-version queries still waiting",
         {{"cancelGetBooloaderVersion", "updateFirmwareWithPackagePath"}},
         "takes as the transfer it asks for starts (the transfer's first reply is its own)"},
        {"VLVorlaPULSRXControlPointCh", "VLBTLEHeartrateService", "the strap's control point",
         sameNames({"abortCurrentDownloadOperation", "cancelMotionAnalysisCalibrationCommand",
                    "changeDeviceActivityModeSetting", "downloadSessionMatchingSummary",
                    "dumpAllSessionStorage", "eraseAllActivitySessions", "forceCloseCurrentSession",
                    "getCurrentSessionInformation", "getNewestSessionTimestamp",
                    "performVibrationWithPattern", "requestActivitySessionList",
                    "requestDeviceActivityModeSetting",
                    "resetActivityCalibrationToDefaultsForActivityType",
                    "sendKeepActiveWithHRActiveSimulated"})},
        {"VLVorlaRawSensorControlPointCh", "VLBTLEVorlaRawSensorService",
         "the raw motion sensor's control point",
         sameNames({"activateMeasurements", "deactivateMeasurements"})},
        {"VLVorlaWeightScaleControlPointCh", "VLBTLEWeightScaleService",
         "the scale's control point",
         sameNames({"assignUserId", "clearAllHistory", "clearAllUserRecords",
                    "clearHistoryRecordWithTimestamp", "clearUserRecordWithId", "requestAllHistory",
                    "requestAllUserRecords", "requestHistorySinceTimestamp", "requestUserId",
                    "setDeviceTime", "setDisplayUnitsToMetric", "storeUserRecord"})},
        {"VLVorlaSerialTransferControlPointCh",
         "VLSerialTransferLink",
         "the serial transfer control point",
         {{"transmitSerialPacket", ""},
          {"sendEnableAntRequest", "enableAntSerialConnection"},
          {"sendDisableAntRequest", "disableAntSerialConnection"},
          {"sendRequestBridgeVersion", "requestBridgeVersion"}}},
        {"VLDisplayControlPointCh", "VLDisplayConnection", "the display's control point",
         sameNames({"getDateTimeFormats", "getDisplayInverted", "getNotificationDisplay",
                    "setAutoPageScrollWithDelay", "setBacklightOn", "setDateFormat",
                    "setDeviceDate", "setDisplayInverted", "setShouldSleepOnDisconnect"}),
         "hands the request on to through its service (the service's operation of the same name)"},
        {"VLDisplayControlPointCh", "VLDisplayConnection", "the display's control point",
         {{"playSoundWithBinaryKey", "playSoundWithKey"}},
         "hands the request on to through its service's playSoundWithKey"},
        {"VLDisplayControlPointCh", "VLBTLEDisplayGLANXService", "the display's control point",
         {{"setNotificationDisplay", "sendNotificationDisplay"}}},
        // The display service's operation is virtual: the display's own service (the only kind
        // the connector makes) carries it out with its control point's page request.
        {"VLDisplayControlPointCh", "VLBTLEDisplayService", "the display's control point",
         {{"showPageWithBinaryKey", "showPageWithKey"}},
         "hands the request on to (as the display's own service carries it out)"},
        // An element's or page's change waits in the service's queue; the service's pump of that
        // queue (sendPendingElements, sendPendingPageUpdates) sends it through the transfer.
        {"VLBTLEDataTransferCh",
         "VLBTLEDisplayService",
         "the display's data transfer",
         {{"sendElementUpdates", "setValueForElementsWithKey"},
          {"sendPageUpdates", "setPageHiddenForPageWithKey"}},
         "queues for the service's pump, which sends it with"},
        {"VLAntController", "VLHardwareConnector", "the ANT side's controller",
         sameNames({"resetAllSensorData"})},
        {"VLBTLEController", "VLHardwareConnector", "the Bluetooth LE side's controller",
         sameNames({"resetAllSensorData"})},
        {"VLAntBridgeController",
         "VLHardwareConnector",
         "the ANT bridge's controller",
         {{"enableBridge", "enableAntBridge"}}},
        {"VLRecordAccessControlPointCh",
         "VLBTLEGlucoseService",
         "the glucose meter's record access control point",
         {{"sendCommand", "sendRecordCommand"}}},
    };
    return table;
}

}  // namespace

void addHandedOnOperations(Tables& tables) {
    for (const auto& h : handedOn()) {
        for (const auto& [operation, viaName] : h.operations) {
            const std::string part = std::string(h.part) + "::" + operation;
            const std::string via = std::string(h.via) + "::" + (*viaName ? viaName : operation);
            std::string rows;
            for (const auto& row : tables.rows)
                for (const auto& covered : row.covers)
                    if (covered == via) {
                        rows += (rows.empty() ? "" : ", ") + row.surface;
                        break;
                    }
            if (rows.empty()) {
                tables.pending.push_back({part, std::string(h.what) + ", handed the request by " +
                                                    via + ", which no row asks yet"});
                continue;
            }
            tables.exclusions.push_back(
                {part,
                 std::string(h.what) + " that " + via + " " + h.how + ": asked through row " + rows,
                 via});
        }
    }

    auto exclude = [&](std::initializer_list<const char*> operations, const char* reason) {
        for (const char* op : operations)
            tables.exclusions.push_back({op, reason});
    };
    exclude({"VLCharacteristicDecoder::characteristicDataParseBegin",
             "VLCharacteristicDecoder::decodeCharacteristicData",
             "VLCharacteristicDecoder::decodeCharacteristicDataUsingLock",
             "VLCharacteristicDecoder::lockBeforeTimeout", "VLResponseQueue::processEvent"},
            "the intake of what a device sends (a notification decoded on the Bluetooth queue, an "
            "ANT event on the radio's thread): every device's values drive it, nothing is asked");
    exclude(
        {"VLCharacteristicDecoder::readCharacteristic", "VLCharacteristicDecoder::write",
         "VLCharacteristicDecoder::writeBytes", "VLCharacteristicDecoder::writeToCharacteristic"},
        "a decoder's read or write of its characteristic as such, which each service's and "
        "control point's operations make for what they were asked");
    exclude({"VLCharacteristicDecoder::bytesToFloat", "VLCharacteristicDecoder::bytesToSFloat",
             "VLCharacteristicDecoder::bytesToTimestamp", "VLConnectionControlPointCh::uuidBytes",
             "VLWeightScaleMeasurementCh::tenthsValue", "VLControlPointDecoder::fieldValue",
             "VLVorlaPULSRXControlPointCh::unpackActivitySessionInfoFromData",
             "VLVorlaPULSRXControlPointCh::unpackCurrentSessionInformationFromData"},
            "a conversion of bytes to a value or back: asks no device anything");
    exclude({"VLControlPointDecoder::beginNewCommandTransmit",
             "VLControlPointDecoder::cancelOwnRequests", "VLControlPointDecoder::cancelRequests",
             "VLControlPointDecoder::setRefusedRequestHandler",
             "VLControlPointDecoder::setUnansweredRequestHandler"},
            "the control points' common queue of requests (a request's write, the ends of those "
            "under way, where a refusal or no answer is told), which each control point's "
            "operations and its service use for what they were asked");
    exclude({"VLVorlaCSCControlPointCh::setDeviceTimeAfterPendingRequest",
             "VLVorlaPULSRXControlPointCh::setDeviceTimeAfterPendingRequest",
             "VLVorlaPULSRXControlPointCh::setDeviceTime",
             "VLVorlaCSCControlPointCh::updateCurrentOdometerRevs",
             "VLVorlaFirmwareControlPointCh::endDeviceInfoRequestUnanswered",
             "VLVorlaFirmwareControlPointCh::setDeviceInfoRefusedHandler",
             "VLRecordAccessControlPointCh::endCommandUnderWay",
             "VLDisplayControlPointCh::getSupportedConfigVersions",
             "VLDisplayControlPointCh::getVisablePage", "VLDisplayControlPointCh::askAsService",
             "VLDisplayControlPointCh::askThen", "VLDisplayControlPointCh::askInWriteOrder",
             "VLDisplayControlPointCh::tellingAnEndWithoutAnswer",
             "VLBTLEDataTransferCh::performDataTransfer",
             "VLBTLEDataTransferCh::cancelDataTransfer", "VLBTLEDataTransferCh::takeWriteAnswer"},
            "a service's own step on its control point or transfer (the device's clock set once "
            "its control points are bound, the odometer followed from the measurements, the end "
            "of a request whose answer can no longer come as indications stop or the link is "
            "lost, the display's versions asked at connection and its shown page followed, its "
            "requests marked as the service's own, what a setting keeps as its write goes out, "
            "a setting sent again read in the order of the writes, "
            "whether an answer ends its request without the display's word, a configuration "
            "image's upload): the service takes it, no application asks it");

    // The radio's and the transports' own layers, which the connector's parts hand out.
    exclude({"VLANTLib::ANTFS_Close",
             "VLANTLib::ANTFS_Init",
             "VLANTLib::AddChannelID",
             "VLANTLib::AssignChannel",
             "VLANTLib::CloseChannelAsync",
             "VLANTLib::CloseChannel",
             "VLANTLib::ConfigFrequencyAgility",
             "VLANTLib::ConfigList",
             "VLANTLib::CrystalEnable",
             "VLANTLib::EnableLED",
             "VLANTLib::GetDeviceUSBInfo",
             "VLANTLib::GetDeviceUSBPID",
             "VLANTLib::GetDeviceUSBVID",
             "VLANTLib::InitCWTestMode",
             "VLANTLib::NVM_Clear",
             "VLANTLib::NVM_Dump",
             "VLANTLib::NVM_EndSector",
             "VLANTLib::NVM_Lock",
             "VLANTLib::NVM_SetDefaultSector",
             "VLANTLib::NVM_Write",
             "VLANTLib::OpenChannelAsync",
             "VLANTLib::OpenChannel",
             "VLANTLib::OpenRxScanMode",
             "VLANTLib::RSSI_SetSearchThreshold",
             "VLANTLib::RequestMessage",
             "VLANTLib::ResetSystem",
             "VLANTLib::RxExtMesgsEnable",
             "VLANTLib::SendAcknowledgedDataAsync",
             "VLANTLib::SendAcknowledgedDataQueued",
             "VLANTLib::SendAcknowledgedData",
             "VLANTLib::SendBroadcastData",
             "VLANTLib::SendBurstTransferPacket",
             "VLANTLib::SendBurstTransfer",
             "VLANTLib::SendExtAcknowledgedData",
             "VLANTLib::SendExtBroadcastData",
             "VLANTLib::SendExtBurstTransferPacket",
             "VLANTLib::SendExtBurstTransfer",
             "VLANTLib::SetCWTestMode",
             "VLANTLib::SetChannelId",
             "VLANTLib::SetChannelPeriod",
             "VLANTLib::SetChannelRFFreq",
             "VLANTLib::SetChannelSearchTimeout",
             "VLANTLib::SetChannelTxPower",
             "VLANTLib::SetDebugLogDirectory",
             "VLANTLib::SetLowPriorityChannelSearchTimeout",
             "VLANTLib::SetNetworkKey",
             "VLANTLib::SetProximitySearch",
             "VLANTLib::SetSerialNumChannelId",
             "VLANTLib::SetTransmitPower",
             "VLANTLib::SleepMessage",
             "VLANTLib::UnAssignChannel",
             "VLANTLib::WriteMessage",
             "VLANTLib::assignChannelEventFunctions"},
            "a command of the ANT stick's own driver, handed out with the stick's session so "
            "that the connector's channels, discovery, decoders and ANT-FS links can reach it; "
            "an application asks its sensors through their connections, whose requests these "
            "commands carry, and none of the consoles sends one of its own");
    exclude(
        {"VLAntControllerImpl::processEvent", "VLAntControllerImpl::processResponse",
         "VLAntResponseTimer::clearWaitIfAnswered", "VLAntSerialAdapter::forwardMessageToAntLib"},
        "the radio's intake of what the stick or the bridge sends, run by the ANT library's "
        "message thread or the bridge's link: every ANT event drives it");
    exclude({"VLAntControllerImpl::swapInAntFSChannel", "VLAntFSClientChannel::fitFileDataForIndex",
             "VLAntFSClientChannel::fitFileIdForFile"},
            "an ANT-FS link's own step (the channel lent to a host's link, the directory and files "
            "a client serves a host): the ANT-FS devices' requests reach it, none asks it alone");
    exclude({"VLResponseQueue::send", "VLResponseQueue::setWriter"},
            "a decoder's own line of acknowledged messages to its device, which carries the "
            "decoder's requests one at a time (the geocache's pages, authentication, visit log "
            "and programming slots, asked through rows ant.geocache.step and "
            "ant.geocache.requestPIN); no application asks it alone");
    exclude({"VLAntDeviceMaster::startBroadcast", "VLAntDeviceMaster::stopBroadcast",
             "VLAntDeviceMaster::broadcastPage"},
            "a master device's own broadcast, which its channel starts and stops as it opens and "
            "closes and whose timer sends each page");
    exclude({"VLAntBridgeTransport::dropSerialConnection",
             "VLAntBridgeTransport::reqeustSerialConnection",
             "VLHardwareControllerPrivate::openUSBSession", "VLHardwareControllerPrivate::reset",
             "VLHardwareControllerVSDT::openSession"},
            "a transport's own step as the connector opens, resets or moves its ANT side (the "
            "stick plugged or pulled, the bridge's serial link up or down): the connector takes "
            "it, no application asks it");
    exclude({"VLBTLEPeripheral::cancelPeripheral", "VLBTLEPeripheral::connectPeripheral",
             "VLBTLEPeripheral::registerConnection", "VLBTLEPeripheral::unregisterConnection",
             "VLBTLEServiceProcessor::startUpdatingForService",
             "VLBTLEController::stopScanningForConnection"},
            "the Bluetooth LE transport's own step for a connection asked of the connector (a "
            "peripheral connected, shared or let go, its services started, the scan for it "
            "ended): the connector takes it, no application asks it");
    exclude({"VLBTLEPeripheralConnection::deviceUUIDStringsFromPrarms",
             "VLHardwareControllerBTLE::deviceHasBT40",
             "VLHardwareControllerBTLE::deviceHasBT40_OSX_Blocking"},
            "reads a request's parameters or the platform's radio: asks no device anything");
    exclude({"VLAntDevice::registerSensorClass", "VLBTLEDevice::setSubTypeResolver",
             "VLHardwareController::setLibOpener", "VLHardwareControllerVSDT::setAdapterMaker",
             "VLHardwareControllerVSDT::setConnectorResetting"},
            "set-up of the library itself (the decoders and resolvers it makes, how a transport "
            "opens its library), made once as the connector starts: not a request to a device");
    exclude({"VLSensorConnection::registerConnectionClass", "VLDiscoveryConnectorLink::create",
             "VLDiscoveryConnectorLink::makeDiscoveryPart", "VLAntFSDevice::setChannelCloser",
             "VLBikePowerConnectionTrainerLink::setDeviceInfoProvider",
             "VLHeartrateConnectionStrapLink::setRawServiceProvider",
             "VLBTLEFirmwareUpdateService::setConnectionControlDisabledQuery",
             "VLBTLEServiceUUIDInfo::addUUIDToAllOrNothingSet",
             "VLBTLEServiceUUIDInfo::addUUIDToAtLeastOneSet",
             "VLBTLEServiceUUIDInfo::addUUIDToOptionalSet",
             "VLBTLEServiceUUIDInfo::addUUIDToRequiredSet"},
            "set-up of the library itself (the connection kinds it makes, the parts the connector "
            "is made with, the links between a connection and its service, the services a "
            "search looks for): not a request to a device");
    exclude({"VLAntBridgeController::registerSerialDelegateForBridge",
             "VLAntBridgeControllerImpl::registerSerialDelegateForBridge",
             "VLHardwareControllerDelegate::hardwareControllerReset"},
            "the connector's own step as a display's serial link is offered to the ANT bridge, or "
            "as a transport resets its stick: the connector takes it, no application asks it");
    exclude({"VLTimer::cancel", "VLTimer::performHandlerThenStart", "VLTimer::reset",
             "VLTimer::start", "VLTimer::timerWithBlock"},
            "a timer of the library's own: schedules work, asks no device anything");
    exclude({"VLTimestamp::updateTimestampAndOffsetOnRollover",
             "VLTimestamp::updateTimestampWithPeriod", "VLTimestamp::updateTimestamp"},
            "the arithmetic that dates a measurement from its event time: asks no device "
            "anything");
    exclude({"VLDisplayGlyphRasterizer::available", "VLDisplayGlyphRasterizer::fitRows",
             "VLDisplayGlyphRasterizer::lineMetrics", "VLDisplayGlyphRasterizer::shape",
             "VLDisplayConfiguration::binaryRepresentationForVersion",
             "VLDisplayConfiguration::scanString", "VLDisplayConfiguration::updateDataCarriesWhole",
             "VLDisplayElement::binaryRepresentationForVersion",
             "VLDisplayElement::frameFitsBinaryFields",
             "VLBTLEDisplayGLANXService::refusalBeforeBinding"},
            "the display configuration's own drawing, encoding or check of a value (its fonts, "
            "its binary form, a number read from a text, a frame that fits its fields): asks "
            "no display anything; what a display is sent is what its uploads carry");
    exclude({"VLWirelessController::sensorTypeHasSubTypes",
             "VLFirmwareVersionCheck::getDeviceDirectoryNameFromDeviceName",
             "VLDebugParser::csvArrayFromCodes", "VLDebugParser::logArrayFromCommands",
             "VLPedometerManager::parsePedometerFile"},
            "a conversion or a parse of what it is given (a sensor type, a device's name, debug "
            "codes to text, a pedometer file): asks no device anything");
    exclude({"VLAPIReachability::setReachabilityBlock", "VLAPIReachability::setReachableBlock",
             "VLAPIReachability::setUnreachableBlock", "VLAPIReachability::startNotifier"},
            "follows whether the network is reachable, for the cloud client's queue: a notice of "
            "the platform's state, it asks no device or server anything");
}

}  // namespace explorer
