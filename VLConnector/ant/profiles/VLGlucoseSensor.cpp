#include "VLConnector/ant/profiles/VLGlucoseSensor.h"

#include <algorithm>

#include "VLConnector/ant/radio/link/VLANTLib.h"
#include "VLConnector/core/VLCRC.h"
#include "VLConnector/core/VLUnpackBytes.h"
#include "fit/VLFitParser.h"
#include "platform/runtime/DispatchQueue.h"

namespace {
constexpr uint8_t kLinkPage = 16;
constexpr uint8_t kAlertPage = 0xFF;  // builds page 3
constexpr uint8_t kEventRxFail = 2, kEventTxCompleted = 5, kEventTxFailed = 6,
                  kEventChannelClosed = 7;
// Beacons a link request's outcome is waited for past the cycle's end: a whole cycle.
constexpr uint8_t kBeaconsAwaitingALinkOutcome = 8;
constexpr uint8_t kChannelResponse = 0x40, kSetChannelPeriod = 0x43, kSetRadioChannel = 0x45;

}  // namespace

VLGlucoseSensor::VLGlucoseSensor() {
    setType(VL_SENSORTYPE_GLUCOSE);
    reset();
}

uint16_t VLGlucoseSensor::channelPeriodForRate(float rate) {
    if (!(rate > 0))
        return 0xFFFF;
    const auto period = static_cast<uint16_t>(static_cast<uint32_t>(32768.0f / rate));
    return period == 0 ? 0xFFFF : period;
}

uint8_t VLGlucoseSensor::drawDataExchangeChannel() {
    uint8_t channel;
    do {
        channel = static_cast<uint8_t>(random_() % 80);
    } while (channel <= 2 || channel == kBeaconRadioChannel);
    return channel;
}

void VLGlucoseSensor::resetState() {
    bFirstBeaconRx_ = false;
    ucBeaconCount_ = 8;
    ucDataExchangeChannelFreq_ = drawDataExchangeChannel();
    ucDataPeriodIndex_ = 4;
    beaconChannelPeriod_ = 8.0f;
    aucTxBuffer_ = {};
    bSentPage16_ = false;
    ucMsgExpectingAck_ = 0;
    ucAckRetryCount_ = ucRxFailCounter_ = ucBackOffCount_ = 0;
    bLinkRequestFailed_ = false;
    ucBeaconsPastCycleEnd_ = 0;
    // Levels the monitor never acknowledged go in the next exchange.
    if (bAlertPageUnconfirmed_) {
        bAlertPageUnconfirmed_ = false;
        bPage3SendEnabled_ = true;
    }
    ucP70PageToRequest_ = 0;
    bPage2RequestEnabled_ = bPage3RequestEnabled_ = true;
    bPage80RequestEnabled_ = bPage81RequestEnabled_ = bPage82RequestEnabled_ = true;
}

void VLGlucoseSensor::forgetSession() {
    stPage1Data_ = {};
    stPage2Data_ = {};
    stPage3Data_ = {};
    bHeardPage1_ = bHeardPage2_ = false;
    setLastDataTime(0);
}

void VLGlucoseSensor::reset() {
    Locked lock(*this);
    resetState();
    stPage0Data_ = {};
    forgetSession();
    ucCurrentState_ = VLGlucoseBeaconState;
    bReadyToCloseChannel_ = false;
    bPermissionKeySet_ = false;
    aucPermissionKey_ = {};
    aucTxId_ = {};
    aucPrimaryCRCBuffer_ = {};
    ucSetRisingRateAlert_ = ucSetFallingRateAlert_ = 0;
    usSetLowGlucoseAlertLevel_ = usSetHighGlucoseAlertLevel_ = 0;
    bPage3SendEnabled_ = false;
    ucReplyTimes_ = 4;
    bHandleRFFreq_ = bHandleChannelPeriod_ = false;
}

void VLGlucoseSensor::setDelegate(std::weak_ptr<VLGlucoseDelegate> delegate) {
    Locked lock(*this);
    delegate_ = std::move(delegate);
}

bool VLGlucoseSensor::setPermissionKey(const std::vector<uint8_t>& key,
                                       const std::vector<uint8_t>& txId) {
    if (key.size() != 4 || txId.size() != 5)
        return false;
    Locked lock(*this);
    std::copy(key.begin(), key.end(), aucPermissionKey_.begin());
    std::copy(txId.begin(), txId.end(), aucTxId_.begin());
    std::reverse_copy(key.begin(), key.end(), aucPrimaryCRCBuffer_.begin());
    std::reverse_copy(txId.begin(), txId.end(), aucPrimaryCRCBuffer_.begin() + 4);
    bPermissionKeySet_ = true;
    return true;
}

