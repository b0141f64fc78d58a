// The world's geocache, which keeps its 32 pages and records every page it was sent, and the row
// that asks the geocache decoder's own steps (a page, the authentication, the visit log, a
// programming and its next page) of the decoder the application's geocache connection hands out.
// What the cache took is held to what the application asked: a page written is a slot of a
// programming the application started, or the visit log, one visit more than the cache held.

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "VLConnector/ant/profiles/VLGeoCacheSensor.h"
#include "VLConnector/sensordata/VLGeoCacheData.h"
#include "VLConnector/sensors/fitness/VLAntOnlyConnections.h"
#include "explorer/Session.h"
#include "explorer/rows/AntStage.h"
#include "explorer/rows/GeoCacheWorld.h"

namespace explorer {

using antvalues::describe;
using antvalues::libraryNowMs;

namespace {

constexpr uint8_t kGeoPageRequest = 70, kGeoAuthentication = 32;
constexpr uint8_t kGeoVisitKind = 4;
// The serial number the host puts in its authentication request (its bytes DD CC BB AA).
constexpr uint32_t kGeoRequesterSerial = 0xAABBCCDD;

GeoPage geoUnused(uint8_t n) {
    GeoPage page;
    page.fill(0xFF);
    page[0] = n;
    return page;
}

void geoPut32(GeoPage& page, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i)
        page[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t geoGet32(const GeoPage& page, size_t at) {
    return uint32_t{page[at]} | uint32_t{page[at + 1]} << 8 | uint32_t{page[at + 2]} << 16 |
           uint32_t{page[at + 3]} << 24;
}

std::string geoHex(const GeoPage& page) {
    static const char* kDigits = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : page) {
        if (!s.empty())
            s += ' ';
        s += kDigits[b >> 4];
        s += kDigits[b & 0x0F];
    }
    return s;
}

// Degrees as the cache holds them: semicircles, truncated toward zero, as 32 bits.
uint32_t geoSemicircles(double degrees) {
    const double s = std::trunc(degrees * 2147483648.0 / 180.0);
    return static_cast<uint32_t>(static_cast<int64_t>(s));
}

}  // namespace

GeoPage geoIdentifierPage(const std::string& id) {
    // Nine characters of 6 bits (code - 0x20, its low 6 bits), most significant bit first,
    // padded with spaces; the last two bits 0.
    std::string text = id.substr(0, 9);
    text.resize(9, ' ');
    GeoPage page{};
    size_t bit = 8;  // from byte 1 on
    for (char c : text) {
        const uint8_t code = static_cast<uint8_t>(static_cast<uint8_t>(c) - 0x20) & 0x3F;
        for (int b = 5; b >= 0; --b, ++bit)
            if (code >> b & 1)
                page[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
    }
    return page;
}

std::array<GeoPage, kGeoSlots> geoImageOf(const VLGeoCacheProgramData& d) {
    std::array<GeoPage, kGeoSlots> image;
    for (int n = 0; n < kGeoSlots; ++n)
        image[n] = geoUnused(static_cast<uint8_t>(n));
    if (d.geoCacheId().empty()) {  // an erase
        image[0] = GeoPage{};
        image[1] = {1, 0xFF, 0, 0, 0, 0, 2, 0xFF};
        return image;
    }
    const bool position = d.latitude() != 0 || d.longitude() != 0;
    const std::string hint = d.hint() + '\0';
    const int firstHint = position ? 5 : 3;
    const int hintPages =
        std::min<int>((static_cast<int>(hint.size()) + 5) / 6, kGeoSlots - firstHint);
    image[0] = geoIdentifierPage(d.geoCacheId());
    image[1] = {1, 0xFF, 0, 0, 0, 0, static_cast<uint8_t>(firstHint + hintPages), 0xFF};
    geoPut32(image[1], 2, d.devicePIN());
    image[2] = {2, kGeoVisitKind, 0, 0, 0, 0, 0, 0};
    if (position) {
        image[3] = {3, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        geoPut32(image[3], 2, geoSemicircles(d.latitude()));
        image[4] = {4, 1, 0, 0, 0, 0, 0xFF, 0xFF};
        geoPut32(image[4], 2, geoSemicircles(d.longitude()));
    }
    for (int i = 0; i < hintPages; ++i) {
        GeoPage& slot = image[firstHint + i];
        slot = {static_cast<uint8_t>(firstHint + i), 2, 0, 0, 0, 0, 0, 0};
        for (size_t k = 0; k < 6 && i * 6 + k < hint.size(); ++k)
            slot[2 + k] = static_cast<uint8_t>(hint[i * 6 + k]);
    }
    return image;
}

// ---- The cache ------------------------------------------------------------------------------

GeoCacheSim::GeoCacheSim(uint16_t deviceNumber, simant::MsClock clock, uint64_t personality)
    : SimLiveDevice(deviceNumber, 19, 8192, std::move(clock)) {
    for (int n = 0; n < kGeoSlots; ++n)
        pages_[n] = geoUnused(static_cast<uint8_t>(n));
    answersAuthentication_ = personality % 4 != 3;
    if (personality % 5 == 4) {
        // Not programmed: its identifier all 0x00 (or 0xFF), no PIN, two pages.
        pages_[0] = personality % 2 ? GeoPage{} : geoUnused(0);
        pages_[1] = {1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        description_ = "not programmed";
    } else {
        // GC12 with its PIN, a visit log and, for some, a position and a hint.
        pages_[0] = geoIdentifierPage(kId);
        const bool position = personality / 5 % 2 == 0;
        const uint8_t total = position ? 7 : 3;
        pages_[1] = {1, 0xFF, 0, 0, 0, 0, total, 0xFF};
        geoPut32(pages_[1], 2, kPin);
        pages_[2] = {2, kGeoVisitKind, 0x10, 0x00, 0x00, 0x30, 7, 0};
        if (position) {
            pages_[3] = {3, 0, 0, 0, 0, 0, 0xFF, 0xFF};
            geoPut32(pages_[3], 2, geoSemicircles(-33.86));
            pages_[4] = {4, 1, 0, 0, 0, 0, 0xFF, 0xFF};
            geoPut32(pages_[4], 2, geoSemicircles(151.21));
            pages_[5] = {5, 2, 'u', 'n', 'd', 'e', 'r', ' '};
            pages_[6] = {6, 2, 'a', ' ', 'r', 'o', 'c', 'k'};
        }
        description_ = std::string("GC12") + (position ? " with a position and a hint" : "");
    }
    if (!answersAuthentication_)
        description_ += ", never answers an authentication";
    answersLate_ = (personality >> 16) % 3 == 1;
    if (answersLate_)
        description_ += ", answers a page request a second late";
    identifiersHeld_.push_back(pages_[0]);
}

simant::Bytes GeoCacheSim::pageNow(uint64_t, uint32_t nowMs) {
    // An answer no channel heard within its second after it was due is gone.
    while (!lateAnswers_.empty() && static_cast<int32_t>(nowMs - lateAnswers_.front().dueMs) > 1000)
        lateAnswers_.pop_front();
    if (!lateAnswers_.empty() && static_cast<int32_t>(nowMs - lateAnswers_.front().dueMs) >= 0) {
        simant::Bytes page = std::move(lateAnswers_.front().page);
        lateAnswers_.pop_front();
        return page;
    }
    return simant::Bytes(pages_[0].begin(), pages_[0].end());
}

std::vector<simant::Bytes> GeoCacheSim::answerNow(const simant::Bytes& data, uint32_t nowMs) {
    if (data.size() < 8)
        return {};
    GeoPage page;
    std::copy(data.begin(), data.begin() + 8, page.begin());
    auto bytes = [](const GeoPage& p) { return simant::Bytes(p.begin(), p.end()); };
    if (page[0] == kGeoPageRequest) {
        const uint8_t asked = page[6];
        requestsHeard_.push_back({asked, nowMs});
        simant::Bytes answer;
        if (asked < kGeoSlots)
            answer = bytes(pages_[asked]);
        else if (asked == 80)
            answer = {80, 0xFF, 0xFF, 1, 0x20, 0, 5, 0};
        else if (asked == 81)
            answer = {81, 0xFF, 0xFF, 2, 1, 0, 0, 0};
        else if (asked == 82)
            answer = {82, 0xFF, 0xFF, 0, 0, 0, 0, 0x30};
        if (answer.empty())
            return {};
        if (answersLate_) {
            lateAnswers_.push_back({nowMs + kLateAnswerMs, std::move(answer)});
            return {};
        }
        return {answer};
    }
    if (page[0] == kGeoAuthentication) {
        authenticationsHeard_.push_back(page);
        if (!answersAuthentication_)
            return {};
        ++tokensSent_;
        return {{kGeoAuthentication, 1, 2, 3, 4, 5, 6, 7}};
    }
    if (page[0] < kGeoSlots) {
        Write w;
        w.atMs = nowMs;
        w.page = page;
        w.held = pages_[page[0]];
        writes_.push_back(w);
        pages_[page[0]] = page;
        if (page[0] == 0)
            identifiersHeld_.push_back(page);
    }
    return {};
}

std::vector<GeoCacheSim::Write> GeoCacheSim::takeWrites() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(writes_, {});
}

std::vector<GeoCacheSim::Request> GeoCacheSim::requestsHeard() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requestsHeard_;
}

std::vector<GeoPage> GeoCacheSim::takeAuthentications() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(authenticationsHeard_, {});
}

int GeoCacheSim::tokensSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tokensSent_;
}

