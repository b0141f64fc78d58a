#include "sim/ble/SimDisplay.h"

#include <algorithm>
#include <cstdio>

#include "platform/ble/Types.h"

namespace sim::ble {

namespace {

using namespace std::chrono_literals;

// The display's own base UUID: C3B5xxxx-61F2-4D8E-A4C7-2E9B07D1F356.
Uuid displayUuid(uint16_t number) {
    char text[40];
    std::snprintf(text, sizeof text, "C3B5%04X-61F2-4D8E-A4C7-2E9B07D1F356", number);
    return *Uuid::fromString(text);
}

const Uuid kFirmwareService = displayUuid(0xEE01);
const Uuid kFirmwareControlPoint = displayUuid(0xE002);
const Uuid kConnectionControlPoint = displayUuid(0xE009);
const Uuid kDisplayService = displayUuid(0xEE02);
const Uuid kControlPoint = displayUuid(0xE006);
const Uuid kDataTransfer = displayUuid(0xE007);
const Uuid kSerialTransfer = displayUuid(0xE00A);

// An upload the display hears nothing of for this long is given up (shorter than the
// application's own wait for an answer, so that a display never stays busy with an upload the
// application has given up).
constexpr auto kUploadGiveUp = 4500ms;
constexpr size_t kDigestBytes = 32;

// Reads an image front to back; every read past the end marks it bad.
struct Reader {
    const Bytes& bytes;
    size_t at = 0;
    bool bad = false;
    uint8_t byte() {
        if (at >= bytes.size()) {
            bad = true;
            return 0;
        }
        return bytes[at++];
    }
    uint16_t u16() {
        uint16_t low = byte();
        return static_cast<uint16_t>(low | byte() << 8);
    }
    void skip(size_t n) {
        if (bytes.size() - at < n || at > bytes.size()) {
            bad = true;
            at = bytes.size();
            return;
        }
        at += n;
    }
    std::string shortText() {
        size_t n = byte();
        if (bad || bytes.size() - at < n) {
            bad = true;
            return {};
        }
        std::string text(bytes.begin() + static_cast<ptrdiff_t>(at),
                         bytes.begin() + static_cast<ptrdiff_t>(at + n));
        at += n;
        return text;
    }
};

}  // namespace

const SimDisplay::Page* SimDisplay::Image::page(uint8_t key) const {
    for (const auto& p : pages)
        if (p.key == key)
            return &p;
    return nullptr;
}

SimDisplay::Page* SimDisplay::Image::page(uint8_t key) {
    for (auto& p : pages)
        if (p.key == key)
            return &p;
    return nullptr;
}

const char* nameOf(SimDisplay::UploadEnd end) {
    switch (end) {
        case SimDisplay::UploadEnd::StartRefused:
            return "StartRefused";
        case SimDisplay::UploadEnd::EndRefused:
            return "EndRefused";
        case SimDisplay::UploadEnd::DigestUnanswered:
            return "DigestUnanswered";
        case SimDisplay::UploadEnd::StartUnanswered:
            return "StartUnanswered";
        case SimDisplay::UploadEnd::DataUnanswered:
            return "DataUnanswered";
        case SimDisplay::UploadEnd::EndUnanswered:
            return "EndUnanswered";
    }
    return "";
}

std::optional<SimDisplay::Image> decodeDisplayImage(const Bytes& bytes) {
    Reader in{bytes};
    SimDisplay::Image image;
    image.version = in.byte();
    if (image.version != 1 && image.version != 3)
        return std::nullopt;
    image.id = in.shortText();
    in.skip(in.byte());  // button functions
    size_t pages = in.byte();
    for (size_t p = 0; p < pages && !in.bad; ++p) {
        SimDisplay::Page page;
        if (in.byte() != 1)
            return std::nullopt;
        page.key = in.byte();
        page.hidden = in.byte() != 0;
        size_t elements = in.byte();
        if (image.version == 3)
            in.skip(2);  // sound source and key
        for (size_t e = 0; e < elements && !in.bad; ++e) {
            SimDisplay::Element element;
            element.type = in.byte();
            element.key = in.byte();
            element.hidden = in.byte() != 0;
            for (auto& f : element.frame)
                f = in.byte();
            switch (element.type) {
                case 4:
                    in.skip(3);  // alignment, font, colour
                    in.skip(2);  // length limit, key source
                    element.text = in.shortText();
                    break;
                case 3:
                    in.skip(2);  // colours
                    break;
                case 6:
                    in.skip(1);  // transparent colour
                    in.skip(in.u16());
                    break;
                case 255:
                    break;
                default:
                    return std::nullopt;
            }
            page.elements.push_back(std::move(element));
        }
        image.pages.push_back(std::move(page));
    }
    // Version 3 goes on with its global strings and sounds, which this display does not show.
    if (in.bad)
        return std::nullopt;
    return image;
}

Uuid SimDisplay::connectionControlPoint() {
    return kConnectionControlPoint;
}

std::shared_ptr<SimDisplay> SimDisplay::create(std::string identifier, std::string name) {
    return std::shared_ptr<SimDisplay>(new SimDisplay(std::move(identifier), std::move(name)));
}

SimDisplay::SimDisplay(std::string identifier, std::string name)
    : identifier_(std::move(identifier)), name_(std::move(name)) {}

PeripheralSpec SimDisplay::spec() {
    using namespace platform::ble;
    PeripheralSpec p;
    p.identifier = identifier_;
    p.name = name_;
    p.rssi = -48;
    p.advertisement.localName = name_;
    p.advertisement.serviceUuids = {kDisplayService};
    auto text = [](const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); };
    p.services = {
        {*Uuid::fromString("180A"),
         {{*Uuid::fromString("2A29"), kPropertyRead, text("Kestivo")},
          {*Uuid::fromString("2A26"), kPropertyRead, text("1.4.2")}}},
        {kFirmwareService,
         {{kFirmwareControlPoint, kPropertyWrite | kPropertyIndicate, {}},
          {kConnectionControlPoint, kPropertyWrite | kPropertyNotify, {}}}},
        {kDisplayService,
         {{kControlPoint, kPropertyWrite | kPropertyNotify, {}},
          {kDataTransfer, kPropertyWrite | kPropertyNotify, {}},
          {kSerialTransfer, kPropertyWrite | kPropertyIndicate, {}}}},
    };
    std::weak_ptr<SimDisplay> weak = weak_from_this();
    auto rule = [weak](const Uuid& written,
                       std::vector<Reply> (SimDisplay::*handler)(const Bytes&)) {
        AnswerRule r;
        r.written = written;
        r.respond = [weak, handler](const Bytes& w) -> std::vector<Reply> {
            auto self = weak.lock();
            if (!self || w.empty())
                return {};
            return ((*self).*handler)(w);
        };
        return r;
    };
    // Live packets carry no answer of their own: a display that refuses them says so in the
    // write's answer.
    AnswerRule data = rule(kDataTransfer, &SimDisplay::onDataTransfer);
    data.refuse = [weak](const Bytes& w) -> std::optional<platform::ble::Error> {
        auto self = weak.lock();
        if (!self || !self->refusesLivePacket(w))
            return std::nullopt;
        return platform::ble::Error{platform::ble::kErrorRequestNotSupported,
                                    "The request is not supported."};
    };
    // A busy display handles the writes of its data transfer in order, each live packet a while
    // after it arrived.
    data.handledAfter = [weak](const Bytes& w) -> platform::Duration {
        auto self = weak.lock();
        if (!self)
            return {};
        std::lock_guard<std::mutex> lock(self->mutex_);
        auto now = platform::Clock::now();
        bool live = !w.empty() && (w[0] == 0x0B || w[0] == 0x0D);
        auto handled = now + (live ? self->livePacketHandling_ : platform::Duration{});
        self->busyUntil_ = std::max(self->busyUntil_, handled);
        return self->busyUntil_ - now;
    };
    p.answers = {rule(kConnectionControlPoint, &SimDisplay::onConnectionControlPoint),
                 rule(kControlPoint, &SimDisplay::onControlPoint), std::move(data),
                 rule(kSerialTransfer, &SimDisplay::onSerialTransfer)};
    return p;
}