bool VLGlucoseSensor::setAlertLevelsRising(int32_t rising, int32_t falling, uint16_t highGlucose,
                                           uint16_t lowGlucose) {
    // The alert page carries each rate alert in four bits: a rate beyond them would reach the
    // monitor as another rate.
    const auto fitsANibble = [](int32_t rate) { return rate >= 0 && rate <= 0x0F; };
    if (!fitsANibble(rising) || !fitsANibble(falling))
        return false;
    Locked lock(*this);
    ucSetRisingRateAlert_ = static_cast<uint8_t>(rising);
    ucSetFallingRateAlert_ = static_cast<uint8_t>(falling);
    usSetHighGlucoseAlertLevel_ = highGlucose;
    usSetLowGlucoseAlertLevel_ = lowGlucose;
    bPage3SendEnabled_ = true;
    return true;
}

uint8_t VLGlucoseSensor::currentState() const {
    Locked lock(*this);
    return ucCurrentState_;
}

uint8_t VLGlucoseSensor::dataExchangeRadioChannel() const {
    Locked lock(*this);
    return ucDataExchangeChannelFreq_;
}

bool VLGlucoseSensor::processMessage(const VLAntMessageBuffer* buffer) {
    Locked lock(*this);
    if (!buffer || takeCommonPage(*buffer))
        return buffer != nullptr;
    const double now = VLSensorData::now();
    setLastMessageTime(now);
    markData();
    const uint8_t* p = payload(*buffer);
    const uint8_t page = p[0] & 0x7F;
    // What the monitor measured dates the data; its beacons only show it is there.
    if (page >= 1 && page <= 3)
        setLastDataTime(now);
    switch (page) {
        case 0:
            stPage0Data_.ucChallengeValue = p[2];
            stPage0Data_.ucTransmissionTime = p[3];
            stPage0Data_.ucTransmitIntervalRes = p[4] >> 4;
            stPage0Data_.ucUpdateIntervalRes = p[4] & 0x0F;
            stPage0Data_.ucMaxTransmitInterval = p[5];
            stPage0Data_.ucUpdateInterval = p[6];
            stPage0Data_.bFixedChannelPeriod = p[7] & 0x80;
            stPage0Data_.ucChannelPeriod = p[7] & 0x7F;
            if (ucCurrentState_ == VLGlucoseBeaconState)
                handleBeacon();
            if (ucBeaconCount_ > 0)
                --ucBeaconCount_;
            break;
        case 1:
            stPage1Data_.ucStatus = p[1];
            stPage1Data_.ulTimestamp = le32(p + 2);
            stPage1Data_.usConcentration = static_cast<uint16_t>(p[6] | ((p[7] & 0x0F) << 8));
            stPage1Data_.ucRateOfChange = p[7] >> 4;
            bHeardPage1_ = true;
            break;
        case 2:
            stPage2Data_.ulElapsedTime =
                uint32_t{p[1]} | uint32_t{p[2]} << 8 | uint32_t{p[3]} << 16;
            stPage2Data_.ulCurrentTimestamp = le32(p + 4);
            bHeardPage2_ = true;
            break;
        case 3:
            stPage3Data_.ucRisingAlertLevel = p[3] & 0x0F;
            stPage3Data_.ucFallingAlertLevel = p[3] >> 4;
            stPage3Data_.usLowAlertLevel = static_cast<uint16_t>(p[4] | (p[5] << 8));
            stPage3Data_.usHighAlertLevel = static_cast<uint16_t>(p[6] | (p[7] << 8));
            break;
        default:
            break;
    }
    if (ucBeaconCount_ == 0) {
        // A link request sent late in the cycle is still owed its outcome, which may come behind
        // beacons the radio passed on before it: starting again now would take that outcome for
        // nothing in flight and forget the channel it named, while the monitor moved to it. The
        // cycle ends once the outcome is known (or a whole cycle passed without it).
        const bool linkAwaited = ucCurrentState_ == VLGlucoseBeaconState && bSentPage16_ &&
                                 ucMsgExpectingAck_ == kLinkPage && !bLinkRequestFailed_;
        if (linkAwaited && ucBeaconsPastCycleEnd_ < kBeaconsAwaitingALinkOutcome) {
            ++ucBeaconsPastCycleEnd_;
            ucBeaconCount_ = 1;
        } else {
            resetState();
        }
    }
    return false;
}

