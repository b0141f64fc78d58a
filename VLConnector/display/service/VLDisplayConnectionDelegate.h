#pragma once
// What a display reports to the application, through its display connection. The display
// service calls it with no connection; the display connection puts its outermost connection in
// that place and calls the application on the main thread.

#include <memory>
#include <optional>
#include <string>

#include "VLConnector/core/VLError.h"
#include "VLConnector/display/service/VLDisplayControlPointCh.h"

class VLDisplayConnection;
class VLDisplayConfiguration;

enum class VLDisplayConnectionOperation {
    configurationForDisplayConnection,
    didButtonDown,
    didButtonUp,
    visablePageChanged,
    didStartConfigurationLoading,
    didProgressConfigurationLoading,
    didFinishConfigurationLoading,
    didFailConfigurationLoading,
    didRespondBacklightOn,
    didRespondDisplayInverted,
    didRespondPageVisableWithKey,
    didRespondDate,
    didRespondAutoPageScrollWithDelay,
    didRespondDateFormat,
    didRespondShouldSleepOnDisconnect,
    didRespondNotificationDisplay,
};

class VLDisplayConnectionDelegate {
  public:
    using Connection = std::shared_ptr<VLDisplayConnection>;
    virtual ~VLDisplayConnectionDelegate() = default;

    // Whether the delegate answers an operation; events it does not answer are dropped. The
    // optional operations are answered only when a subclass says so.
    virtual bool respondsTo(VLDisplayConnectionOperation op) const {
        return op <= VLDisplayConnectionOperation::didFailConfigurationLoading;
    }

    virtual std::shared_ptr<VLDisplayConfiguration> configurationForDisplayConnection(
        const Connection& connection) {
        return nullptr;
    }
    virtual void displayConnectionDidButtonDown(const Connection& connection, int32_t button) {}
    virtual void displayConnectionDidButtonUp(const Connection& connection, int32_t button) {}
    virtual void displayConnectionVisablePageChanged(const Connection& connection,
                                                     const std::string& pageKey) {}
    virtual void displayConnectionDidStartConfigurationLoading(const Connection& connection) {}
    virtual void displayConnectionDidProgressConfigurationLoading(const Connection& connection,
                                                                  float progress) {}
    virtual void displayConnectionDidFinishConfigurationLoading(const Connection& connection) {}
    virtual void displayConnectionDidFailConfigurationLoadingWithError(const Connection& connection,
                                                                       const VLError& error) {}

    virtual void displayConnectionDidRespondBacklightOn(const Connection& connection, bool on) {}
    virtual void displayConnectionDidRespondDisplayInverted(const Connection& connection,
                                                            bool inverted) {}
    virtual void displayConnectionDidRespondPageVisableWithKey(
        const Connection& connection, const std::optional<std::string>& pageKey) {}
    virtual void displayConnectionDidRespondDate(const Connection& connection,
                                                 std::optional<VLDisplayDate> date,
                                                 std::optional<VLDisplayTimeZone> zone) {}
    virtual void displayConnectionDidRespondAutoPageScrollWithDelay(const Connection& connection,
                                                                    double delay) {}
    virtual void displayConnectionDidRespondDateFormat(const Connection& connection,
                                                       int32_t dateFormat, int32_t timeFormat,
                                                       int32_t startDayOfWeek,
                                                       int32_t watchfaceStyle) {}
    virtual void displayConnectionDidRespondShouldSleepOnDisconnect(const Connection& connection,
                                                                    bool sleep) {}
    virtual void displayConnectionDidRespondNotificationDisplay(const Connection& connection,
                                                                bool enabled) {}
};
