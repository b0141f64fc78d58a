#pragma once
// A handlebar display as a simulated peripheral: its firmware service confirms the application
// (or turns it away) on the connection control point; its display service takes an image over
// the data transfer characteristic, decodes its pages and elements, applies live element and
// page packets, and answers its control point (shown page, backlight, clock, formats...).
//
// What it holds can be read back, so that a test sees what the display really shows, not what
// the application was told. It can be made to answer late, never (it still carries commands
// out, it only stays silent) or to refuse, to answer twice, to turn the application away (or be
// held by another application), to report its page only when asked, to take other image versions,
// to have room for images up to a size only, and to end uploads without taking them.
//
// It carries an ANT bridge too: its serial transfer control point turns the ANT serial
// connection on and off, tells the bridge's version, and takes serial packets (ANT messages
// without sync byte and checksum), which go to the ANT radio inside when one is fitted; what
// the radio answers at once goes back as serial packets.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/ble/World.h"

namespace sim::ble {

class SimDisplay : public std::enable_shared_from_this<SimDisplay> {
  public:
    struct Element {
        uint8_t type = 0;  // record type: 3 rectangle, 4 string, 6 bitmap, 255 other
        uint8_t key = 255;
        bool hidden = false;
        uint8_t frame[4] = {0, 0, 0, 0};
        std::string text;  // a string element's text as shown
    };
    struct Page {
        uint8_t key = 255;
        bool hidden = false;
        std::vector<Element> elements;
    };
    struct Image {
        uint8_t version = 0;
        std::string id;  // the configuration's identifier
        std::vector<Page> pages;
        const Page* page(uint8_t key) const;
        Page* page(uint8_t key);
    };
    enum class Answering { Normally, Late, Never, Refusing };
    // Where an upload the display does not take ends: its start or its end refused, or no
    // answer to its digest check, its start, a data packet or its end.
    enum class UploadEnd {
        StartRefused,
        EndRefused,
        DigestUnanswered,
        StartUnanswered,
        DataUnanswered,
        EndUnanswered
    };
    // Why a command was not carried out.
    enum class Refusal { None, Refusing, Busy, NoSuchPage, NoImage };
    struct PageShown {
        std::string imageId;
        uint8_t page = 255;
        platform::MonoTime at{};
    };

    static std::shared_ptr<SimDisplay> create(std::string identifier, std::string name = "GLANX");
    // The characteristic that carries the connection's handshake and goodbye.
    static Uuid connectionControlPoint();

    // The peripheral to add to a world (its answers call this display).
    PeripheralSpec spec();
    const std::string& identifier() const { return identifier_; }

    void setAnswering(Answering answering, platform::Duration lateBy = std::chrono::seconds(2));
    Answering answering() const;
    // Turns the application away on its next confirmation (result 2), or takes it again.
    void setTurnsApplicationAway(bool away);
    // Another application holds the display: the next confirmation is answered with result 3
    // and that application's name. None: no other application holds it.
    void setHeldByAnotherApplication(std::optional<std::string> name);
    // Whether the display reports the page it shows on its own, once it took an image or showed
    // a page as asked (it does unless told otherwise); when not, it tells its page only when
    // asked for it.
    void setReportsShownPage(bool reports);
    // Whether it answers each control point request twice (its answer notified again a moment
    // later), as some firmware does.
    void setAnswersTwice(bool twice);
    // How long the display takes to handle each live packet (element or page changes) once it
    // arrives: it takes the packet and answers its write only then, and the data transfer
    // writes after it wait their turn (it handles them in order). Zero: at once.
    void setHandlesLivePacketsAfter(platform::Duration after);
    // Until when the writes it received keep it busy (the last one handled then).
    platform::MonoTime busyUntil() const;
    // The image versions the display reports (1 to 3 unless set).
    void setImageVersions(Bytes versions);
    // Room for images of up to `bytes`: the upload of a larger one ends as `how` says (a
    // display's memory check refuses its start). None: room for any image.
    void setRoomForImages(std::optional<size_t> bytes, UploadEnd how = UploadEnd::StartRefused);
    // The next upload ends as `how` says instead of being taken (the one after is taken
    // again); with `everyUpload`, every upload does until failUploads(std::nullopt).
    void failUploads(std::optional<UploadEnd> how, bool everyUpload = false);
    // Whether an upload failure set with failUploads is still to come.
    bool failsUploads() const;
    // The link ended: an upload under way is dropped.
    void linkLost();