void VLGlucoseSensor::handleBeacon() {
    // A link request is sent again only once it failed and its back-off is over: one whose
    // outcome is still to come would have two in flight, and the second one's outcome would be
    // taken for the exchange's first step.
    if (ucMsgExpectingAck_ == kLinkPage && bLinkRequestFailed_) {
        if (ucBackOffCount_ > 0) {
            --ucBackOffCount_;
        } else {
            bLinkRequestFailed_ = false;
            handleRetransmit();
        }
    }
    if (bFirstBeaconRx_)
        return;
    // Period indexes beyond the table have no rate: the channel keeps its period.
    if (stPage0Data_.ucChannelPeriod < std::size(floatBeaconPeriod)) {
        const float rate = floatBeaconPeriod[stPage0Data_.ucChannelPeriod];
        if (rate != beaconChannelPeriod_) {
            const uint16_t period = channelPeriodForRate(rate);
            later([this, period] {
                if (radioSetChannelPeriod(period))
                    markAnswerExpected(bHandleChannelPeriod_);
            });
            beaconChannelPeriod_ = rate;
        }
    }
    transmitRequestPage(kLinkPage, [this](bool sent) {
        Locked lock(*this);
        bFirstBeaconRx_ = sent;
    });
}

void VLGlucoseSensor::markAnswerExpected(bool& flag) {
    Locked lock(*this);
    flag = true;
}

void VLGlucoseSensor::transmitRequestPage(uint8_t page, std::function<void(bool)> sent) {
    if (page == kLinkPage) {
        if (ucCurrentState_ == VLGlucoseDataExchangeState) {
            aucTxBuffer_ = {kLinkPage, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF};
        } else {
            if (!bPermissionKeySet_)
                return;
            aucPrimaryCRCBuffer_[9] = stPage0Data_.ucChallengeValue;
            const uint32_t crc = crc32(aucPrimaryCRCBuffer_);
            aucTxBuffer_ = {kLinkPage,
                            ucDataExchangeChannelFreq_,
                            ucDataPeriodIndex_,
                            1,
                            static_cast<uint8_t>(crc),
                            static_cast<uint8_t>(crc >> 8),
                            static_cast<uint8_t>(crc >> 16),
                            static_cast<uint8_t>(crc >> 24)};
            bSentPage16_ = true;
        }
    } else if (page == kRequestDataPage) {
        const uint8_t want = ucP70PageToRequest_;
        if (want == 2 || want == 3 || want == 80 || want == 81 || want == 82)
            aucTxBuffer_ = {kRequestDataPage, 0xFF, 0xFF, 0xFF, 0xFF, ucReplyTimes_, want, 1};
    } else if (page == kAlertPage) {
        aucTxBuffer_ = {
            3,
            0xFF,
            0xFF,
            static_cast<uint8_t>((ucSetFallingRateAlert_ << 4) | (ucSetRisingRateAlert_ & 0x0F)),
            static_cast<uint8_t>(usSetLowGlucoseAlertLevel_),
            static_cast<uint8_t>(usSetLowGlucoseAlertLevel_ >> 8),
            static_cast<uint8_t>(usSetHighGlucoseAlertLevel_),
            static_cast<uint8_t>(usSetHighGlucoseAlertLevel_ >> 8)};
    }
    if (ucMsgExpectingAck_ == 0) {
        ucAckRetryCount_ = 0;
        ucMsgExpectingAck_ = aucTxBuffer_[0];
    }
    later([this, page = aucTxBuffer_, sent = std::move(sent)] {
        const bool done = sendAcknowledged(page);
        if (sent)
            sent(done);
    });
}

void VLGlucoseSensor::handleRetransmit() {
    if (ucMsgExpectingAck_ == 0)
        return;
    if (ucAckRetryCount_++ < kMaxRetransmissions)
        transmitRequestPage(ucMsgExpectingAck_);
}