void SimDisplay::setAnswering(Answering answering, platform::Duration lateBy) {
    std::lock_guard<std::mutex> lock(mutex_);
    answering_ = answering;
    lateBy_ = lateBy;
}

SimDisplay::Answering SimDisplay::answering() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answering_;
}

void SimDisplay::setTurnsApplicationAway(bool away) {
    std::lock_guard<std::mutex> lock(mutex_);
    turnsAway_ = away;
}

void SimDisplay::setHeldByAnotherApplication(std::optional<std::string> name) {
    std::lock_guard<std::mutex> lock(mutex_);
    heldBy_ = std::move(name);
}

void SimDisplay::setReportsShownPage(bool reports) {
    std::lock_guard<std::mutex> lock(mutex_);
    reportsShownPage_ = reports;
}

int SimDisplay::requestsReceived(uint8_t opcode) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requestsReceived_[opcode];
}

std::vector<SimDisplay::ClockSetting> SimDisplay::clockSettingsTaken() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clockSettings_;
}

bool SimDisplay::sleepsOnDisconnect() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleep_ != 0;
}

void SimDisplay::setAnswersTwice(bool twice) {
    std::lock_guard<std::mutex> lock(mutex_);
    answersTwice_ = twice;
}

void SimDisplay::setHandlesLivePacketsAfter(platform::Duration after) {
    std::lock_guard<std::mutex> lock(mutex_);
    livePacketHandling_ = after;
}