std::array<GeoPage, kGeoSlots> GeoCacheSim::pages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pages_;
}

bool GeoCacheSim::heldIdentifier(const std::string& shown) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& page : identifiersHeld_) {
        bool allFF = true, allZero = true;
        for (int i = 1; i < 8; ++i) {
            allFF &= page[i] == 0xFF;
            allZero &= page[i] == 0x00;
        }
        if (allFF || allZero)
            continue;
        // The identifier as its nine characters.
        std::string text;
        for (size_t bit = 8; text.size() < 9; bit += 6) {
            uint8_t code = 0;
            for (size_t b = 0; b < 6; ++b)
                code = static_cast<uint8_t>(code << 1 |
                                            (page[(bit + b) / 8] >> (7 - (bit + b) % 8) & 1));
            text += static_cast<char>(code + 0x20);
        }
        if (text == shown)
            return true;
    }
    return false;
}

// ---- The row --------------------------------------------------------------------------------

void AntStage::askGeoCacheStep(uint64_t arg) {
    if (!geoCache_)
        return;
    auto params = std::make_shared<VLConnectionParams>();
    params->setSensorType(VL_SENSORTYPE_GEO_CACHE);
    params->setNetworkType(VL_NETWORKTYPE_ANTPLUS);
    AskedConnection* asked = connectionOfType(VL_SENSORTYPE_GEO_CACHE, params, arg);
    if (!asked)
        return;
    auto cache = std::dynamic_pointer_cast<VLGeoCacheConnection>(asked->connection);
    if (!cache)
        return;
    const bool ended = asked->ended();
    Draw d(arg >> 8);
    const char* const kSurface = "ant.geocache.step";
    auto yesOfEnded = [&](bool yes, const char* what) {
        if (yes && ended)
            breach(rule::kWrongAnswer, kSurface,
                   describe(asked->connection) + ": " + what +
                       " asked of a connection the application ended answered YES");
    };
    const size_t step = d.below(6);
    if (step == 5) {
        // A programming, through the connection: of the cache's own identifier and PIN, a new
        // one, an erase; with or without a position and a hint.
        auto data = std::make_shared<VLGeoCacheProgramData>();
        data->setGeoCacheId(d.pick(std::vector<std::string>{"GC12", "ZX9", "", "ABCDEFGHIJK"}));
        data->setDevicePIN(
            d.pick(std::vector<uint32_t>{GeoCacheSim::kPin, GeoCacheSim::kPin, 0, 4321}));
        if (d.chance(0.5)) {
            data->setLatitude(d.pick(std::vector<double>{-41.29, 0.0, 89.9}));
            data->setLongitude(d.pick(std::vector<double>{174.78, 0.0, -179.9}));
        }
        data->setHint(
            d.pick(std::vector<std::string>{"", "by the old oak", std::string(200, 'h')}));
        // Now and then the application reads a page of the image and programs at once, before
        // the page's answer comes: the answer then comes after the programming.
        if (d.chance(0.25)) {
            auto sensor = std::dynamic_pointer_cast<VLGeoCacheSensor>(cache->geoCacheSensor());
            if (sensor)
                askGeoPage(*sensor, d.pick(std::vector<uint8_t>{1, 3, 5}), ended,
                           describe(asked->connection));
        }
        const auto held = geoCache_->pages();
        const int32_t code = cache->programDevice(data);
        judgeGeoProgram(*data, code, held, ended,
                        std::dynamic_pointer_cast<VLGeoCacheSensor>(cache->geoCacheSensor()));
        return;
    }
    auto sensor = std::dynamic_pointer_cast<VLGeoCacheSensor>(cache->geoCacheSensor());
    if (!sensor)
        return;
    const bool programmingBefore = sensor->isProgramming();
    switch (step) {
        case 0:
            askGeoPage(*sensor, d.pick(std::vector<uint8_t>{0, 1, 2, 3, 5, 31, 80, 82, 32, 200}),
                       ended, describe(asked->connection));
            break;
        case 1: {
            const bool yes = sensor->sendAuthenticationRequest();
            yesOfEnded(yes, "an authentication request");
            if (yes)
                noteGeoAsk(*sensor, programmingBefore, sensor->isProgramming());
            break;
        }
        case 2: {
            const bool yes = sensor->updateLoggedVisits();
            yesOfEnded(yes, "the visit log");
            if (yes)
                noteGeoAsk(*sensor, programmingBefore, sensor->isProgramming());
            break;
        }
        default: {
            // The next page of a programming: only while one is under way.
            const bool programming = sensor->isProgramming();
            const bool yes = sensor->programNextPage();
            yesOfEnded(yes, "a programming's next page");
            if (yes && !programming)
                breach(rule::kWrongAnswer, kSurface,
                       describe(asked->connection) +
                           ": a programming's next page sent (YES) with no programming under way");
            break;
        }
    }
}

