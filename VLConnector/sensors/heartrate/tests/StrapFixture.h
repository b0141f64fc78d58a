#pragma once
// A simulated motion strap (Heart Rate service with the session control point and the motion
// characteristic) connected and bound to a heart-rate service on the manual clock. What the
// service passes to its strap delegate is recorded as one text line per call.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "VLConnector/btle/VLUUIDServices.h"
#include "VLConnector/calibration/VLVorlaMotionAnalysisCalibrationProfile.h"
#include "VLConnector/sensors/heartrate/VLBTLEHeartrateService.h"
#include "platform/ble/CentralManager.h"
#include "platform/ble/PeripheralDelegate.h"
#include "platform/runtime/ManualRuntime.h"
#include "sim/ble/World.h"

namespace straptest {

using namespace std::chrono_literals;
using platform::ble::Bytes;
using platform::ble::Uuid;
using Lines = std::vector<std::string>;

inline constexpr const char* kStrapId = "0C3C1A52-7E21-4B0E-9D4A-2F6B8E0A1C02";

inline Uuid vorla(uint16_t number) {
    return VLUUIDServices::uuidFromCharacteristicEnum(number);
}

// An error of the control point's own domain as its code and text; any other (a write the
// link refused) with its domain before them.
inline std::string errorText(const VLOptionalError& e) {
    if (!e)
        return "-";
    const std::string text = std::to_string(e->code) + " " + e->text;
    return e->domain == "VLDeviceControlPointErrorDomain" ? text : e->domain + " " + text;
}

inline std::string hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, out.empty() ? "%02X" : " %02X", v);
        out += b;
    }
    return out;
}

inline std::string dateText(const VLOptionalDate& d) {
    if (!d)
        return "nil";
    return std::to_string(VLVorlaPULSRXControlPointCh::getUnixTimetampSecondsFromDate(*d));
}

inline std::string summaryText(const VLSessionSummaryPtr& s) {
    if (!s)
        return "nil";
    char b[160];
    std::snprintf(b, sizeof b, "{%s %.0f %d %lld %.1f %.2f %u}",
                  dateText(s->startTimestamp()).c_str(), s->sessionDuration(),
                  s->motionAnalysisEnabled() ? 1 : 0, static_cast<long long>(s->activityType()),
                  s->averageBPM(), s->averageCadenceRPM(), s->totalMotionCount());
    return b;
}

inline std::string profileText(const VLCalibrationProfilePtr& p) {
    return p ? "profile " + std::to_string(p->activityType()) : "nil";
}

// Records the strap delegate calls of the service.
class RecordingStrap : public PULSRXSensorDelegate {
  public:
    Lines lines;
    std::optional<double> speed;
    VLSessionPtr session;
    VLCalibrationProfilePtr profile;