platform::MonoTime SimDisplay::busyUntil() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return busyUntil_;
}

void SimDisplay::setImageVersions(Bytes versions) {
    std::lock_guard<std::mutex> lock(mutex_);
    imageVersions_ = std::move(versions);
}

void SimDisplay::setRoomForImages(std::optional<size_t> bytes, UploadEnd how) {
    std::lock_guard<std::mutex> lock(mutex_);
    room_.reset();
    if (bytes)
        room_ = Room{*bytes, how};
}

void SimDisplay::failUploads(std::optional<UploadEnd> how, bool everyUpload) {
    std::lock_guard<std::mutex> lock(mutex_);
    uploadFailure_.reset();
    if (how)
        uploadFailure_ = UploadFailure{*how, everyUpload};
}

bool SimDisplay::failsUploads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return uploadFailure_.has_value();
}

void SimDisplay::linkLost() {
    std::lock_guard<std::mutex> lock(mutex_);
    busyUntil_ = {};
    if (uploading_) {
        uploading_ = false;
        lastUploadEnd_ = platform::Clock::now();
    }
}

std::optional<SimDisplay::Image> SimDisplay::image() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return image_;
}

std::vector<std::pair<platform::MonoTime, std::optional<SimDisplay::Image>>>
SimDisplay::imagesSince(platform::MonoTime since) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto first =
        std::upper_bound(imageLog_.begin(), imageLog_.end(), since,
                         [](platform::MonoTime at, const auto& e) { return at < e.first; });
    if (first != imageLog_.begin())
        --first;
    return {first, imageLog_.end()};
}

void SimDisplay::noteImageLocked(platform::MonoTime now) {
    constexpr size_t kKept = 512;
    if (imageLog_.size() >= kKept)
        imageLog_.erase(imageLog_.begin(), imageLog_.begin() + kKept / 2);
    imageLog_.emplace_back(now, image_);
}

std::optional<uint8_t> SimDisplay::shownPage() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
}

std::vector<SimDisplay::PageShown> SimDisplay::pagesShown() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shownLog_;
}

bool SimDisplay::uploading() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const_cast<SimDisplay*>(this)->expireUploadLocked(platform::Clock::now());
    return uploading_;
}

int SimDisplay::imagesTaken() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return imagesTaken_;
}

std::optional<Bytes> SimDisplay::lastImageTaken() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastImageTaken_;
}

std::optional<platform::MonoTime> SimDisplay::lastUploadEnd() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastUploadEnd_;
}

int SimDisplay::refusals(Refusal why) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return refusals_[static_cast<int>(why)];
}

void SimDisplay::fitAntRadio(AntRadio radio) {
    std::lock_guard<std::mutex> lock(mutex_);
    antRadio_ = std::move(radio);
}

bool SimDisplay::antSerialOn() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return antSerialOn_;
}

int SimDisplay::serialPacketsTaken() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return serialPackets_;
}