void AntStage::askGeoPage(VLGeoCacheSensor& sensor, uint8_t page, bool ended,
                          const std::string& connection) {
    const bool programmingBefore = sensor.isProgramming();
    const uint32_t at = libraryNowMs();
    const bool yes = sensor.requestPage(page);
    if (yes && ended)
        breach(rule::kWrongAnswer, "ant.geocache.step",
               connection + ": a page request asked of a connection the application ended " +
                   "answered YES");
    if (yes)
        noteGeoAsk(sensor, programmingBefore, sensor.isProgramming());
    std::lock_guard<std::mutex> lock(geoMutex_);
    // Held to reaching the cache while the cache is in reach, the stick in and its transfers
    // not failing on the air.
    if (yes && !ended && !quiet_.count(kGeoCacheNumber) && !pulled_ && !airFailing_)
        geoPageRequests_.push_back({page, at, geoDisturbances_});
}

void AntStage::noteGeoAsk(const VLGeoCacheSensor& sensor, bool programmingBefore,
                          bool programmingAfter) {
    // Asked while the decoder was programming, before and after, the answer reaches a decoder
    // that takes no page while it programs; outside a programming, it may tell a reading's
    // progress, which from then on says nothing of how the programming ended.
    if (programmingBefore && programmingAfter)
        return;
    std::lock_guard<std::mutex> lock(geoMutex_);
    for (auto& p : geoProgrammings_)
        if (p.sensor.lock().get() == &sensor)
            p.progressMayBeAnother = true;
}