    void add(std::string s) { lines.push_back(std::move(s)); }
    void pulsrxSensorDidGetDeviceTime(const VLOptionalDate& d, const VLOptionalError& e) override {
        add("deviceTime " + dateText(d) + " " + errorText(e));
    }
    void pulsrxSensorDidSetDeviceTimeWithError(const VLOptionalError& e) override {
        add("setDeviceTime " + errorText(e));
    }
    void pulsrxSensorDidGetActivityType(uint64_t t, const VLOptionalError& e) override {
        add("getActivityType " + std::to_string(t) + " " + errorText(e));
    }
    void pulsrxSensorDidSetActivityType(uint64_t t, const VLOptionalError& e) override {
        add("setActivityType " + std::to_string(t) + " " + errorText(e));
    }
    void pulsrxSensorDidGetActivityCalibration(const VLCalibrationProfilePtr& p,
                                               const VLOptionalError& e) override {
        profile = p;
        add("getCalibration " + profileText(p) + " " + errorText(e));
    }
    void pulsrxSensorDidSetActivityCalibration(const VLCalibrationProfilePtr& p,
                                               const VLOptionalError& e) override {
        add("setCalibration " + profileText(p) + " " + errorText(e));
    }
    void pulsrxSensorDidResetActivityCalibrationToDefaultsForActivityType(
        uint64_t t, const VLOptionalError& e) override {
        add("resetCalibration " + std::to_string(t) + " " + errorText(e));
    }
    void pulsrxSensorDidGetCurrentSessionInformation(const VLSessionSummaryPtr& s,
                                                     const VLOptionalError& e) override {
        add("currentSession " + summaryText(s) + " " + errorText(e));
    }
    void pulsrxSensorDidForceCloseCurrentSession(const VLSessionSummaryPtr& s,
                                                 const VLOptionalError& e) override {
        add("closeSession " + summaryText(s) + " " + errorText(e));
    }
    void pulsrxSensorDidEraseAllSessionsWithError(const VLOptionalError& e) override {
        add("erase " + errorText(e));
    }
    void pulsrxSensorDidGetNewestSessionTimestamp(const VLOptionalDate& d,
                                                  const VLOptionalError& e) override {
        add("newest " + dateText(d) + " " + errorText(e));
    }
    void pulsrxSensorDidBeginActivitySessionListDownloadWithError(
        const VLOptionalError& e) override {
        add("beginList " + errorText(e));
    }
    void pulsrxSensorDidBeginActivitySessionDownloadWithError(const VLOptionalError& e) override {
        add("beginSession " + errorText(e));
    }
    void pulsrxSensorDidPerformVibrationWithError(const VLOptionalError& e) override {
        add("vibration " + errorText(e));
    }
    void pulsrxSensorDidBeginAllSessionStorageDownloadWithError(const VLOptionalError& e) override {
        add("beginDump " + errorText(e));
    }
    void pulsrxSensorDidSendKeepActiveWithError(const VLOptionalError& e) override {
        add("keepActive " + errorText(e));
    }
    void pulsrxSensorDidProgressActivitySessionListDownloadToCount(uint16_t c,
                                                                   uint16_t t) override {
        add("listProgress " + std::to_string(c) + "/" + std::to_string(t));
    }
    void pulsrxSensorDidCompleteActivitySessionListDownload(
        const std::optional<VLSessionSummaryList>& list, const VLOptionalError& e) override {
        add("list " + (list ? std::to_string(list->size()) : std::string("nil")) + " " +
            errorText(e));
    }
    void pulsrxSensorDidProgressActivitySessionDownloadToPercent(double f) override {
        char b[40];
        std::snprintf(b, sizeof b, "sessionProgress %.2f", f);
        add(b);
    }
    void pulsrxSensorDidCompleteActivitySessionDownload(const VLSessionPtr& s,
                                                        const VLOptionalError& e) override {
        session = s;
        add("session " + (s ? std::to_string(s->datums().size()) : std::string("nil")) + " " +
            errorText(e));
    }
    void pulsrxSensorDidProgressAllSessionStorageDownloadToPercent(double f) override {
        char b[40];
        std::snprintf(b, sizeof b, "dumpProgress %.2f", f);
        add(b);
    }
    void pulsrxSensorDidCompleteAllSessionStorageDownload(const VLOptionalBytes& bytes,
                                                          const VLOptionalError& e) override {
        add("dump " + (bytes ? "[" + hex(*bytes) + "]" : std::string("nil")) + " " + errorText(e));
    }
    void pulsrxSensorDidReceiveNewSessionInProgressEventWithSessionSummary(
        const VLSessionSummaryPtr& s, const VLOptionalError& e) override {
        add("newSession " + summaryText(s) + " " + errorText(e));
    }
    void pulsrxSensorDidReceiveSessionClosedEventWithEventInfo(const VLSessionClosedInfoPtr& i,
                                                               const VLOptionalError& e) override {
        add("sessionClosed " + dateText(i->sessionTimestamp()) + " " +
            std::to_string(i->closureReason()) + " " + std::to_string(i->discardedReason()) + " " +
            errorText(e));
    }
    void pulsrxSensorDidReceiveTapEvent(uint64_t v) override { add("tap " + std::to_string(v)); }
    std::optional<double> pulsrxSensorSpeedForMotionAnalysisProcessing(bool) override {
        return speed;
    }
};

// Routes the peripheral's events to the service, as the device object does.
struct ServiceRouter : platform::ble::PeripheralDelegate {
    std::shared_ptr<VLBTLEServiceProcessor> service;
    void peripheralDidUpdateValueForCharacteristic(
        const std::shared_ptr<platform::ble::Peripheral>& p,
        const std::shared_ptr<platform::ble::Characteristic>& c,
        const platform::ble::Error* error) override {
        service->peripheralDidUpdateValueForCharacteristic(p, c, error);
    }
    void peripheralDidWriteValueForCharacteristic(
        const std::shared_ptr<platform::ble::Peripheral>& p,
        const std::shared_ptr<platform::ble::Characteristic>& c,
        const platform::ble::Error* error) override {
        service->peripheralDidWriteValueForCharacteristic(p, c, error);
    }
};