std::vector<Reply> SimDisplay::onSerialTransfer(const Bytes& w) {
    AntRadio radio;
    Bytes frame;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint8_t op = w[0];
        if (op == 0x10 || op == 0x11 || op == 0x13) {
            if (answering_ == Answering::Refusing)
                return answered({{kSerialTransfer, {0x01, op, 0x02}}});
            if (op == 0x13)
                return answered({{kSerialTransfer, {0x01, op, 0x01, kBridgeVersion}}});
            antSerialOn_ = op == 0x10;
            return answered({{kSerialTransfer, {0x01, op, 0x01}}});
        }
        // A serial packet: [0x12, n, then an ANT message without sync byte and checksum
        // (length, id, data)], taken only whole and while the serial connection is on.
        if (op != 0x12 || w.size() < 4 || w.size() != size_t{w[1]} + 2u ||
            w[1] != size_t{w[2]} + 2u || !antSerialOn_)
            return {};
        ++serialPackets_;
        if (!antRadio_)
            return {};
        radio = antRadio_;
        frame.push_back(0xA4);
        frame.insert(frame.end(), w.begin() + 2, w.end());
        uint8_t sum = 0;
        for (uint8_t b : frame)
            sum ^= b;
        frame.push_back(sum);
    }
    // The radio runs outside the display's lock; its answers go back as serial packets
    // [0x02, n, length, message id, data...].
    std::vector<Reply> replies;
    for (const auto& answer : radio(frame)) {
        if (answer.size() < 4 || answer[0] != 0xA4 || answer.size() != size_t{answer[1]} + 4u)
            continue;
        Bytes packet{0x02, static_cast<uint8_t>(answer.size() - 2)};
        packet.insert(packet.end(), answer.begin() + 1, answer.end() - 1);
        replies.push_back({kSerialTransfer, std::move(packet)});
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return answered(std::move(replies));
}

std::vector<Reply> SimDisplay::answered(std::vector<Reply> replies) const {
    if (answering_ == Answering::Never)
        return {};
    if (answering_ == Answering::Late)
        for (auto& reply : replies)
            reply.after += lateBy_;
    if (answersTwice_) {
        const size_t first = replies.size();
        for (size_t i = 0; i < first; ++i)
            if (replies[i].characteristic == kControlPoint && !replies[i].value.empty() &&
                replies[i].value[0] == 0x09) {
                Reply again = replies[i];
                again.after += 5ms;
                replies.push_back(std::move(again));
            }
    }
    return replies;
}

void SimDisplay::expireUploadLocked(platform::MonoTime now) {
    if (uploading_ && now - lastUploadPacket_ > kUploadGiveUp) {
        uploading_ = false;
        lastUploadEnd_ = now;
    }
}

void SimDisplay::showLocked(uint8_t page, platform::MonoTime now) {
    shown_ = page;
    shownLog_.push_back({image_ ? image_->id : std::string(), page, now});
}

Bytes SimDisplay::stateReportLocked() const {
    return {0x01, 0x00, 0x00, shown_.value_or(0), 0x1F, 0x00};
}

std::vector<Reply> SimDisplay::onConnectionControlPoint(const Bytes& w) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint8_t op = w[0];
    if (op == 0x02) {
        // The first request of a new link: whatever went up over the old one is gone, and so
        // is what was written over it.
        busyUntil_ = {};
        if (uploading_) {
            uploading_ = false;
            lastUploadEnd_ = platform::Clock::now();
        }
        return answered({{kConnectionControlPoint, {0x01, 0x02, 0x01, 0x05}}});
    }
    if (op < 0x03 || op > 0x06 || w.size() < 2 || w[1] != 0x05)
        return {};
    std::vector<Reply> replies{{kConnectionControlPoint, {0x01, op, 0x01, 0x05}}};
    if (op == 0x06) {
        // The verdict: connection id, result [, the length and name of the application that
        // holds the display].
        Bytes verdict{0x06, 0x05, uint8_t(turnsAway_ ? 0x02 : 0x01)};
        if (heldBy_) {
            verdict[2] = 0x03;
            verdict.push_back(static_cast<uint8_t>(std::min<size_t>(heldBy_->size(), 255)));
            verdict.insert(verdict.end(), heldBy_->begin(), heldBy_->begin() + verdict.back());
        }
        replies.push_back({kConnectionControlPoint, std::move(verdict), 20ms});
    }
    return answered(std::move(replies));
}