void AntStage::judgeGeoProgram(const VLGeoCacheProgramData& data, int32_t code,
                               const std::array<GeoPage, kGeoSlots>& held, bool ended,
                               const std::shared_ptr<VLGeoCacheSensor>& sensor) {
    const char* const kSurface = "ant.geocache.step";
    bool allFF = true, allZero = true;
    for (int i = 1; i < 8; ++i) {
        allFF &= held[0][i] == 0xFF;
        allZero &= held[0][i] == 0x00;
    }
    const bool programmed = !(allFF || allZero);
    uint32_t pin = geoGet32(held[1], 2);
    if (pin == 0xFFFFFFFF)
        pin = 0;
    const std::string what = "a programming (PIN " + std::to_string(data.devicePIN()) +
                             ") of a cache " +
                             (programmed ? "with PIN " + std::to_string(pin) : "not programmed");
    switch (code) {
        case VLGeoCacheSensor::VLGeoCacheProgramStarted:
            if (ended)
                breach(rule::kWrongAnswer, kSurface,
                       what + ": started on a connection the application ended");
            else if (programmed ? data.devicePIN() != pin : data.devicePIN() == 0)
                breach(rule::kWrongAnswer, kSurface, what + ": started (0)");
            break;
        case VLGeoCacheSensor::VLGeoCacheProgramNeedsPIN:
            if (programmed || data.devicePIN() != 0)
                breach(rule::kWrongAnswer, kSurface, what + ": told it needs a PIN (1)");
            break;
        case VLGeoCacheSensor::VLGeoCacheProgramWrongPIN:
            if (!programmed || data.devicePIN() == pin)
                breach(rule::kWrongAnswer, kSurface, what + ": told the PIN differs (2)");
            break;
        default:
            break;  // 3 (not sent) and 4 (no beacon yet): what the link and the radio say
    }
    if (code != VLGeoCacheSensor::VLGeoCacheProgramStarted)
        return;
    std::lock_guard<std::mutex> lock(geoMutex_);
    // A programming started anew replaces the one under way.
    for (auto& earlier : geoProgrammings_)
        if (earlier.sensor.lock() == sensor)
            earlier.judged = true;
    GeoProgramming p;
    p.image = geoImageOf(data);
    p.startedMs = libraryNowMs();
    p.sensor = sensor;
    geoProgrammings_.push_back(p);
}

