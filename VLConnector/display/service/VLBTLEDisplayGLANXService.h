#pragma once
// The display service (0xEE02) of every display model the library drives (GLANX, Echo, Timex,
// Echo Fit): binds the display control point, the data transfer, serial transfer and
// environmental characteristics; confirms the connection through the firmware service; uploads
// configurations; sends live updates; forwards device settings, sounds and the notification
// count display; and carries the ANT bridge over the serial transfer control point.

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "VLConnector/btle/transport/VLBTLEProcessorRoles.h"
#include "VLConnector/display/service/VLBTLEDisplayService.h"
#include "VLConnector/display/service/VLDisplayControlPointCh.h"
#include "VLConnector/display/service/VLDisplayFirmwareLink.h"
#include "VLConnector/display/service/VLDisplayUpdateItem.h"
#include "VLConnector/display/service/VLInOrderTeller.h"
#include "VLConnector/firmware/VLFirmwareDelegates.h"
#include "VLConnector/firmware/VLVorlaDebugCh.h"
#include "VLConnector/sensors/transfer/VLBTLEDataTransferCh.h"
#include "VLConnector/sensors/transfer/VLSerialTransferLink.h"

class VLBTLEDisplayGLANXService : public VLBTLEDisplayService,
                                  public VLBTLEFirmwareServicePartner,
                                  public VLDisplayControlPointChDelegate,
                                  public VLConnectionControlPointChDelegate,
                                  public VLBTLEDataTransferDelegate,
                                  public VLSerialTransferTransport {
  public:
    static constexpr uint16_t kServiceNumber = 0xEE02;
    static constexpr int64_t kPacketRecordBytes = 17;
    // The longest text an element or a global string holds in the image (a one-byte length).
    static constexpr size_t kImageTextLimit = 255;

    // Use create(): the queues, watchdogs and transport link start there.
    VLBTLEDisplayGLANXService();
    ~VLBTLEDisplayGLANXService() override;
    // Creates the service with its timers and queues running.
    static std::shared_ptr<VLBTLEDisplayGLANXService> create();
    // Registers the processor for 0xEE02 with the device objects.
    static void registerProcessor();

    // --- Service processor ---
    bool startUpdatingForService(const std::shared_ptr<platform::ble::Service>& service,
                                 const PeripheralPtr& peripheral) override;
    void peripheralDidUpdateValueForCharacteristic(const PeripheralPtr& peripheral,
                                                   const CharacteristicPtr& characteristic,
                                                   const Error* error) override;
    void peripheralDidWriteValueForCharacteristic(const PeripheralPtr& peripheral,
                                                  const CharacteristicPtr& characteristic,
                                                  const Error* error) override;
    void peripheralDidUpdateNotificationStateForCharacteristic(
        const PeripheralPtr& peripheral, const CharacteristicPtr& characteristic,
        const Error* error) override;
    bool isConnectionProcessDoneNowBecauseCharacteristic(const CharacteristicPtr& characteristic,
                                                         bool didValueUpdate,
                                                         bool didUpdateNotificationState,
                                                         const Error* error) override;
    void peripheralConnectionInterrupted() override;
    void reset() override;
    // A display measures nothing: what it is sent goes on.
    void resetSensorData() override {}
    void prepareForDelete() override;
    std::shared_ptr<VLSensorData> getData() override;
    // The connection process of the current link: NO again after a link loss until the display
    // has confirmed this application anew.
    bool isConnectionProcessDone() const override { return connectionComplete(); }

    // --- Link with the device's firmware service (the device object makes it) ---
    void takeDeviceSensorSubType(int32_t subType) override { setSensorSubType(subType); }
    void linkFirmwareServiceProcessor(
        const std::shared_ptr<VLBTLEServiceProcessor>& firmware) override;

    // --- Connection confirmation and upload ---
    void connectionControlPointNotAvailable() override;
    void connectionControlPointDidBecomeAvailable() override;
    void connectionControlPointDidRespondWithResult(
        int32_t result, const std::optional<VLConnectionControlPointUserInfo>& userInfo) override;
    void checkDeviceConnectionProcessState();
    // The connection process is complete: the display is given the date, whether to sleep when
    // the link goes, and asked whether it shows notifications.
    void completeConnection();
    void loadConfiguration(std::shared_ptr<VLDisplayConfiguration> configuration) override;
    // Why the display cannot take the configuration (its image, as the upload would build it,
    // does not fit the binary forms); none when it can.
    std::optional<VLError> refusalOf(const VLDisplayConfiguration& configuration) const override;
    // The same for a display whose model is `sensorSubType` and whose image versions are not
    // known yet: the limits of version 1, which every version shares (whatever version 1
    // refuses, every version refuses); the rest is checked as the screen goes up. For a model
    // this service does not drive (not known yet) only what every model refuses.
    static std::optional<VLError> refusalBeforeBinding(const VLDisplayConfiguration& configuration,
                                                       int32_t sensorSubType);
    // Logs that a configuration was refused and tells the delegate, if any: a start, then the
    // failure.
    static void reportRefusal(VLDisplayConnectionDelegate* delegate, const VLError& refusal);
    void loadPendingConfiguration();
    // Why a configuration waiting for the display did not go up: the connection ended first.
    static VLError connectionEndedRefusal();
    // ... or the application loaded a newer one while it waited.
    static VLError replacedRefusal();
    void dataTransferStarted(int32_t totalBytes) override;
    void dataPacketSent(int32_t bytesSent, int32_t totalBytes) override;
    void dataTransferFinished(bool success) override;
    void dataTransferCanceled() override;
    void conditionElementsInConfiguration(VLDisplayConfiguration& configuration) const;
    std::string conditionedStringFromString(const std::string& text,
                                            const VLDisplayElement* element) const;
    void updateMemoryCalculatorReference();
    void dispatchButtonEventFromOldState(uint16_t oldState, uint16_t newState, int32_t buttonIndex);

    // --- Live updates ---
    bool setValueForElementsWithKey(const std::string& value, const std::string& key) override;
    bool setValueForGlobalStringWithKey(const std::string& value, const std::string& key);
    bool setHiddenForElementsWithKey(bool hidden, const std::string& key) override;
    bool setFrameForElementsWithKey(const VLDisplayRect& frame, const std::string& key) override;
    bool setPageHiddenForPageWithKey(bool hidden, const std::string& key) override;
    void beginUpdates() override;
    void beginForcedUpdates() override;
    void endUpdates() override;
    using VLBTLEDisplayService::endUpdatesCompletion;
    void endUpdatesCompletion(VLDisplayBatchCompletion completion) override;
    bool isInBatchUpdateMode() const;
    void updatePendingElements() override;
    void updatePendingPages() override;
    bool sendPendingElements();
    bool sendPendingPageUpdates();
    // The display answered a write on the data transfer characteristic: `taken` NO when it
    // answered with an error.
    void didWriteDataTransferCharacteristic(VLBTLEDataTransferCh& transfer, bool taken);
    void sendElementUpdatesWatchdogTimerFired();
    void pageUpdatesWatchdogTimerFired();
    void clearPendingElementUpdateQueue();
    // The connection ends: every batch still open, queued or on its way ends now, undelivered,
    // and nothing waits in the queues any more.
    void endQueuesUndelivered();
    std::vector<std::shared_ptr<VLDisplayUpdateItem>> pendingElementUpdateQueue() const;
    std::vector<std::shared_ptr<VLDisplayUpdatePageItem>> pageUpdatePendingQueue() const;
    int64_t sentUpdatePacketCount() const;
    int64_t pageUpdateSentCount() const;

    // --- Settings, sounds and notifications ---
    bool setBacklightOn(bool on) override;
    bool setDisplayInverted(bool inverted) override;
    bool getDisplayInverted() override;
    bool setDeviceDate(VLDisplayDate date, VLDisplayTimeZone zone) override;
    bool setDateFormat(int32_t dateFormat, int32_t timeFormat, int32_t startDayOfWeek,
                       int32_t watchfaceStyle) override;
    bool getDateTimeFormats() override;
    bool setShouldSleepOnDisconnect(bool sleep) override;
    bool showPageWithKey(const std::string& key, double timeout) override;
    bool setAutoPageScrollWithDelay(double delay) override;
    bool setStandardPressure(double pascals) override;
    bool setCurrentElevation(double meters) override;
    bool getNotificationDisplay() override;
    bool setNotificationDisplay(bool enabled) override;
    bool playSoundWithKey(const std::string& key) override;
    void prepareForDisconnect() override;
    void answerLoadsOfEndingConnection() override;
    bool updateNotificationDisplayConfig();
    // Asks the display to show phone notifications (with the running screen's count places) or
    // not, on `cp` (by default the control point of the link now).
    bool sendNotificationDisplay(bool enabled,
                                 std::shared_ptr<VLDisplayControlPointCh> cp = nullptr);
    bool suspendNotificationCountDisplay();

    // --- Display control point answers ---
    void displayControlPointDidRespondBacklightOn(bool on, VLDisplayAsker asker) override;
    void displayControlPointDidRespondDisplayInverted(bool inverted,
                                                      VLDisplayAsker asker) override;
    void displayControlPointDidRespondPageVisableWithBinaryKey(uint8_t key,
                                                               VLDisplayAsker asker) override;
    void displayControlPointDidRespondDate(std::optional<VLDisplayDate> date,
                                           std::optional<VLDisplayTimeZone> zone,
                                           VLDisplayAsker asker) override;
    void displayControlPointDidRespondSupportedConfigVersions(const std::vector<int64_t>& versions,
                                                              VLDisplayAsker asker) override;
    void displayControlPointDidRespondAutoPageScrollWithDelay(double delay,
                                                              VLDisplayAsker asker) override;
    void displayControlPointDidRespondDateFormat(int32_t dateFormat, int32_t timeFormat,
                                                 int32_t startDayOfWeek, int32_t watchfaceStyle,
                                                 VLDisplayAsker asker) override;
    void displayControlPointDidRespondSleepOnDisconnect(bool sleep, VLDisplayAsker asker) override;
    void displayControlPointDidReponsdPlaySoundWithBinaryKey(uint8_t key, uint8_t source,
                                                             VLDisplayAsker asker) override;
    void displayControlPointDidRespondNotificationDisplay(uint8_t flags,
                                                          VLDisplayAsker asker) override;

    // --- Serial transport (ANT bridge) ---
    bool enableAntSerialConnection() override { return serialLink_.enableAntSerialConnection(); }
    bool disableAntSerialConnection() override { return serialLink_.disableAntSerialConnection(); }
    bool isTransportConnected() const override { return serialLink_.isTransportConnected(); }
    bool resetAntSerialConnection() override { return serialLink_.resetAntSerialConnection(); }
    bool requestBridgeVersion() override { return serialLink_.requestBridgeVersion(); }
    void transportConnected() override { serialLink_.transportConnected(); }
    void transportDisconnected(bool interrupted) override {
        serialLink_.transportDisconnected(interrupted);
    }
    bool transmitSerialPacket(const std::vector<uint8_t>& packet) override {
        return serialLink_.transmitSerialPacket(packet);
    }
    bool isTransportAvailible() const override { return serialLink_.controlPoint() != nullptr; }
    std::shared_ptr<VLSerialTransferDelegate> serialDelegate() const override {
        return serialLink_.serialDelegate();
    }
    void setSerialDelegate(std::shared_ptr<VLSerialTransferDelegate> delegate) override {
        serialLink_.setSerialDelegate(std::move(delegate));
    }
    bool isAntResetPending() const { return serialLink_.isAntResetPending(); }

    // --- Accessors ---
    // The firmware service that carries the connection control point (the device links it).
    std::shared_ptr<VLBTLEFirmwareUpdateService> firmwareUpdateService() const;
    void setFirmwareUpdateService(std::shared_ptr<VLBTLEFirmwareUpdateService> service);
    std::shared_ptr<VLDisplayFirmwareLink> firmwareLink() const;
    void setFirmwareLink(std::shared_ptr<VLDisplayFirmwareLink> link);
    std::shared_ptr<VLDisplayControlPointCh> displayControlPointCh() const;
    std::shared_ptr<VLBTLEDataTransferCh> dataTransferCh() const;
    std::shared_ptr<VLVorlaSerialTransferControlPointCh> serialTransferCh() const {
        return serialLink_.controlPoint();
    }
    std::shared_ptr<VLVorlaEnvironmentalCh> vorlaEnvironmentalCh() const;
    bool deviceConfigReady() const { return deviceConfigReady_; }
    bool connectionConfirmed() const { return connectionConfirmed_; }
    int64_t binaryVersion() const { return binaryVersion_; }
    uint8_t pendingPageBinaryKey() const { return pendingPageBinaryKey_; }
    std::optional<std::vector<uint8_t>> configurationCachedBinaryData() const;
    double standardPressure() const { return standardPressure_; }
    std::optional<bool> notificationDisplayEnabled() const;

  private:
    // Tells the application's delegate `call` when the application asked the request answered.
    void tellAsker(VLDisplayAsker asker,
                   const std::function<void(VLDisplayConnectionDelegate&)>& call) const;
    // When the newest element packet still awaiting its answer was sent; none when none awaits.
    std::optional<platform::MonoTime> newestElementPacketSent();
    using ElementItem = std::shared_ptr<VLDisplayUpdateItem>;
    using PageItem = std::shared_ptr<VLDisplayUpdatePageItem>;
    // clearPendingElementUpdateQueue in two steps: the queue emptied (under a lock the caller
    // may hold), then the batches of its changes told that these never reach the display.
    std::vector<ElementItem> takePendingElementUpdateQueue();
    void changesDiscarded(const std::vector<ElementItem>& discarded);
    // Closes the open batch (batchMutex_ held): its changes, to be queued once the lock is let go.
    std::vector<ElementItem> closeOpenBatchLocked();
    enum class LivePacket { Element, Page };
    // Texts of elements and global strings (the object kept, so that its address names no
    // other one), with the text each holds.
    using ShownTexts = std::map<std::shared_ptr<const void>, std::string>;
    static ShownTexts textsOf(const VLDisplayConfiguration& configuration);
    // Whether each element of a configuration is left out, and where it is, by element.
    using ShownLayout = std::map<std::shared_ptr<const void>, std::pair<bool, VLDisplayRect>>;
    static ShownLayout layoutOf(const VLDisplayConfiguration& configuration);
    // A state a change asked for: the text of a string element or global string (`object`),
    // or whether an element is left out, or its place.
    struct AskedState {
        std::shared_ptr<const void> object;
        int32_t property = 0;
        std::string text;
        bool hidden = false;
        VLDisplayRect frame{};
    };
    // Whether an image of these texts and this layout shows every state asked.
    static bool imageShows(const std::vector<AskedState>& asked, const ShownTexts& texts,
                           const ShownLayout& layout);
    // Whether the display is known to show `text` in the element (or global string).
    bool displayShowsText(const std::shared_ptr<const void>& object, const std::string& text) const;
    // The display took the texts of a live packet sent after upload `screen`.
    void displayTookTexts(const ShownTexts& texts, uint64_t screen);
    // What the display shows is not known from here on (an upload begins, the link went).
    void forgetShownTexts();

    // The configuration the application's changes are for: the newest it loaded. One waiting
    // to go up (loaded while the link was down or an upload ran) takes them itself and carries
    // them in its image (live NO); the running one sends them live. While that one's upload
    // may still fail, the screen the display ran before would go back up in its place: the
    // fallback takes each change too, and carries it in its image should it go back up.
    struct ChangeTarget {
        std::shared_ptr<VLDisplayConfiguration> configuration;
        bool live = false;
        std::shared_ptr<VLDisplayConfiguration> fallback;
    };
    // Under configurationLock_.
    ChangeTarget changeTargetLocked() const;
    // The image version the next upload takes: the highest the display supports.
    int64_t uploadBinaryVersion() const;

    void start();
    std::weak_ptr<VLBTLEDisplayGLANXService> weakSelf();
    void reportLoadingFailure(VLError error);
    // Takes the ended upload's outcome in the service's hands: whether the application is to
    // hear of its end. Called by the upload's end, under the upload lock.
    bool takeUploadOutcome();
    // The application hears that the configuration was not loaded.
    void refuseConfiguration(const VLError& refusal);
    // Uploads the configuration, or keeps it until the display is confirmed or the running
    // upload has been cancelled. `told`: the application hears of the upload (start, progress
    // and outcome); NO for putting the running screen back up. `waitedAlready`: it is the
    // service's own copy that waited to go up (pendingConfiguration).
    void uploadOrDefer(std::shared_ptr<VLDisplayConfiguration> configuration, bool told = true,
                       bool waitedAlready = false);
    // An upload ended without success while the link stays up; the display may hold anything
    // but the screen that went up. A screen the application loaded (told) is followed by the
    // screen the display ran before (or by none, clearing it), unheard by the application, so
    // that the display is ready again and values for that screen go out. When that one fails
    // as well the display is left without a screen of ours until the next load or link, and
    // changes are refused meanwhile.
    void uploadEndedWithoutSuccess(bool told);
    // A page the application asked for will not be shown: it hears so as the display would
    // answer a page it does not have.
    void tellPageNotShown(const std::string& key);
    // The display is gone: a configuration the application loaded while the link was down is
    // refused, as it will never go up.
    void refuseWaitingLoad();
    // Under configurationLock_: items of the page queue for pages other than the
    // configuration's (of a screen that did not go up) can never be sent.
    void dropPageItemsNotOf(const std::shared_ptr<VLDisplayConfiguration>& configuration);
    // Under configurationLock_: the page to show again after the running configuration went up
    // anew (255 none).
    uint8_t pageToRestoreLocked() const;
    // Whether the configuration is the one the display runs (the service's own copy).
    bool isRunningConfiguration(const std::shared_ptr<VLDisplayConfiguration>& c) const;
    // Under configurationLock_: whether the configuration is one the application loaded
    // (neither the running one going back up nor an empty one).
    bool isApplicationsLoadLocked(const std::shared_ptr<VLDisplayConfiguration>& c) const;
    // Puts `next` in the place of the configuration waiting to go up: an application's load
    // waiting there is answered as replaced.
    void replacePendingConfiguration(std::shared_ptr<VLDisplayConfiguration> next);
    // What waits in pendingConfiguration for a configuration to load later.
    std::shared_ptr<VLDisplayConfiguration> pendingCopyOf(
        const std::shared_ptr<VLDisplayConfiguration>& configuration) const;
    // Logs an error when the display's RAM or flash estimate for the configuration overflows.
    void logMemoryOverflow(VLDisplayConfiguration& configuration);
    // Whether the item's element or global string is one of the screen's.
    static bool isOfScreen(const VLDisplayUpdateItem& item, const VLDisplayConfiguration& screen);
    // Under configurationLock_: the same change for the screen's elements (or global string)
    // of the item's key, in the same batch.
    std::vector<ElementItem> counterpartsOn(const VLDisplayUpdateItem& item,
                                            const VLDisplayConfiguration& screen) const;
    // Under configurationLock_: the screen goes back up in place of one that did not; the
    // changes queued or batched for that one and waited for by a batch follow as the same
    // changes of the screen's elements, or fail their batch where it has none.
    void carryChangesOverTo(const std::shared_ptr<VLDisplayConfiguration>& screen);
    void queueUpdateElement(const std::shared_ptr<VLDisplayElement>& element, int32_t property);
    void queueUpdateGlobalString(const std::shared_ptr<VLDisplayGlobalString>& string,
                                 int32_t property);
    void queueBatchOrNow(const ElementItem& item);
    void queueElementUpdates(const std::vector<ElementItem>& items);
    void queueUpdatePage(const std::shared_ptr<VLDisplayPage>& page);
    void queuePageUpdates(const std::vector<PageItem>& items);
    void sendPendingElementsWithConditionBlock(const std::function<bool(const ElementItem&)>& c);
    void sendPendingPagesWithConditionBlock();
    void dropGlobalStringItems();
    // `batches`: the batches whose changes the packet carries (one entry per change).
    void sendElementUpdates(const std::vector<std::vector<uint8_t>>& records, uint8_t page,
                            const std::vector<std::string>& batches, ShownTexts texts,
                            std::vector<std::pair<std::string, AskedState>> asks);
    void sendPageUpdates(const std::vector<std::vector<uint8_t>>& records);
    void pendingElementCountTimeout();
    void pendingPageCountTimeout();
    // Drops the packets of a kind whose slots were freed without their answers: the batches
    // they carried were not delivered. Not under datesMutex_.
    void forgetLivePackets(LivePacket kind);
    // Drops the element packets on their way when the link goes or an upload begins: the
    // display never answers them, and the screen that goes up next carries their changes, so
    // the batches they carried wait for it (delivered once it is up, unless another screen was
    // loaded since).
    void livePacketsGoWithTheScreen();
    // A change of the batch goes out in a packet: the batch waits for the packet's answer too.
    void batchChangeInPacket(const std::string& batch);
    // The packet carrying changes of these batches ended: answered by the display (`taken`), or
    // refused, unanswered or lost with its link.
    void packetOfBatchesEnded(const std::vector<std::string>& batches, bool taken);
    // The batch has waited too long for the display to take its changes: not delivered.
    void batchWaitedTooLong(const std::string& batch);
    // `sent` NO: the item was dropped unsent, and its batch reports a failure.
    void removeUpdateItemFromQueue(const ElementItem& item, bool sent);
    void failBatch(const std::string& batch);
    void removePageUpdateItemFromQueue(const PageItem& item);
    void checkUpdateCompletionBlocksForBatchUUID(const std::optional<std::string>& batch);
    // A change of the open batch went into a screen loaded but not up yet (not live).
    // `asked`: what it asked of that screen's objects; the batch is delivered only if the
    // image that goes up shows it (a later change may replace it before).
    void batchChangeWaitsForScreen(const std::vector<AskedState>& asked);
    // A change of the open batch went only into `running`, the screen the display runs while
    // another waits to go up: the display shows it only if `running` goes back up (the other
    // failed).
    // `asked`: what the change asked of the running screen's objects; the batch is delivered
    // only if the image that goes up shows it (a later change may replace it meanwhile).
    void batchChangeWaitsForRunningScreen(const std::shared_ptr<VLDisplayConfiguration>& running,
                                          const std::vector<AskedState>& asked);
    // Before an open batch changes a property of an element (or the text of a global string)
    // the first time, keeps what it was: a screen that goes up again while the batch is open
    // goes up without the batch's changes, which wait for its close.
    void keepPriorForOpenBatch(const std::shared_ptr<VLDisplayElement>& element,
                               const std::shared_ptr<VLDisplayGlobalString>& string,
                               int32_t property);
    // Whether the open batch has changed the item's property since the item was queued; if so,
    // `priorText` takes the text it replaced (of a text). The item then goes out as it was
    // asked: the batch's change waits for its close.
    bool changedByOpenBatch(const VLDisplayUpdateItem& item,
                            std::optional<std::string>* priorText) const;
    // Swaps each object the open batch changed with the state kept for it (batchMutex_ held).
    void swapOpenBatchPriors();
    // Under configurationLock_: runs `build` with the open batch's changes undone; they are
    // back once it returns.
    void withOpenBatchUndone(const std::function<void()>& build);
    // The same with batchMutex_ held.
    void withOpenBatchUndoneLocked(const std::function<void()>& build);
    // Under configurationLock_ and batchMutex_: a screen loaded while a batch was open goes up as `to`, its
    // image without the batch's changes. The batch's changes of `from` (the screen as it
    // waited) become the same changes of `to`, kept as the batch's own: they go out at its close.
    void openBatchFollowsScreenLocked(const VLDisplayConfiguration& from,
                                      const std::shared_ptr<VLDisplayConfiguration>& to);
    // Under configurationLock_: the image of `to`, built from `from` (the screen loaded as it
    // waited, whose objects the closed batches waiting for it changed, holding `fromTexts` and
    // `fromLayout` then), is on its way. Each such batch is held to that image's objects from
    // here on: a state a later change replaced before is not in the image, and one it shows
    // is held as the image carries it.
    void screenBatchesFollowImage(const VLDisplayConfiguration& from, const ShownTexts& fromTexts,
                                  const ShownLayout& fromLayout, const VLDisplayConfiguration& to);
    // The batches waiting for their screen hear now: delivered when the screen that went up is
    // the one they changed and shows what they asked, not delivered when it was replaced or
    // never went up.
    void screenWentUp();
    // `runningScreenToo` NO: the batches waiting for the running screen to go back up keep
    // waiting (it still may).
    void screenBatchesNotDelivered(bool runningScreenToo = true);
    // Those whose screen has not gone up in time hear that their changes were not delivered.
    void screenBatchesWaitedTooLong();
    void playTimexTones(const std::vector<VLDisplayTone>& tones);
    // A screen went up: a display that tells its page only when asked is asked, so that the
    // live values of the page it shows go out.
    void askForThePageUnlessReported();
    // After `wait`: asks for the page, and checks again later, unless the display has told it
    // since `reports` was counted, or another screen or link came since `screen`.
    void checkThePageReported(uint64_t reports, uint64_t screen, platform::Duration wait);
    bool isPeripheralConnected() const;
    // Under uploadMutex_: whether an upload may start now.
    bool isTransferFree(const VLBTLEDataTransferCh& transfer) const;
    // Holds uploadMutex_; the outermost hold, as it ends, tells the application what it queued.
    class UploadHold {
      public:
        explicit UploadHold(VLBTLEDisplayGLANXService& service);
        ~UploadHold();
        UploadHold(const UploadHold&) = delete;
        UploadHold& operator=(const UploadHold&) = delete;

      private:
        VLBTLEDisplayGLANXService& service_;
    };
    // Calls the application's delegate (as it is now) with `call`, after whatever it is still
    // to hear: at once unless this thread holds uploadMutex_ or another thread is telling.
    void tellApplication(std::function<void(VLDisplayConnectionDelegate&)> call);

    mutable std::mutex objectsMutex_;  // the characteristic objects and the firmware link
    std::shared_ptr<VLDisplayControlPointCh> displayControlPointCh_;
    std::shared_ptr<VLBTLEDataTransferCh> dataTransferCh_;
    std::shared_ptr<VLVorlaEnvironmentalCh> vorlaEnvironmentalCh_;
    std::shared_ptr<VLDisplayFirmwareLink> firmwareLink_;
    VLSerialTransferLink serialLink_{false};

    // Live updates. The counts and dates belong to their dispatch queues.
    mutable std::mutex elementQueueMutex_;
    std::vector<ElementItem> pendingElementUpdateQueue_;
    mutable std::mutex pageQueueMutex_;
    std::vector<PageItem> pageUpdatePendingQueue_;
    mutable std::mutex batchMutex_;
    std::optional<std::vector<ElementItem>> batchUpdates_;
    bool forcedUpdates_ = false;
    // A change of the open batch was dropped: it can never reach the display (batchMutex_).
    bool openBatchLostAChange_ = false;
    // What the open batch's changes replaced, each property once (batchMutex_).
    struct PriorState {
        std::shared_ptr<VLDisplayElement> element;
        std::shared_ptr<VLDisplayGlobalString> string;
        int32_t property = 0;
        std::optional<std::string> text;
        bool hidden = false;
        VLDisplayRect frame{};
    };
    std::vector<PriorState> openBatchPriors_;
    std::mutex completionMutex_;
    std::map<std::string, VLDisplayBatchCompletion> updateCompletionBlocks_;
    std::set<std::string> failedBatches_;  // batches with a change that cannot be delivered
    // Packets written with batches' changes whose answers are still to come, by batch.
    std::map<std::string, int> batchPacketsInFlight_;
    // Batches a packet of which went with its link or an upload, by the load whose screen going
    // up carries the packet's changes, with what their changes in those packets asked: delivered
    // only if that screen's image shows it (a later change may have replaced it meanwhile).
    struct ScreenAwaited {
        uint64_t load = 0;
        std::vector<AskedState> asked;
    };
    std::map<std::string, ScreenAwaited> batchesAwaitingScreen_;
    // The application's loads so far: a batch whose changes went into a screen not up yet knows
    // it by its load.
    std::atomic<uint64_t> screenLoads_{0};
    std::optional<uint64_t> openBatchScreenLoad_;  // batchMutex_
    // What the open batch's changes asked of that screen's objects (batchMutex_).
    std::vector<AskedState> openBatchScreenAsks_;
    // The running screen a change of the open batch went into alone (batchMutex_).
    std::shared_ptr<VLDisplayConfiguration> openBatchRunningScreen_;
    // What the open batch's changes asked of that screen's objects (batchMutex_).
    std::vector<AskedState> openBatchRunningAsks_;
    // Batches with changes queued and a change only the running screen holds: delivered only
    // if that screen is the one that goes up next (completionMutex_).
    struct RunningScreenAsk {
        std::shared_ptr<VLDisplayConfiguration> running;
        std::vector<AskedState> asked;
    };
    std::map<std::string, RunningScreenAsk> batchesOfRunningScreen_;
    struct ScreenBatch {
        uint64_t load = 0;
        platform::MonoTime closedAt{};
        VLDisplayBatchCompletion completion;
        // Set: the batch's changes went into this running screen, not into the load's screen:
        // delivered only if this screen is the one that goes up.
        std::shared_ptr<VLDisplayConfiguration> running;
        // ... and only if its image shows what the batch asked of it (of the load's screen as
        // well, once its image was built).
        std::vector<AskedState> asked;
        // A later change replaced what the batch asked before its screen's image was built.
        bool replaced = false;
    };
    std::vector<ScreenBatch> screenBatches_;  // closed, waiting for their screen; completionMutex_
    std::atomic<int64_t> sentUpdatePacketCount_{0};
    std::optional<platform::MonoTime> timeoutDate_;
    std::atomic<int64_t> pageUpdateSentCount_{0};
    std::optional<platform::MonoTime> pageUpdateTimeoutDate_;
    mutable std::mutex datesMutex_;
    // Live packets written with response whose answers are still to come (an element packet
    // with the batches of its changes), each known by the number of its write. A packet given
    // up (timed out, gone with its link or an upload) leaves; an answer that comes for it later
    // finds none of its number and is not taken for another packet's.
    struct LiveWrite {
        LivePacket kind;
        uint64_t write = 0;  // its write's number on the data transfer characteristic
        std::vector<std::string> batches;
        ShownTexts texts;     // the texts the packet carries
        // What each batch's change in the packet asked (texts, hiding, places), by batch.
        std::vector<std::pair<std::string, AskedState>> asks;
        uint64_t screen = 0;  // the upload it followed (screenUploads_)
        uint64_t load = 0;    // the application's load its changes were made in (screenLoads_)
        platform::MonoTime sentAt{};
    };
    std::mutex livePacketsMutex_;
    std::deque<LiveWrite> livePacketsAwaitingAnswer_;
    std::shared_ptr<platform::DispatchQueue> elementUpdateQueue_;
    std::shared_ptr<platform::DispatchQueue> pageUpdateQueue_;
    std::shared_ptr<platform::Timer> sendElementUpdatesWatchdogTimer_;
    std::shared_ptr<platform::Timer> pageUpdatesWatchdogTimer_;

    // Upload state.
    std::atomic<uint8_t> pendingPageBinaryKey_{255};
    // The page the application asked to show while the display was not running the screen it
    // asked it of (an upload on its way, the link down): shown by its key on the screen that
    // goes up. configurationLock_.
    // Each ask of that page made before it and not shown yet is owed its own answer: their
    // time-outs, oldest first.
    struct PageRequest {
        std::string key;
        uint8_t timeout = 0;
        std::vector<uint8_t> earlier;
    };
    std::optional<PageRequest> pageAskedDuringUpload_;
    // tellPageNotShown, once for each ask the request stands for.
    void tellPageNotShown(const PageRequest& request);
    std::optional<std::vector<uint8_t>> configurationCachedBinaryData_;  // configurationLock_
    // The configuration whose image the display last took (none: it was cleared, or never
    // took one); what goes back up when another upload fails. configurationLock_.
    std::shared_ptr<VLDisplayConfiguration> shownConfiguration_;
    // The display holds no screen of ours and none goes up while this link lasts.
    // configurationLock_.
    bool screenLost_ = false;
    // Whether the application hears of the upload on its way (NO while the running screen goes
    // back up). A new upload starts only once the last one's outcome has been handed over.
    std::atomic<bool> uploadTold_{true};
    // Whether the transfer is free and what becomes of it (an upload started, a cancel asked, a
    // screen left waiting) is decided and done in one hold of this lock, and an upload's
    // outcome is taken in one: of two screens loaded from two threads one starts and the other
    // waits for it, and a screen left waiting for an upload's end is found by that end. The
    // application is not called while it is held: what it is to be told is queued in the hold
    // and told once the outermost hold ends (UploadHold).
    std::recursive_mutex uploadMutex_;
    int uploadHolds_ = 0;                             // uploadMutex_
    std::atomic<std::thread::id> uploadHolder_{};     // the thread in uploadMutex_, if any
    // What the application is to hear of its loads, in the order the service came to it. One
    // thread at a time tells it, with no lock of the service held: an application may wait in
    // its answer for another thread that loads a screen.
    VLInOrderTeller toTell_{"the display connection's delegate"};
    // An upload was started and its outcome has not been taken yet (uploadMutex_ to set it and
    // take the outcome; a link's end clears it, as the channel then tells no outcome). The
    // channel is free again a little before its outcome is taken: until then the next upload
    // waits.
    std::atomic<bool> uploadOutcomeOwed_{false};
    // The configuration of the upload the application heard start and that has yet to tell it
    // how it ended; none when no outcome is owed. configurationLock_.
    std::shared_ptr<VLDisplayConfiguration> owedUpload_;
    std::atomic<int64_t> binaryVersion_{0};
    // The texts of the image on its way, as it carries them (configurationLock_).
    ShownTexts uploadTexts_;
    ShownLayout uploadLayout_;  // the same for the place and hiding of its elements
    // The texts the display is known to show: those of the image it took last, then of each
    // live packet it took since. None while an upload runs or the link is down: a text set
    // then goes out (again) rather than being taken as shown. shownTextsMutex_.
    mutable std::mutex shownTextsMutex_;
    ShownTexts shownTexts_;
    uint64_t screenUploads_ = 0;  // uploads begun; a packet sent before the last one is old
    std::atomic<bool> deviceConfigReady_{false};
    std::atomic<bool> connectionConfirmed_{false};
    // Reports of the page shown (state notifications, answers to page requests) so far.
    std::atomic<uint64_t> pageReports_{0};

    // Settings.
    std::atomic<double> standardPressure_;
    // The sleep flag as it was before the sleep requests now awaiting their answer were asked:
    // the setting again should they all be refused before the display took any on this link.
    std::mutex sleepMutex_;
    std::optional<bool> sleepBeforeAsks_;  // sleepMutex_
    mutable std::mutex notificationMutex_;
    std::optional<bool> notificationDisplayEnabled_;
    // The setting before the application's notification requests not yet answered: the
    // setting again should the display refuse them before it told its flags on the link.
    bool notificationAsked_ = false;                     // notificationMutex_
    std::optional<bool> notificationBeforeAsks_;         // notificationMutex_
};
