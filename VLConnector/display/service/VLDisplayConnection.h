#pragma once
// The application's handle on one handlebar display: forwards the display's commands to the
// display service of the device, asks the application for the configuration the first time
// the display connects, and hands the service's events to the application's delegate on the
// main thread with the outermost connection as the connection argument.

#include <atomic>
#include <functional>
#include <memory>

#include "VLConnector/connections/VLSensorConnection.h"
#include "VLConnector/display/service/VLBTLEDisplayService.h"
#include "VLConnector/display/service/VLDisplayConnectionDelegate.h"
#include "VLConnector/display/service/VLDisplayData.h"

class VLDisplayConnection : public VLSensorConnection, public VLDisplayConnectionDelegate {
  public:
    VLDisplayConnection();

    // Registers the display service processor and this connection class.
    static void registerProfile();

    void setConnectionStatus(VLSensorConnectionStatus status) override;
    void disconnect() override;
    std::shared_ptr<VLBTLEDisplayService> displayService() const;
    std::shared_ptr<VLDisplayData> getDisplayData() const;
    std::optional<std::string> currentPageKey() const;
    std::vector<std::string> recomendedPageKeysToUpdate() const;
    void loadConfigationWithDisplayConnectionDelegate();
    // Goes to the display service once the display is connected. Before, the configuration is
    // checked at once (a screen the display's image cannot carry is refused with a failure)
    // and the newest is kept, to go up once the display is connected; a configuration the
    // application gives when asked for one then is newer still and goes up in its place.
    void loadConfiguration(std::shared_ptr<VLDisplayConfiguration> configuration);
    void beginUpdates();
    void beginForcedUpdates();
    void endUpdates();
    void endUpdatesCompletion(std::function<void()> completion);
    // The completion hears whether every change of the batch reached the display.
    void endUpdatesCompletion(VLDisplayBatchCompletion completion);
    bool setValueForElementWithKey(const std::string& value, const std::string& key);
    bool setFrameForElementWithKey(const VLDisplayRect& frame, const std::string& key);
    bool setHiddenForElementWithKey(bool hidden, const std::string& key);
    bool setPageHiddenForPageWithKey(bool hidden, const std::string& key);
    bool setPageVisableWithKey(const std::string& key, double timeout) {
        return setPageVisibleWithKey(key, timeout);
    }
    bool setPageVisibleWithKey(const std::string& key, double timeout);
    bool setBacklightOn(uint8_t on);
    bool setBacklightOnWithNumber(int64_t number);
    bool setBacklightOn(uint8_t on, double timeout);
    bool setDisplayInverted(bool inverted);
    bool getDisplayInverted();
    bool setDeviceDate(VLDisplayDate date, VLDisplayTimeZone zone);
    bool setAutoPageScrollWithDelay(double delay);
    bool setAutoPageScrollDisabled() { return setAutoPageScrollWithDelay(0.0); }
    bool setDateFormat(int32_t dateFormat, int32_t timeFormat, int32_t startDayOfWeek,
                       int32_t watchfaceStyle);
    bool getDateTimeFormats();
    bool setShouldSleepOnDisconnect(bool sleep);
    bool setAltimeterStandardPressure(double pascals);
    bool setAltimeterCurrentElevation(double meters);
    bool playSoundWithKey(const std::string& key);
    bool setNotificationDisplay(bool enabled);
    bool getNotificationDisplay();

    // The application's delegate (the outermost connection's); not owned.
    std::shared_ptr<VLDisplayConnectionDelegate> displayConnectionDelegate() const;
    void setDisplayConnectionDelegate(std::weak_ptr<VLDisplayConnectionDelegate> delegate);
    float lastLoadingProgress() const { return lastLoadingProgress_; }
    bool didSendConfigWithDelegate() const { return didSendConfigWithDelegate_; }

