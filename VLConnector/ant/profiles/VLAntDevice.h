#pragma once
// Base of every ANT+ profile decoder: the paired device's identity on its channel, the ANT+
// common pages 80, 81 and 82, the response queue of acknowledged messages, the command sequence
// numbers, the maps between sensor types, device types, subtypes and transmission types, the
// device UUID, and the factory that picks the decoder class for a sensor type.
//
// Data, events and responses arrive on the ANT receive thread; snapshots are read on the
// caller's thread. Each decoder guards its state with its own plain lock, held through a Locked
// guard. Nothing is called out while it is held: radio sends, notifications and delegate calls
// are handed to later() and run, in order, once the guard lets go.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VLConnector/ant/radio/link/VLAntMessageBuffer.h"
#include "VLConnector/ant/radio/link/VLResponseQueue.h"
#include "VLConnector/core/VLRollingCount.h"
#include "VLConnector/core/VLSensorTypes.h"
#include "VLConnector/sensordata/VLCommonData.h"
#include "VLConnector/sensordata/VLGenericDevice.h"

class VLANTLib;

class VLAntDevice : public VLGenericDevice {
  public:
    struct Page80 {
        uint8_t ucPg80ReserveByte1 = 0xFF, ucPg80ReserveByte2 = 0xFF, ucHwVersion = 0;
        uint16_t usManId = 0, usModelNumber = 0;
    };
    struct Page81 {
        uint8_t ucPg81ReserveByte1 = 0xFF, ucPg81ReserveByte2 = 0xFF, ucSwVersion = 0;
        uint32_t ulSerialNumber = 0;
    };
    struct Page82 {
        uint8_t ucPg82ReserveByte1 = 0xFF, ucPg82ReserveByte2 = 0xFF;
        uint32_t ulCumOperatingTime = 0;
        uint8_t ucBattVoltage256 = 0, ucBattVoltage = 15, ucBattStatus = 0,
                ucCumOperatingTimeRes = 0;
    };

    // The common page a display sends to ask a sensor for one of its pages.
    static constexpr uint8_t kRequestDataPage = 70;

    VLAntDevice();
    ~VLAntDevice() override = default;

    // Common pages (under the decoder's lock); the decoders take every data page through
    // takeCommonPage() and handle their own pages when it answers false.
    virtual bool processMessage(const VLAntMessageBuffer* buffer);
    virtual bool processEvent(uint8_t eventCode, const VLAntMessageBuffer* buffer);
    virtual bool processResponse(const VLAntMessageBuffer* buffer);
    virtual void reset();
    // The channel lets go of the decoder (its connection ended, the radio went): what the decoder
    // asked of its device and still waits for ends now.
    virtual void connectionEnded() {}
    void configureCommonData(VLCommonData& data) const;

    std::shared_ptr<VLANTLib> antLib() const;
    virtual void setAntLib(std::shared_ptr<VLANTLib> lib);
    uint8_t channelNumber() const { return channelNumber_; }
    void setChannelNumber(uint8_t channel);
    uint32_t channelId() const { return channelId_; }
    void setChannelId(uint32_t id) { channelId_ = id; }
    uint16_t deviceNumber() const { return deviceNumber_; }
    void setDeviceNumber(uint16_t n) { deviceNumber_ = n; }
    double lastDataTime() const { return lastDataTime_; }
    void setLastDataTime(double t) { lastDataTime_ = t; }
    VLResponseQueue& responseQueue() { return responseQueue_; }
    uint8_t ucCommandSequenceTx() const { return ucCommandSequenceTx_; }
    uint8_t ucCommandSequenceRx() const { return ucCommandSequenceRx_; }
    const Page80& page80() const { return stPage80Data_; }
    const Page81& page81() const { return stPage81Data_; }
    const Page82& page82() const { return stPage82Data_; }

    // Type maps.
    static uint8_t deviceTypeFromSensorType(VLSensorType sensorType);
    static VLSensorType sensorTypeFromDeviceType(uint8_t deviceType);
    static uint8_t transmissionTypeForSensorSubtype(VLSensorSubType subType);
    static VLSensorSubType sensorSubtypeFromTransmissionType(uint8_t transmissionType,
                                                             VLSensorType sensorType);
    // "FFFFFFFF-<device type>-<transmission type>-<device number>-FFFFFFFFFFFF" in hex.
    static std::string UUIDForANTDeviceWithDeviceType(uint8_t deviceType, uint8_t transmissionType,
                                                      uint16_t deviceId);