std::vector<Reply> SimDisplay::onControlPoint(const Bytes& w) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto now = platform::Clock::now();
    expireUploadLocked(now);
    uint8_t op = w[0];
    ++requestsReceived_[op];
    auto refuse = [&](Refusal why) {
        ++refusals_[static_cast<int>(why)];
        return answered({{kControlPoint, {0x09, op, 0x00}}});
    };
    auto ok = [&](Bytes payload) {
        Bytes value{0x09, op, 0x01};
        value.insert(value.end(), payload.begin(), payload.end());
        return answered({{kControlPoint, value}});
    };
    if (answering_ == Answering::Refusing)
        return refuse(Refusal::Refusing);
    auto arg = [&](size_t i) -> uint8_t { return i < w.size() ? w[i] : 0; };
    switch (op) {
        case 0x02:
            backlight_ = arg(1);
            return ok({backlight_});
        case 0x05:
            return ok({backlight_});
        case 0x03: {
            if (uploading_)
                return refuse(Refusal::Busy);
            if (!image_)
                return refuse(Refusal::NoImage);
            if (!image_->page(arg(1)))
                return refuse(Refusal::NoSuchPage);
            showLocked(arg(1), now);
            auto replies = ok({arg(1)});
            if (!replies.empty() && reportsShownPage_)
                replies.push_back({kControlPoint, stateReportLocked(),
                                   replies.front().after + std::chrono::milliseconds(10)});
            return replies;
        }
        case 0x06:
            return ok({shown_.value_or(255)});
        case 0x07: {
            // 07 00, the seconds and the zone offset, little-endian.
            auto word = [&](size_t at) {
                return uint32_t(arg(at)) | uint32_t(arg(at + 1)) << 8 |
                       uint32_t(arg(at + 2)) << 16 | uint32_t(arg(at + 3)) << 24;
            };
            clockSettings_.push_back({word(2), static_cast<int32_t>(word(6))});
            return ok({});
        }
        case 0x08:
            return ok({});
        case 0x0A:
            inverted_ = arg(1);
            return ok({inverted_});
        case 0x0B:
            return ok({inverted_});
        case 0x0C: {
            Bytes versions{static_cast<uint8_t>(imageVersions_.size())};
            versions.insert(versions.end(), imageVersions_.begin(), imageVersions_.end());
            return ok(std::move(versions));
        }
        case 0x0D:
            return ok({});
        case 0x0E:
            for (size_t i = 0; i < 4; ++i)
                formats_[i] = arg(i + 1);
            return ok({formats_[0], formats_[1], formats_[2], formats_[3]});
        case 0x0F:
            return ok({formats_[0], formats_[1], formats_[2], formats_[3]});
        case 0x10:
            sleep_ = arg(1);
            return ok({sleep_});
        case 0x12:
            return ok({arg(1), arg(2)});
        case 0x13:
            notificationFlags_ = arg(1);
            return ok({notificationFlags_});
        case 0x14:
            return ok({notificationFlags_});
        default:
            return refuse(Refusal::NoSuchPage);
    }
}

bool SimDisplay::refusesLivePacket(const Bytes& w) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (w.empty() || (w[0] != 0x0B && w[0] != 0x0D) || answering_ != Answering::Refusing)
        return false;
    ++refusals_[static_cast<int>(Refusal::Refusing)];
    return true;
}