void VLGlucoseSensor::handleOptionalRequestPages() {
    auto request = [&](uint8_t page) {
        ucP70PageToRequest_ = page;
        transmitRequestPage(kRequestDataPage);
    };
    if (bPage3SendEnabled_) {
        bPage3SendEnabled_ = false;
        bAlertPageUnconfirmed_ = true;
        transmitRequestPage(kAlertPage);
    } else if (bPage2RequestEnabled_) {
        bPage2RequestEnabled_ = false;
        request(2);
    } else if (bPage3RequestEnabled_) {
        bPage3RequestEnabled_ = false;
        request(3);
    } else if (bPage80RequestEnabled_) {
        bPage80RequestEnabled_ = false;
        request(80);
    } else if (bPage81RequestEnabled_) {
        bPage81RequestEnabled_ = false;
        request(81);
    } else if (bPage82RequestEnabled_) {
        bPage82RequestEnabled_ = false;
        request(82);
    } else {
        transmitRequestPage(kLinkPage);
        bReadyToCloseChannel_ = true;
    }
}

bool VLGlucoseSensor::processEvent(uint8_t eventCode, const VLAntMessageBuffer*) {
    std::shared_ptr<VLGlucoseDelegate> deliverTo;
    std::shared_ptr<VLGlucoseData> record;
    bool answer = false;
    {
        Locked lock(*this);
        switch (eventCode) {
            case kEventRxFail: {
                const bool counts = ucCurrentState_ == VLGlucoseDataExchangeState || bSentPage16_;
                if (counts && ++ucRxFailCounter_ >= 4) {
                    if (ucCurrentState_ == VLGlucoseBeaconState) {
                        // Taken as linked: the link request is no longer awaited.
                        switchToDataExState();
                        ucMsgExpectingAck_ = 0;
                        bSentPage16_ = false;
                        handleOptionalRequestPages();
                    } else if (!(bReadyToCloseChannel_ && ucMsgExpectingAck_ == kLinkPage)) {
                        switchToBeaconState();
                        bFirstBeaconRx_ = false;
                    }
                    bSentPage16_ = false;
                    ucRxFailCounter_ = 0;
                }
                break;
            }
            case kEventTxCompleted:
                if (bReadyToCloseChannel_ && ucMsgExpectingAck_ == kLinkPage) {
                    ucCurrentState_ = VLGlucoseBeaconState;
                    resetState();
                    later([this] { radioCloseChannel(); });
                    // A session in which no measurement was heard has no record to give.
                    if (bHeardPage1_) {
                        deliverTo = delegate_.lock();
                        record = dataLocked();
                    }
                } else if (bSentPage16_) {
                    ucBeaconsPastCycleEnd_ = 0;
                    switchToDataExState();
                    ucRxFailCounter_ = 0;
                    bSentPage16_ = false;
                    ucMsgExpectingAck_ = 0;
                    // Each step of the exchange goes out once the one before is acknowledged:
                    // the first goes now, on the private channel the monitor moved to.
                    handleOptionalRequestPages();
                } else if (ucMsgExpectingAck_ != 0 &&
                           ucCurrentState_ == VLGlucoseDataExchangeState) {
                    if (ucMsgExpectingAck_ == 3)
                        bAlertPageUnconfirmed_ = false;  // the monitor has the levels
                    ucMsgExpectingAck_ = 0;
                    handleOptionalRequestPages();
                }
                // With nothing of the exchange in flight, the outcome is of a message sent
                // before the cycle started again: no step of this one.
                break;
            case kEventTxFailed:
                if (ucMsgExpectingAck_ == kLinkPage && aucTxBuffer_[0] == kLinkPage &&
                    aucTxBuffer_[3] == 1) {
                    if (ucBeaconsPastCycleEnd_ > 0) {
                        // The cycle's end waited only for this outcome: the next beacon is
                        // answered by a new cycle's request.
                        resetState();
                        break;
                    }
                    ucBackOffCount_ = static_cast<uint8_t>(random_() % 3);
                    bLinkRequestFailed_ = true;
                } else if (ucMsgExpectingAck_ == kLinkPage ||
                           ucMsgExpectingAck_ == kRequestDataPage || ucMsgExpectingAck_ == 3) {
                    if (ucMsgExpectingAck_ != kLinkPage || bReadyToCloseChannel_)
                        handleRetransmit();
                }
                break;
            case kEventChannelClosed:
                if (bReadyToCloseChannel_) {
                    later([this] { radioUnassignChannel(); });
                    bReadyToCloseChannel_ = false;
                    answer = true;
                }
                break;
            default:
                break;
        }
    }
    if (deliverTo && record) {
        std::weak_ptr<VLGlucoseDelegate> weak = deliverTo;
        platform::DispatchQueue::main()->async([weak, record] {
            if (auto d = weak.lock())
                d->glucoseConnectionDidReceiveRecord(nullptr, record);
        });
    }
    return answer;
}