    // The decoder for a sensor type (none for a type without a decoder class). The footpod,
    // weight-scale, geocache, multisport and glucose decoders are registered at start
    // (VLRegisterAntRunningAndHealthDecoders); tests register stand-ins the same way.
    using Maker = std::function<std::shared_ptr<VLAntDevice>(VLNetworkType)>;
    static void registerSensorClass(VLSensorType sensorType, Maker maker);
    static std::shared_ptr<VLAntDevice> sensorForSensorType(VLSensorType sensorType,
                                                            VLNetworkType network);

    // The most seconds between two pages heard on one unbroken track of a slave channel whose
    // period is `period` (1/32768 s): a channel goes back to search after 2 s of missed messages
    // (after 4 missed messages when it carries fewer than 2 a second), so pages further apart
    // than that and one period have a lost link between them. Totals counted from a rate and the
    // time between pages (VLRateSpan) count no longer gap.
    static constexpr double longestTrackedGap(uint16_t period) {
        const double seconds = period / 32768.0;
        return seconds < 0.5 ? 2.0 + seconds : 5 * seconds;
    }

    // Payload byte n of an ANT+ page is buffer byte 3 + n.
    static const uint8_t* payload(const VLAntMessageBuffer& buffer) { return buffer.data() + 3; }

    // While a caller that holds a lock of its own (the decoder's ANT channel) calls into decoders
    // on this thread, what their later() was handed joins the caller's queue instead of running
    // under the caller's lock; the caller runs it, in order with its own, once it lets go.
    class DeferredCallsScope {
      public:
        explicit DeferredCallsScope(std::vector<std::function<void()>>& queue);
        ~DeferredCallsScope();
        DeferredCallsScope(const DeferredCallsScope&) = delete;
        DeferredCallsScope& operator=(const DeferredCallsScope&) = delete;

      private:
        std::vector<std::function<void()>>* previous_;
    };

  protected:
    // Holds the decoder's lock for a scope; what later() was handed meanwhile runs once it is let
    // go. Not recursive: code under it calls the *Locked forms of the base.
    class Locked {
      public:
        explicit Locked(const VLAntDevice& device);
        ~Locked();
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;

      private:
        const VLAntDevice& device_;
        std::unique_lock<std::mutex> lock_;
    };
    // With the lock held: runs `action` once the guard has let go of it (or hands it to the
    // caller's queue, see DeferredCallsScope).
    void later(std::function<void()> action) const;

    // With the lock held.
    bool takeCommonPage(const VLAntMessageBuffer& buffer);
    void configureCommonDataLocked(VLCommonData& data) const;

    // With the lock held: a message of the sensor arrived at `now`; the link then tells whether
    // the sensor was silent since a count it sent before (a count that fell over a silence was
    // started again). Decoders with rolling counters call it once per message, before reading
    // them.
    const VLMessageLink& hearMessage(double now) {
        link_.heard(now);
        return link_;
    }
    const VLMessageLink& link() const { return link_; }
    // The sensor's message period (1/32768 s), for telling a silence from steady reception: a
    // gap longer than a channel keeps its track over (see longestTrackedGap).
    void setMessagePeriod(uint16_t period) {
        link_ = VLMessageLink(period / 32768.0, longestTrackedGap(period));
    }

    void markData() { setHasData(true); }
    void clearData() { setHasData(false); }
    void setType(VLSensorType type) { setSensorType(type); }
    // Base part of reset() (with the lock held): stored pages and data time.
    void resetBase();
    // The next command sequence number (post-increment).
    uint8_t nextCommandSequence() { return ucCommandSequenceTx_++; }
    void setCommandSequenceRx(uint8_t seq) { ucCommandSequenceRx_ = seq; }

  private:
    mutable std::mutex mutex_;
    mutable std::vector<std::function<void()>> deferred_;  // under mutex_
    mutable std::mutex libMutex_;                          // antLib_ only
    std::shared_ptr<VLANTLib> antLib_;
    uint8_t channelNumber_ = 0;
    uint16_t deviceNumber_ = 0;
    uint32_t channelId_ = 0;
    double lastDataTime_ = 0;
    VLResponseQueue responseQueue_;
    VLMessageLink link_{8192 / 32768.0, longestTrackedGap(8192)};
    Page80 stPage80Data_;
    Page81 stPage81Data_;
    Page82 stPage82Data_;
    uint8_t ucCommandSequenceTx_ = 0;
    uint8_t ucCommandSequenceRx_ = 255;
};