void AntStage::checkGeoCache() {
    if (!geoCache_)
        return;
    const char* const kSurface = "ant.geocache.step";
    // Every page the cache took: a slot of a programming the application started, or the
    // visit log, one visit more than the cache held.
    for (const auto& w : geoCache_->takeWrites()) {
        const uint8_t n = w.page[0];
        bool programmed = false;
        {
            std::lock_guard<std::mutex> lock(geoMutex_);
            for (auto& p : geoProgrammings_)
                if (p.image[n] == w.page) {
                    p.written[n] = true;
                    programmed = true;
                }
        }
        if (programmed)
            continue;
        if (w.page[1] == kGeoVisitKind && w.held[0] == n && w.held[1] == kGeoVisitKind) {
            const auto held = static_cast<uint16_t>(w.held[6] | w.held[7] << 8);
            const auto logged = static_cast<uint16_t>(w.page[6] | w.page[7] << 8);
            if (logged != static_cast<uint16_t>(held + 1))
                breach(rule::kWrongAnswer, kSurface,
                       "a visit logged as visit " + std::to_string(logged) + " of a cache that " +
                           "held " + std::to_string(held));
            continue;
        }
        breach(rule::kWrittenForNo, kSurface,
               "the cache took page " + std::to_string(n) + " (" + geoHex(w.page) + ", held " +
                   geoHex(w.held) +
                   "), which no programming of the application's nor a visit log asked");
    }
    // Each authentication request carries a nonce and the requester's serial number.
    for (const auto& a : geoCache_->takeAuthentications())
        if (a[1] != 0xFF || geoGet32(a, 4) != kGeoRequesterSerial)
            breach(rule::kWrongAnswer, kSurface, "an authentication request sent as " + geoHex(a));
    // A programming the decoder tells done wrote every slot. Its end is told by its progress:
    // none when it was cut (a page not sent, the decoder reset), and otherwise all of it, until
    // an answer to something asked outside it tells a reading's.
    std::set<const VLGeoCacheSensor*> held;
    for (auto& asked : connections_)
        if (!asked.ended())
            if (auto c = std::dynamic_pointer_cast<VLGeoCacheConnection>(asked.connection))
                if (auto s = std::dynamic_pointer_cast<VLGeoCacheSensor>(c->geoCacheSensor()))
                    held.insert(s.get());
    const uint32_t nowMs = libraryNowMs();
    std::vector<std::string> found;
    {
        std::lock_guard<std::mutex> lock(geoMutex_);
        for (auto& p : geoProgrammings_) {
            if (p.judged)
                continue;
            auto sensor = p.sensor.lock();
            if (!sensor || !held.count(sensor.get())) {
                p.judged = true;  // its connection ended: it may have been cut
                continue;
            }
            if (sensor->isProgramming())
                continue;
            p.judged = true;
            if (p.progressMayBeAnother || sensor->transferPercent() == 0.0f)
                continue;
            for (int n = 0; n < kGeoSlots; ++n)
                if (!p.written[n]) {
                    found.push_back("a programming told done (progress " +
                                    std::to_string(sensor->transferPercent()) + ") whose slot " +
                                    std::to_string(n) + " never reached the cache");
                    break;
                }
        }
        // A page request told sent reaches the cache unless something came between.
        const auto heard = geoCache_->requestsHeard();
        for (auto it = geoPageRequests_.begin(); it != geoPageRequests_.end();) {
            bool reached = false;
            for (const auto& h : heard)
                reached =
                    reached || (h.page == it->page && static_cast<int32_t>(h.atMs - it->atMs) >= 0);
            if (reached || it->disturbances != geoDisturbances_) {
                it = geoPageRequests_.erase(it);
            } else if (static_cast<int32_t>(nowMs - it->atMs) > 20000) {
                found.push_back("a request for page " + std::to_string(it->page) +
                                " told sent (YES) never reached the cache");
                it = geoPageRequests_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& f : found)
        breach(rule::kWrongAnswer, kSurface, f);
}

void AntStage::checkGeoCacheShown(const VLGeoCacheData& shown, const std::string& what,
                                  const std::string& subject) {
    const auto pages = geoCache_->pages();
    // A coordinate shown (none is 0) is one a position page of the cache holds.
    auto held = [&](uint8_t kind, double degrees) {
        if (degrees == 0)
            return true;
        for (int n = 2; n < kGeoSlots; ++n)
            if (pages[n][1] == kind &&
                std::fabs(static_cast<int32_t>(geoGet32(pages[n], 2)) * 180.0 / 2147483648.0 -
                          degrees) < 1e-7)
                return true;
        return false;
    };
    if (!held(0, shown.latitude()) || !held(1, shown.longitude())) {
        std::ostringstream out;
        out << what << ": position " << shown.latitude() << ", " << shown.longitude()
            << " shown, which the world's cache does not hold";
        breach(rule::kForeignValue, subject, out.str());
    }
    // The hint shown is the cache's, or its start while its pages are read.
    std::string hint;
    int first = kGeoSlots, last = -1;
    for (int n = 2; n < kGeoSlots; ++n)
        if (pages[n][1] == 2) {
            first = std::min(first, n);
            last = n;
        }
    for (int n = first; n <= last; ++n)
        hint.append(pages[n].begin() + 2, pages[n].end());
    hint.resize(std::min(hint.size(), hint.find('\0')));
    if (!shown.hint().empty() && hint.compare(0, shown.hint().size(), shown.hint()) != 0)
        breach(rule::kForeignValue, subject,
               what + ": hint \"" + shown.hint() + "\" shown, which the world's cache does not " +
                   "hold (it holds \"" + hint + "\")");
}

void AntStage::geoCacheMayMissAPage() {
    std::lock_guard<std::mutex> lock(geoMutex_);
    ++geoDisturbances_;
}

void AntStage::geoCacheMayBeReset() {
    std::lock_guard<std::mutex> lock(geoMutex_);
    ++geoDisturbances_;
    for (auto& p : geoProgrammings_)
        p.progressMayBeAnother = true;
}

}  // namespace explorer
