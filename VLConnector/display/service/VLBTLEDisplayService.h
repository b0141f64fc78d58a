#pragma once
// Base of the display service processors: the configuration the display runs, the page it
// shows (with the page behind an alert page), the pages whose values the application should
// keep current, host-side page scrolling, and the device operations that the concrete service
// implements (their defaults do nothing and answer NO).

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VLConnector/btle/VLBTLEServiceProcessor.h"
#include "VLConnector/display/VLDisplayConfiguration.h"
#include "VLConnector/display/service/VLDisplayConnectionDelegate.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/TimedMutex.h"
#include "platform/runtime/Timer.h"

// A batch's completion: whether every change of the batch reached the display.
using VLDisplayBatchCompletion = std::function<void(bool delivered)>;

class VLBTLEDisplayService : public VLBTLEServiceProcessor {
  public:
    VLBTLEDisplayService();
    ~VLBTLEDisplayService() override;

    std::optional<std::string> currentPageKey() const;
    void setCurrentPageWithBinaryKey(uint8_t binaryKey);
    virtual bool showPageWithKey(const std::string& key, double timeout);
    void hideAlertPage();
    void nextPage();
    void previousPage();
    virtual bool setAutoPageScrollWithDelay(double delay);
    void autoPageScroll();
    void dispatchPageChangedKey(const std::string& key);
    void prepareForDelete() override;
    // Closes the batch; the completion runs on the main queue once every change of the batch
    // has gone to the display (delivered YES), or once a change of it can no longer get there
    // (NO: dropped unsent, or discarded by a new upload).
    virtual void endUpdatesCompletion(VLDisplayBatchCompletion completion);
    void endUpdatesCompletion(std::function<void()> completion);

    // Device operations.
    virtual void loadConfiguration(std::shared_ptr<VLDisplayConfiguration> configuration) {}
    // Why the display would refuse the configuration; none when it takes it.
    virtual std::optional<VLError> refusalOf(const VLDisplayConfiguration& configuration) const {
        return std::nullopt;
    }
    virtual void prepareForDisconnect() {}
    // The display's connection ends: every load of the application still waiting or on its
    // way is answered, once, as failed because of it, and every request still waiting for the
    // display's answer as not taken.
    virtual void answerLoadsOfEndingConnection() {}
    virtual bool setBacklightOn(bool on) { return false; }
    virtual bool setDisplayInverted(bool inverted) { return false; }
    virtual bool getDisplayInverted() { return false; }
    virtual bool playSoundWithKey(const std::string& key) { return false; }
    virtual bool setNotificationDisplay(bool enabled) { return false; }
    virtual bool getNotificationDisplay() { return false; }
    virtual void beginUpdates() {}
    virtual void beginForcedUpdates() {}
    virtual void endUpdates() {}
    virtual void updatePendingPages() {}
    virtual void updatePendingElements() {}
    virtual bool setValueForElementsWithKey(const std::string& value, const std::string& key) {
        return false;
    }
    virtual bool setFrameForElementsWithKey(const VLDisplayRect& frame, const std::string& key) {
        return false;
    }
    virtual bool setHiddenForElementsWithKey(bool hidden, const std::string& key) { return false; }
    virtual bool setPageHiddenForPageWithKey(bool hidden, const std::string& key) { return false; }
    virtual bool setDeviceDate(VLDisplayDate date, VLDisplayTimeZone zone) { return false; }
    virtual bool setDateFormat(int32_t dateFormat, int32_t timeFormat, int32_t startDayOfWeek,
                               int32_t watchfaceStyle) {
        return false;
    }
    virtual bool getDateTimeFormats() { return false; }
    virtual bool setShouldSleepOnDisconnect(bool sleep) { return false; }
    virtual bool setStandardPressure(double pascals) { return false; }
    virtual bool setCurrentElevation(double meters) { return false; }

    std::shared_ptr<VLDisplayConnectionDelegate> delegate() const;
    void setDelegate(std::shared_ptr<VLDisplayConnectionDelegate> delegate);
    std::vector<std::string> recomendedPageKeysToUpdate() const;
    std::optional<std::string> currentPageKeyBeforeAlert() const;
    uint8_t currentPageBinaryKeyBeforeAlert() const;
    std::shared_ptr<VLDisplayPage> currentPage() const;
    std::shared_ptr<VLDisplayConfiguration> configuration() const;
    std::shared_ptr<VLDisplayConfiguration> origninalConfiguration() const;
    std::shared_ptr<VLDisplayConfiguration> pendingConfiguration() const;
    void setPendingConfiguration(std::shared_ptr<VLDisplayConfiguration> c);
    bool isAutoPageScrolling() const;
    bool sleepOnDisconnect() const { return sleepOnDisconnect_; }
    void setSleepOnDisconnect(bool v) { sleepOnDisconnect_ = v; }
    int32_t sensorSubType() const { return sensorSubType_; }
    void setSensorSubType(int32_t subtype) { sensorSubType_ = subtype; }
    bool connectionComplete() const { return connectionComplete_; }
    void setConnectionComplete(bool v) { connectionComplete_ = v; }
    std::optional<std::string> previousPageKey() const;

    // Guards the configurations, the current page, the page lookups and every element field
    // that live updates change.
    platform::TimedMutex& configurationLock() const { return configurationLock_; }

  protected:
    // The configuration lock taken within the time-out (check owns_lock()). On the manual clock
    // every queue runs on the caller's thread, so nobody could let go meanwhile: it is tried
    // once without waiting.
    std::unique_lock<platform::TimedMutex> lockConfigurationWithin(
        platform::Duration timeout) const;

    mutable platform::TimedMutex configurationLock_;
    std::shared_ptr<VLDisplayConfiguration> configuration_;
    std::shared_ptr<VLDisplayConfiguration> origninalConfiguration_;
    std::shared_ptr<VLDisplayConfiguration> pendingConfiguration_;
    std::shared_ptr<VLDisplayPage> currentPage_;
    std::optional<std::string> currentPageKeyBeforeAlert_;
    uint8_t currentPageBinaryKeyBeforeAlert_ = 255;

    // Calls the delegate (no connection argument) when there is one.
    void withDelegate(const std::function<void(VLDisplayConnectionDelegate&)>& call) const;
    // Calls `delegate` with `call`. The application is called on the library's queues, where
    // nothing could take an exception it throws: one that throws has heard what it was told,
    // the exception is logged, and the service goes on telling what follows.
    static void tellDelegate(VLDisplayConnectionDelegate& delegate,
                             const std::function<void(VLDisplayConnectionDelegate&)>& call);

  private:
    mutable std::mutex fieldsMutex_;  // the delegate, the key lists and the scroll state
    std::shared_ptr<VLDisplayConnectionDelegate> delegate_;
    std::vector<std::string> recomendedPageKeysToUpdate_;
    std::optional<std::string> previousPageKey_;
    platform::Cancellable hideAlertCall_;
    std::shared_ptr<platform::Timer> autoPageScrollTimer_;
    std::atomic<bool> sleepOnDisconnect_{false};
    std::atomic<int32_t> sensorSubType_{0};
    std::atomic<bool> connectionComplete_{false};
};