    std::optional<Image> image() const;
    // What the display showed from `since` on: the image it held then, and each one it held
    // after (none: it held no image), with the time it began to show it. It keeps the last
    // few hundred.
    std::vector<std::pair<platform::MonoTime, std::optional<Image>>> imagesSince(
        platform::MonoTime since) const;
    // The page shown (of the image held), none before one was shown.
    std::optional<uint8_t> shownPage() const;
    std::vector<PageShown> pagesShown() const;
    bool uploading() const;
    // Uploads the display took whole, the image it took last as it went up, and the last time
    // an upload ended (either way).
    int imagesTaken() const;
    std::optional<Bytes> lastImageTaken() const;
    std::optional<platform::MonoTime> lastUploadEnd() const;
    // Commands refused since the display was made, by why.
    int refusals(Refusal why) const;
    // Control point requests received since the display was made, of an opcode.
    int requestsReceived(uint8_t opcode) const;
    // Whether it sleeps when its link drops, as it was last told (NO until told).
    bool sleepsOnDisconnect() const;
    // A clock setting the display took: its whole seconds (low 32 bits) and zone offset.
    struct ClockSetting {
        uint32_t seconds = 0;
        int32_t zone = 0;
        bool operator==(const ClockSetting&) const = default;
    };
    // Every clock setting it took, in order (none until told).
    std::vector<ClockSetting> clockSettingsTaken() const;

    // The ANT radio inside: takes one ANT message (sync byte to checksum) and gives back the
    // frames it answers with at once.
    using AntRadio = std::function<std::vector<Bytes>(const Bytes& frame)>;
    void fitAntRadio(AntRadio radio);
    // Whether its ANT serial connection is on (as the display last carried out), and the serial
    // packets it took.
    bool antSerialOn() const;
    int serialPacketsTaken() const;
    static constexpr uint8_t kBridgeVersion = 2;

  private:
    SimDisplay(std::string identifier, std::string name);
    std::vector<Reply> onConnectionControlPoint(const Bytes& w);
    std::vector<Reply> onControlPoint(const Bytes& w);
    std::vector<Reply> onDataTransfer(const Bytes& w);
    // Whether the write of a live packet is refused (while the display refuses what it is asked).
    bool refusesLivePacket(const Bytes& w);
    std::vector<Reply> onSerialTransfer(const Bytes& w);
    // Under mutex_.
    std::vector<Reply> answered(std::vector<Reply> replies) const;
    void expireUploadLocked(platform::MonoTime now);
    void showLocked(uint8_t page, platform::MonoTime now);
    Bytes stateReportLocked() const;
    void applyElementPacketLocked(const Bytes& w);
    void applyPagePacketLocked(const Bytes& w);
    // The image held changed.
    void noteImageLocked(platform::MonoTime now);
    // Whether the upload under way ends here without the image taken.
    bool uploadFailsAtLocked(UploadEnd here, size_t announced);

    std::string identifier_;
    std::string name_;
    mutable std::mutex mutex_;
    Answering answering_ = Answering::Normally;
    platform::Duration lateBy_ = std::chrono::seconds(2);
    bool turnsAway_ = false;
    std::optional<std::string> heldBy_;
    bool reportsShownPage_ = true;
    bool answersTwice_ = false;
    platform::Duration livePacketHandling_{};
    platform::MonoTime busyUntil_{};
    Bytes imageVersions_{0x01, 0x02, 0x03};
    struct Room {
        size_t bytes;
        UploadEnd how;
    };
    std::optional<Room> room_;
    struct UploadFailure {
        UploadEnd how;
        bool everyUpload;
    };
    std::optional<UploadFailure> uploadFailure_;
    std::optional<Image> image_;
    std::optional<uint8_t> shown_;
    std::vector<PageShown> shownLog_;
    std::vector<std::pair<platform::MonoTime, std::optional<Image>>> imageLog_;
    bool uploading_ = false;
    platform::MonoTime lastUploadPacket_{};
    size_t announced_ = 0;
    Bytes received_;
    int imagesTaken_ = 0;
    std::optional<Bytes> lastImageTaken_;
    std::optional<platform::MonoTime> lastUploadEnd_;
    int refusals_[5] = {0, 0, 0, 0, 0};
    int requestsReceived_[256] = {};
    uint8_t backlight_ = 0;
    uint8_t inverted_ = 0;
    uint8_t sleep_ = 0;
    std::vector<ClockSetting> clockSettings_;
    uint8_t notificationFlags_ = 0;
    uint8_t formats_[4] = {0, 0, 0, 0};
    bool antSerialOn_ = false;
    int serialPackets_ = 0;
    AntRadio antRadio_;
};

// The name of an upload's end, for traces and test names.
const char* nameOf(SimDisplay::UploadEnd end);

// Decodes an image (versions 1 to 3) as a display reads it; none when it is not well formed.
std::optional<SimDisplay::Image> decodeDisplayImage(const Bytes& image);

}  // namespace sim::ble
