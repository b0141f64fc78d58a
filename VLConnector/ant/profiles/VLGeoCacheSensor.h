#pragma once
// ANT+ geocache: reads a cache page by page (identifier, PIN, data pages, authentication,
// common pages, visit log) and programs a complete 32-page image.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "VLConnector/ant/profiles/VLAntDevice.h"
#include "VLConnector/sensordata/VLGeoCacheData.h"
#include "VLConnector/sensors/fitness/VLAntSensorLinks.h"

class VLGeoCacheSensor : public VLAntDevice, public VLGeoCacheSensorLink {
  public:
    using Page = std::array<uint8_t, 8>;
    static constexpr int kSlots = 32;
    static constexpr double kAckTimeout = 0.5;

    enum ProgramResult : int {
        VLGeoCacheProgramStarted = 0,
        VLGeoCacheProgramNeedsPIN = 1,
        VLGeoCacheProgramWrongPIN = 2,
        VLGeoCacheProgramSendFailed = 3,
        VLGeoCacheProgramNoData = 4,
    };

    VLGeoCacheSensor();
    bool processMessage(const VLAntMessageBuffer* buffer) override;
    void reset() override;
    std::shared_ptr<VLSensorData> getData() override;
    std::shared_ptr<VLSensorData> getRawData() override { return getData(); }

    // VLGeoCacheSensorLink. A programming whose page cannot be sent ends there (code 3 for
    // the first page): the cache is read again, and the progress is none. The channel sends one
    // acknowledged message at a time, so a slot goes out once what was sent before it ended, and
    // moves the programming on only at its own acknowledgement; while a programming is under way
    // nothing else is sent to the cache (a page, the authentication and the visit log are
    // refused, NO). What the cache confirmed of the image (its identifier, its PIN) is from then
    // on what it holds. A slot the radio gives up after its failures ends the programming as one
    // not sent does.
    int32_t programDevice(const std::shared_ptr<VLGeoCacheProgramData>& data) override;
    bool requestPIN() override;
    float transferPercent() const override;

    bool requestPage(uint8_t page);
    bool sendAuthenticationRequest();
    bool updateLoggedVisits();
    // Sends the current slot of the programming under way (YES too while it is on its way,
    // awaiting its acknowledgement); NO when none is.
    bool programNextPage();

    bool isProgramming() const;
    bool isDeviceProgrammed() const;
    Page programSlot(int slot) const;

    // Nine characters, 6 bits each (code - 0x20), most significant bit first.
    static Page packIdentifier(uint8_t pageNumber, const std::string& id);
    static std::string unpackIdentifier(const uint8_t* bytes7);

  protected:
    // Hands one page to the radio as acknowledged data; false when the radio did not take it.
    // The channel's queue calls it, one page at a time, each after the one before it ended.
    virtual bool sendAcknowledged(const Page& page);

  private:
    // With the lock held: the page to send (and the state that goes with sending it).
    Page authenticationRequestLocked();
    std::optional<Page> loggedVisitsPageLocked();
    std::optional<Page> nextProgramPageLocked();
    // With the lock held: a program refused (its code), or prepared (VLGeoCacheProgramStarted).
    int prepareProgramLocked(const std::shared_ptr<VLGeoCacheProgramData>& data);
    // With the lock held: sent once the lock is let go.
    void requestPageLater(uint8_t page);
    void sendLater(const Page& page);
    // Sends a page of the programming under way; when it cannot be sent, the programming ends.
    bool sendProgramPage(const Page& page);
    // Slot `slot` of programming `programming` ended: acknowledged, it is what the cache holds
    // and the next slot goes; otherwise the programming is over.
    void slotEnded(uint64_t programming, int slot, bool acknowledged);
    // Sends a page that is not a programming's; NO while a programming is under way.
    bool sendOwnPage(const Page& page);
    // With the lock held: slot `slot` of the programming reached the cache; what it holds now.
    void takeConfirmedSlotLocked(int slot);
    // With the lock held: a data page (2 to 31) the cache holds, read or confirmed written.
    void takeDataPageLocked(const uint8_t* page);
    // With the lock held: nothing is known of the data pages (a programming rewrites them).
    void forgetDataPagesLocked();
    // With the lock held: what the cache's identifier page (0) and PIN page (1) say.
    void takeIdentifierPageLocked(const uint8_t* page);
    void takePinPageLocked(const uint8_t* page);

    uint8_t ucVisitPageNumber_ = 0;
    float fpTransferPercent_ = 0;
    bool bReceivedBeacon_ = false;
    bool bPinRead_ = false;  // the PIN page came (or a programming's was confirmed)
    bool bAuthRequestSent_ = false, bAuthReceived_ = false;
    bool bVisitsUpdated_ = false;
    bool bIsDeviceProgrammed_ = false;
    bool bIsProgramming_ = false;
    bool bResetDevice_ = false;
    std::array<Page, kSlots> aucProgramData_{};
    uint8_t ucProgramPage_ = 0;
    // The slot handed to the channel's queue whose end is awaited; -1 when none is.
    int awaitedSlot_ = -1;
    // Programmings started: a slot's end is heard only by its own programming.
    uint64_t programmings_ = 0;
    // For each page of the image, the programmings started when it was last asked: an answer
    // asked before the last programming is not taken.
    std::array<uint64_t, kSlots> askedIn_{};
    std::shared_ptr<VLGeoCacheProgramData> programData_;
    std::array<Page, kSlots> aucDataBuffer_{};
    std::array<char, 10> aucPage0Data_{};
    struct Page1 {
        uint8_t ucPinLSB = 0, ucPinByte1 = 0, ucPinByte2 = 0, ucPinMSB = 0, ucTotalPages = 0;
    } stPage1Data_;
    uint32_t ulLatitude_ = 0, ulLongitude_ = 0;
    uint32_t ulTimestamp_ = 0;
    uint16_t usNumberVisits_ = 0;
    std::array<uint8_t, 7> stPage32Data_{};
};