    // VLDisplayConnectionDelegate: the display service's events.
    bool respondsTo(VLDisplayConnectionOperation) const override { return true; }
    void displayConnectionDidButtonDown(const Connection&, int32_t button) override;
    void displayConnectionDidButtonUp(const Connection&, int32_t button) override;
    void displayConnectionVisablePageChanged(const Connection&, const std::string& key) override;
    void displayConnectionDidStartConfigurationLoading(const Connection&) override;
    void displayConnectionDidProgressConfigurationLoading(const Connection&, float p) override;
    void displayConnectionDidFinishConfigurationLoading(const Connection&) override;
    void displayConnectionDidFailConfigurationLoadingWithError(const Connection&,
                                                               const VLError& error) override;
    void displayConnectionDidRespondBacklightOn(const Connection&, bool on) override;
    void displayConnectionDidRespondDisplayInverted(const Connection&, bool inverted) override;
    void displayConnectionDidRespondPageVisableWithKey(
        const Connection&, const std::optional<std::string>& key) override;
    void displayConnectionDidRespondDate(const Connection&, std::optional<VLDisplayDate> date,
                                         std::optional<VLDisplayTimeZone> zone) override;
    void displayConnectionDidRespondAutoPageScrollWithDelay(const Connection&,
                                                            double delay) override;
    void displayConnectionDidRespondDateFormat(const Connection&, int32_t dateFormat,
                                               int32_t timeFormat, int32_t startDayOfWeek,
                                               int32_t watchfaceStyle) override;
    void displayConnectionDidRespondShouldSleepOnDisconnect(const Connection&, bool s) override;
    void displayConnectionDidRespondNotificationDisplay(const Connection&, bool e) override;

  protected:
    // Ended before the display was connected: the kept load is refused.
    void connectionEnded() override;
    // The display turned the application away: the load kept for it, or waiting in the display
    // service since the link went down, is refused.
    void connectionRejected() override;

  private:
    // Queues the call on the main queue when the application's delegate answers the operation.
    void pass(VLDisplayConnectionOperation op,
              std::function<void(VLDisplayConnectionDelegate&, const Connection&)> call);
    Connection outermostDisplayConnection();
    // Why the display would refuse the configuration, as far as can be told before it is
    // connected.
    std::optional<VLError> refusalBeforeConnected(const VLDisplayConfiguration& configuration);
    // Whether a load with content is kept until the display is connected.
    bool keepsAScreen() const;
    // The application hears that the load was replaced by a newer one before it went up (a
    // load without content, which is never heard of, excepted).
    void refuseAsReplaced(const std::shared_ptr<VLDisplayConfiguration>& c);
    // The connection ends: nothing is kept or taken from now on, and a kept load is refused.
    void endLoads();
    // The application hears that the load failed as the connection ended (a load without
    // content, which is never heard of, excepted).
    void refuseAsEnded(const std::shared_ptr<VLDisplayConfiguration>& c);
    bool hasEnded() const;
    // Where a value or a setting the application asks for goes: the display service, none once
    // the connection is being ended (the display's answers are let go of on the way out).
    std::shared_ptr<VLBTLEDisplayService> requestService() const;
    // From now on loads go straight to the display service; one kept meanwhile goes first.
    void wireDisplay(const std::shared_ptr<VLBTLEDisplayService>& service);

    mutable std::mutex mutex_;
    std::weak_ptr<VLDisplayConnectionDelegate> displayConnectionDelegate_;
    // The application's newest load before the display was connected; a kept nil clears the
    // display. Loads go straight to the service once displayWired_ (both guarded by mutex_).
    std::optional<std::shared_ptr<VLDisplayConfiguration>> keptLoad_;
    bool displayWired_ = false;
    bool ended_ = false;  // disconnected by the application, or ended (mutex_)
    // A batch opened before the display was found, whether forced (mutex_): opened on its
    // service when it is wired.
    std::optional<bool> keptBatch_;
    void keepBatch(bool forced);
    platform::Cancellable backlightOff_;
    std::atomic<float> lastLoadingProgress_{0.0f};
    std::atomic<bool> didSendConfigWithDelegate_{false};
};