bool VLGlucoseSensor::processResponse(const VLAntMessageBuffer* buffer) {
    if (!buffer)
        return false;
    Locked lock(*this);
    const uint8_t* b = buffer->data();
    if (b[1] != kChannelResponse)
        return false;
    if (b[3] == kSetChannelPeriod && bHandleChannelPeriod_) {
        bHandleChannelPeriod_ = false;
        return true;
    }
    if (b[3] == kSetRadioChannel && bHandleRFFreq_) {
        bHandleRFFreq_ = false;
        return true;
    }
    return false;
}

void VLGlucoseSensor::switchToDataExState() {
    ucCurrentState_ = VLGlucoseDataExchangeState;
    // A new session: its record holds only what the monitor sends in it.
    forgetSession();
    switchANTChannel(ucDataExchangeChannelFreq_, floatBeaconPeriod[ucDataPeriodIndex_ % 5]);
}

void VLGlucoseSensor::switchToBeaconState() {
    ucCurrentState_ = VLGlucoseBeaconState;
    resetState();
    switchANTChannel(kBeaconRadioChannel, beaconChannelPeriod_);
}

void VLGlucoseSensor::switchANTChannel(uint8_t frequency, float rate) {
    // Each change is expected to be answered once the radio took it.
    const uint16_t period = channelPeriodForRate(rate);
    later([this, frequency, period] {
        if (!radioSetRFFreq(frequency))
            return;
        markAnswerExpected(bHandleRFFreq_);
        if (radioSetChannelPeriod(period))
            markAnswerExpected(bHandleChannelPeriod_);
    });
}

bool VLGlucoseSensor::sendAcknowledged(const Page& page) {
    // Written without waiting for the monitor's acknowledgement: that takes a slot of the air
    // (up to two seconds at the slowest beacon), and the thread that writes may be the
    // application's. Its outcome comes as the channel's transfer event, which the exchange
    // follows.
    auto lib = antLib();
    return lib && lib->SendAcknowledgedDataAsync(channelNumber(), page.data(), 0);
}

bool VLGlucoseSensor::radioSetChannelPeriod(uint16_t period) {
    auto lib = antLib();
    return lib && lib->SetChannelPeriod(channelNumber(), period);
}

bool VLGlucoseSensor::radioSetRFFreq(uint8_t frequency) {
    auto lib = antLib();
    return lib && lib->SetChannelRFFreq(channelNumber(), frequency);
}

bool VLGlucoseSensor::radioCloseChannel() {
    auto lib = antLib();
    return lib && lib->CloseChannelAsync(channelNumber());
}

bool VLGlucoseSensor::radioUnassignChannel() {
    auto lib = antLib();
    return lib && lib->UnAssignChannel(channelNumber());
}

std::shared_ptr<VLSensorData> VLGlucoseSensor::getData() {
    Locked lock(*this);
    return dataLocked();
}

std::shared_ptr<VLGlucoseData> VLGlucoseSensor::dataLocked() {
    clearData();
    auto data = std::make_shared<VLGlucoseData>(lastDataTime());
    // Only what this session heard: a page it did not hear leaves its fields empty.
    data->setStatus({stPage1Data_.ucStatus});
    if (bHeardPage1_)
        data->setTimestamp(VLFitParser::getDateFromTimestamp(stPage1Data_.ulTimestamp));
    data->setUsConcentration(stPage1Data_.usConcentration);
    data->setRateOfChange(stPage1Data_.ucRateOfChange);
    if (bHeardPage2_)
        data->setCurrentDeviceTime(
            VLFitParser::getDateFromTimestamp(stPage2Data_.ulCurrentTimestamp));
    data->setUlElapsedTime(stPage2Data_.ulElapsedTime);
    data->setRisingAlertLevel(stPage3Data_.ucRisingAlertLevel);
    data->setFallingAlertLevel(stPage3Data_.ucFallingAlertLevel);
    data->setUsHighAlertLevel(stPage3Data_.usHighAlertLevel);
    data->setUsLowAlertLevel(stPage3Data_.usLowAlertLevel);
    configureCommonDataLocked(*data->commonData());
    return data;
}