struct FirmwareSource : VLBTLEServiceDelegate {
    std::optional<std::string> firmware;
    std::optional<std::string> btleServiceWantsFirmwareRevision(VLBTLEServiceProcessor&) override {
        return firmware;
    }
};

struct NoCentralEvents : platform::ble::CentralManagerDelegate {
    void centralManagerDidUpdateState(
        const std::shared_ptr<platform::ble::CentralManager>&) override {}
};

struct StrapOptions {
    uint16_t motionCharacteristic = 0xE010;
    std::vector<sim::ble::AnswerRule> answers;
    // What the strap notifies on its motion characteristic by itself.
    std::optional<sim::ble::NotifyScript> motionNotifications;
    // Its answers go to every connection with indications on, not only to the writer's.
    bool answersEveryCentral = false;
};

struct StrapFixture {
    platform::ManualRuntime runtime;
    std::shared_ptr<sim::ble::World> world = sim::ble::World::create();
    std::shared_ptr<NoCentralEvents> events = std::make_shared<NoCentralEvents>();
    std::shared_ptr<platform::ble::CentralManager> central;
    std::shared_ptr<platform::ble::Peripheral> peripheral;
    std::shared_ptr<platform::ble::Service> hrService;
    std::shared_ptr<VLBTLEHeartrateService> service = std::make_shared<VLBTLEHeartrateService>();
    std::shared_ptr<ServiceRouter> router = std::make_shared<ServiceRouter>();
    std::shared_ptr<FirmwareSource> firmware = std::make_shared<FirmwareSource>();
    std::shared_ptr<RecordingStrap> strap = std::make_shared<RecordingStrap>();

    explicit StrapFixture(StrapOptions options = {}) {
        sim::ble::PeripheralSpec spec;
        spec.identifier = kStrapId;
        spec.name = "PULSR X 1A2B";
        spec.services = {
            {*Uuid::fromString("180D"),
             {{*Uuid::fromString("2A37"), platform::ble::kPropertyNotify, {}, std::nullopt},
              {vorla(options.motionCharacteristic),
               platform::ble::kPropertyNotify,
               {},
               options.motionNotifications},
              {vorla(0xE011),
               platform::ble::kPropertyWrite | platform::ble::kPropertyIndicate,
               {},
               std::nullopt}}}};
        spec.answers = std::move(options.answers);
        spec.answersEveryCentral = options.answersEveryCentral;
        world->addPeripheral(spec);
        central = world->createCentral(events, nullptr);
        peripheral = central->retrievePeripherals({kStrapId}).at(0);
        central->connectPeripheral(peripheral);
        runtime.advance(100ms);
        peripheral->discoverServices(std::nullopt);
        runtime.advance(20ms);
        hrService = peripheral->services().at(0);
        peripheral->discoverCharacteristics(std::nullopt, hrService);
        runtime.advance(20ms);
        router->service = service;
        peripheral->setDelegate(router);
        service->setServiceDelegate(firmware);
        service->setPulsrxSensorDelegate(strap);
        EXPECT_TRUE(service->startUpdatingForService(hrService, peripheral));
        runtime.advance(50ms);  // subscriptions and the device-time write
    }
    ~StrapFixture() {
        service->prepareForDelete();
        runtime.runUntilIdle();
    }

    std::shared_ptr<VLVorlaPULSRXControlPointCh> cp() {
        return service->vorlaPULSRXControlPointCh();
    }

    // Writes to the control point since the last call, as hex.
    Lines written() {
        Lines out;
        for (const auto& w : world->writes())
            if (w.characteristic == vorla(0xE011))
                out.push_back(hex(w.value));
        world->clearWrites();
        return out;
    }
    Lines calls() {
        Lines out = std::move(strap->lines);
        strap->lines.clear();
        return out;
    }

    // The strap confirms the clock set at binding: commands asked from now on go out at once.
    void clockSet() {
        indicate({0xFE, 0x02, 0x01});
        runtime.advance(20ms);
        calls();
        written();
    }

    // The strap indicates `value` on the control point (or the motion characteristic).
    void indicate(Bytes value) { deliver(cp()->characteristic(), std::move(value)); }
    void notifyMotion(Bytes value) {
        deliver(service->vorlaMotionAnalysisCh()->characteristic(), std::move(value));
    }
    void deliver(const std::shared_ptr<platform::ble::Characteristic>& c, Bytes value) {
        c->setValue(std::move(value));
        service->peripheralDidUpdateValueForCharacteristic(peripheral, c, nullptr);
    }
};

}  // namespace straptest