std::vector<Reply> SimDisplay::onDataTransfer(const Bytes& w) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto now = platform::Clock::now();
    expireUploadLocked(now);
    uint8_t op = w[0];
    switch (op) {
        case 0x0A:
            if (uploadFailsAtLocked(UploadEnd::DigestUnanswered, 0))
                return {};
            // Holds no digest to compare: every check fails, and the image goes up whole.
            return answered({{kDataTransfer, {0x01, 0x0A, 0x00}}});
        case 0x03: {
            if (answering_ == Answering::Refusing) {
                ++refusals_[static_cast<int>(Refusal::Refusing)];
                return answered({{kDataTransfer, {0x01, 0x03, 0x00}}});
            }
            size_t announced = w.size() > 3 ? size_t(w[2]) | size_t(w[3]) << 8 : 0;
            if (uploadFailsAtLocked(UploadEnd::StartUnanswered, announced))
                return {};
            if (uploadFailsAtLocked(UploadEnd::StartRefused, announced))
                return answered({{kDataTransfer, {0x01, 0x03, 0x00}}});
            uploading_ = true;
            lastUploadPacket_ = now;
            announced_ = announced;
            received_.clear();
            return answered({{kDataTransfer, {0x01, 0x03, 0x01}}});
        }
        case 0x05:
            if (!uploading_ || uploadFailsAtLocked(UploadEnd::DataUnanswered, announced_))
                return {};
            lastUploadPacket_ = now;
            if (w.size() > 2)
                received_.insert(received_.end(), w.begin() + 2, w.end());
            return answered({{kDataTransfer, {0x02, w.size() > 1 ? w[1] : uint8_t(0)}}});
        case 0x07: {
            if (!uploading_ || uploadFailsAtLocked(UploadEnd::EndUnanswered, announced_))
                return {};
            uploading_ = false;
            lastUploadEnd_ = now;
            std::optional<Image> taken;
            Bytes bytes;
            bool refused = uploadFailsAtLocked(UploadEnd::EndRefused, announced_);
            if (!refused && received_.size() == kDigestBytes + announced_) {
                bytes.assign(received_.begin() + kDigestBytes, received_.end());
                taken = decodeDisplayImage(bytes);
            }
            if (!taken)
                return answered({{kDataTransfer, {0x01, 0x07, 0x00}}});
            image_ = std::move(taken);
            noteImageLocked(now);
            lastImageTaken_ = std::move(bytes);
            ++imagesTaken_;
            shown_.reset();
            if (!image_->pages.empty())
                showLocked(image_->pages.front().key, now);
            std::vector<Reply> replies{{kDataTransfer, {0x01, 0x07, 0x01}}};
            if (reportsShownPage_)
                replies.push_back({kControlPoint, stateReportLocked(), 20ms});
            return answered(std::move(replies));
        }
        case 0x0C:
            // Cleared: the display shows nothing of ours any more.
            image_.reset();
            noteImageLocked(now);
            shown_.reset();
            return {};
        case 0x0B:
            if (!uploading_ && answering_ != Answering::Refusing) {
                applyElementPacketLocked(w);
                noteImageLocked(now);
            }
            return {};
        case 0x0D:
            if (!uploading_ && answering_ != Answering::Refusing) {
                applyPagePacketLocked(w);
                noteImageLocked(now);
            }
            return {};
        default:
            return {};
    }
}

bool SimDisplay::uploadFailsAtLocked(UploadEnd here, size_t announced) {
    if (room_ && room_->how == here && announced > room_->bytes)
        return true;
    if (!uploadFailure_ || uploadFailure_->how != here)
        return false;
    if (!uploadFailure_->everyUpload)
        uploadFailure_.reset();
    return true;
}

void SimDisplay::applyElementPacketLocked(const Bytes& w) {
    if (!image_ || w.size() < 3)
        return;
    Page* page = image_->page(w[1]);
    size_t count = w[2];
    size_t at = 3;
    for (size_t r = 0; r < count && at < w.size(); ++r) {
        uint8_t key = w[at++];
        if (at >= w.size())
            return;
        uint8_t kind = w[at++];
        Element* element = nullptr;
        if (page)
            for (auto& e : page->elements)
                if (e.key == key)
                    element = &e;
        auto need = [&](size_t n) { return w.size() - at >= n; };
        switch (kind) {
            case 0x00: {
                if (!need(1))
                    return;
                size_t n = w[at++];
                if (!need(n))
                    return;
                if (element)
                    element->text.assign(w.begin() + static_cast<ptrdiff_t>(at),
                                         w.begin() + static_cast<ptrdiff_t>(at + n));
                at += n;
                break;
            }
            case 0x0A:
                if (!need(1))
                    return;
                if (element)
                    element->text = std::to_string(w[at]);
                at += 1;
                break;
            case 0x0B:
                if (!need(2))
                    return;
                if (element)
                    element->text = std::to_string(w[at]) + "." + std::to_string(w[at + 1]);
                at += 2;
                break;
            case 0x01:
                if (!need(4))
                    return;
                if (element)
                    for (size_t i = 0; i < 4; ++i)
                        element->frame[i] = w[at + i];
                at += 4;
                break;
            case 0x09:
                if (!need(1))
                    return;
                if (element)
                    element->hidden = w[at] != 0;
                at += 1;
                break;
            default:
                return;  // a record this display cannot read: the rest of the packet is lost
        }
    }
}

void SimDisplay::applyPagePacketLocked(const Bytes& w) {
    if (!image_ || w.size() < 2)
        return;
    size_t count = w[1];
    for (size_t r = 0, at = 2; r < count && at + 1 < w.size(); ++r, at += 2)
        if (Page* page = image_->page(w[at]))
            page->hidden = w[at + 1] != 0;
}

}  // namespace sim::ble
