#include "VLConnector/ant/profiles/VLGeoCacheSensor.h"

#include <cmath>
#include <cstdlib>

#include "VLConnector/ant/radio/link/VLANTLib.h"
#include "VLConnector/ant/radio/link/VLResponseQueue.h"
#include "VLConnector/core/VLUnpackBytes.h"
#include "VLConnector/core/VLWholeNumber.h"
#include "fit/VLFitParser.h"

namespace {
constexpr uint8_t kAuthPage = 32;
constexpr double kSemicirclesPerDegree = 11930464.711111112;  // 2^31 / 180
constexpr double kDegreesPerSemicircle = 8.381903171539307e-08;
constexpr uint32_t kRequesterSerial = 0xAABBCCDD;

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t semicircles(double degrees) {
    return VLLow32BitsOfWholePart(degrees * kSemicirclesPerDegree);
}
}  // namespace

VLGeoCacheSensor::VLGeoCacheSensor() {
    setType(VL_SENSORTYPE_GEO_CACHE);
    responseQueue().setWriter(
        [this](uint8_t, const VLResponseQueue::Message& page) { return sendAcknowledged(page); });
    reset();
}

void VLGeoCacheSensor::reset() {
    Locked lock(*this);
    resetBase();
    ucVisitPageNumber_ = 0;
    fpTransferPercent_ = 0;
    bReceivedBeacon_ = bAuthRequestSent_ = bAuthReceived_ = bVisitsUpdated_ = false;
    bPinRead_ = false;
    bIsDeviceProgrammed_ = bIsProgramming_ = bResetDevice_ = false;
    aucProgramData_ = {};
    ucProgramPage_ = 0;
    awaitedSlot_ = -1;
    askedIn_ = {};
    programData_.reset();
    aucDataBuffer_ = {};
    aucPage0Data_ = {};
    stPage1Data_ = {};
    ulLatitude_ = ulLongitude_ = 0;
    ulTimestamp_ = 0;
    usNumberVisits_ = 0;
    stPage32Data_ = {};
}

VLGeoCacheSensor::Page VLGeoCacheSensor::packIdentifier(uint8_t pageNumber, const std::string& id) {
    std::string text = id.substr(0, 9);
    text.resize(9, ' ');
    uint64_t bits = 0;
    for (char c : text)
        bits = (bits << 6) | ((static_cast<uint8_t>(c) - 0x20) & 0x3F);
    bits <<= 2;  // 54 bits in 56, the last two zero
    Page page{};
    page[0] = pageNumber;
    for (int i = 0; i < 7; ++i)
        page[1 + i] = static_cast<uint8_t>(bits >> (8 * (6 - i)));
    return page;
}

std::string VLGeoCacheSensor::unpackIdentifier(const uint8_t* bytes7) {
    uint64_t bits = 0;
    for (int i = 0; i < 7; ++i)
        bits = (bits << 8) | bytes7[i];
    bits >>= 2;
    std::string text(9, ' ');
    for (int i = 8; i >= 0; --i) {
        text[i] = static_cast<char>((bits & 0x3F) + 0x20);
        bits >>= 6;
    }
    return text;
}

bool VLGeoCacheSensor::sendAcknowledged(const Page& page) {
    auto lib = antLib();
    return lib && lib->SendAcknowledgedDataAsync(channelNumber(), page.data(), kAckTimeout);
}

bool VLGeoCacheSensor::requestPage(uint8_t page) {
    return sendOwnPage({kRequestDataPage, 0xFF, 0xFF, 0xFF, 0xFF, 1, page, 1});
}

bool VLGeoCacheSensor::sendOwnPage(const Page& page) {
    {
        // While a programming is under way the cache takes its slots, and nothing else goes out
        // between them.
        Locked lock(*this);
        if (bIsProgramming_)
            return false;
        if (page[0] == kRequestDataPage && page[6] < kSlots)
            askedIn_[page[6]] = programmings_;
    }
    return responseQueue().send(page);
}

bool VLGeoCacheSensor::sendAuthenticationRequest() {
    Page page;
    {
        Locked lock(*this);
        if (bIsProgramming_)
            return false;
        page = authenticationRequestLocked();
    }
    return sendOwnPage(page);
}

VLGeoCacheSensor::Page VLGeoCacheSensor::authenticationRequestLocked() {
    const uint16_t nonce = static_cast<uint16_t>(std::rand());
    Page page{kAuthPage, 0xFF, static_cast<uint8_t>(nonce), static_cast<uint8_t>(nonce >> 8)};
    put32(&page[4], kRequesterSerial);
    bAuthRequestSent_ = true;
    bAuthReceived_ = false;
    return page;
}

bool VLGeoCacheSensor::updateLoggedVisits() {
    std::optional<Page> page;
    {
        Locked lock(*this);
        if (!bIsProgramming_)
            page = loggedVisitsPageLocked();
    }
    return page && sendOwnPage(*page);
}

std::optional<VLGeoCacheSensor::Page> VLGeoCacheSensor::loggedVisitsPageLocked() {
    if (bVisitsUpdated_ || ucVisitPageNumber_ == 0)
        return std::nullopt;
    Page page{ucVisitPageNumber_, 4};
    put32(&page[2], VLFitParser::getTimestampFromDate(platform::Clock::wallNow()));
    const uint16_t visits = static_cast<uint16_t>(usNumberVisits_ + 1);
    page[6] = static_cast<uint8_t>(visits);
    page[7] = static_cast<uint8_t>(visits >> 8);
    bVisitsUpdated_ = true;
    return page;
}

bool VLGeoCacheSensor::requestPIN() {
    {
        Locked lock(*this);
        if (!bIsDeviceProgrammed_)
            return false;
    }
    return requestPage(1);
}

void VLGeoCacheSensor::requestPageLater(uint8_t page) {
    later([this, page] { requestPage(page); });
}

void VLGeoCacheSensor::sendLater(const Page& page) {
    later([this, page] { sendOwnPage(page); });
}

bool VLGeoCacheSensor::processMessage(const VLAntMessageBuffer* buffer) {
    if (!buffer)
        return true;
    Locked lock(*this);
    if (bIsProgramming_)
        return true;
    setLastMessageTime(VLSensorData::now());
    setLastDataTime(VLSensorData::now());
    markData();
    const uint8_t* p = payload(*buffer);
    const uint8_t page = p[0];
    // A page of the image asked before the last programming may hold what it replaced.
    if (page >= 1 && page < kSlots && askedIn_[page] != programmings_)
        return true;
    const float total = static_cast<float>(stPage1Data_.ucTotalPages) + 4.0f;
    if (page == 0) {
        takeIdentifierPageLocked(p);
        if (!bReceivedBeacon_) {
            requestPageLater(1);
            bReceivedBeacon_ = true;
            ucVisitPageNumber_ = 0;
            bVisitsUpdated_ = false;
        }
    } else if (page == 1) {
        takePinPageLocked(p);
        fpTransferPercent_ = 2.0f / (stPage1Data_.ucTotalPages + 4.0f);
        if (stPage1Data_.ucTotalPages >= 3)
            requestPageLater(2);
        else if (!bAuthRequestSent_)
            sendLater(authenticationRequestLocked());
    } else if (page >= 2 && page <= 31) {
        takeDataPageLocked(p);
        fpTransferPercent_ = page / total;
        if (page + 1 < stPage1Data_.ucTotalPages)
            requestPageLater(static_cast<uint8_t>(page + 1));
        else if (!bAuthRequestSent_)
            sendLater(authenticationRequestLocked());
    } else if (page == kAuthPage) {
        if (bAuthRequestSent_) {
            std::copy(p + 1, p + 8, stPage32Data_.begin());
            bAuthReceived_ = true;
            fpTransferPercent_ = (stPage1Data_.ucTotalPages + 1) / total;
            requestPageLater(80);
        }
    } else if (page == 80 || page == 81 || page == 82) {
        takeCommonPage(*buffer);
        if (page == 82) {
            fpTransferPercent_ = 1.0f;
            if (auto visits = loggedVisitsPageLocked())
                sendLater(*visits);
        } else {
            fpTransferPercent_ = (stPage1Data_.ucTotalPages + (page == 80 ? 2 : 3)) / total;
            requestPageLater(static_cast<uint8_t>(page + 1));
        }
    }
    return true;
}

void VLGeoCacheSensor::takeIdentifierPageLocked(const uint8_t* p) {
    bool allFF = true, allZero = true;
    for (int i = 1; i < 8; ++i) {
        allFF &= p[i] == 0xFF;
        allZero &= p[i] == 0x00;
    }
    bIsDeviceProgrammed_ = !(allFF || allZero);
    if (bIsDeviceProgrammed_) {
        const std::string id = unpackIdentifier(p + 1);
        std::copy(id.begin(), id.end(), aucPage0Data_.begin());
        aucPage0Data_[9] = 0;
    }
}

void VLGeoCacheSensor::takePinPageLocked(const uint8_t* p) {
    stPage1Data_.ucPinLSB = p[2];
    stPage1Data_.ucPinByte1 = p[3];
    stPage1Data_.ucPinByte2 = p[4];
    stPage1Data_.ucPinMSB = p[5];
    if (le32(p + 2) == 0xFFFFFFFF)
        stPage1Data_.ucPinLSB = stPage1Data_.ucPinByte1 = stPage1Data_.ucPinByte2 =
            stPage1Data_.ucPinMSB = 0;
    stPage1Data_.ucTotalPages = p[6] == 0xFF ? 2 : p[6];
    bPinRead_ = true;
}

void VLGeoCacheSensor::takeDataPageLocked(const uint8_t* p) {
    const uint8_t page = p[0];
    std::copy(p, p + 8, aucDataBuffer_[page].begin());
    switch (p[1]) {
        case 0:
            ulLatitude_ = le32(p + 2);
            break;
        case 1:
            ulLongitude_ = le32(p + 2);
            break;
        case 4:
            ulTimestamp_ = le32(p + 2);
            usNumberVisits_ = static_cast<uint16_t>(p[6] | (p[7] << 8));
            ucVisitPageNumber_ = page;
            break;
        default:
            break;
    }
}

void VLGeoCacheSensor::forgetDataPagesLocked() {
    aucDataBuffer_ = {};
    ulLatitude_ = ulLongitude_ = 0;
    ulTimestamp_ = 0;
    usNumberVisits_ = 0;
    ucVisitPageNumber_ = 0;
    bVisitsUpdated_ = false;
}

void VLGeoCacheSensor::takeConfirmedSlotLocked(int slot) {
    // The cache holds the slot now: a later programming asks for the PIN just written.
    if (slot == 0) {
        takeIdentifierPageLocked(aucProgramData_[0].data());
        if (!bIsDeviceProgrammed_)
            aucPage0Data_ = {};
    } else if (slot == 1) {
        takePinPageLocked(aucProgramData_[1].data());
    } else {
        // A data page of the image (the visit log the next visit counts from, a position, a
        // hint) is what the cache holds now, as if read.
        takeDataPageLocked(aucProgramData_[slot].data());
    }
}

int32_t VLGeoCacheSensor::programDevice(const std::shared_ptr<VLGeoCacheProgramData>& d) {
    std::optional<Page> first;
    {
        Locked lock(*this);
        const int prepared = prepareProgramLocked(d);
        if (prepared != VLGeoCacheProgramStarted)
            return prepared;
        first = nextProgramPageLocked();
    }
    return first && sendProgramPage(*first) ? VLGeoCacheProgramStarted
                                            : VLGeoCacheProgramSendFailed;
}

bool VLGeoCacheSensor::sendProgramPage(const Page& page) {
    uint64_t programming = 0;
    {
        Locked lock(*this);
        // Only the current slot of a programming still under way goes out, awaiting its own
        // acknowledgement.
        if (!bIsProgramming_ || ucProgramPage_ != page[0])
            return false;
        if (awaitedSlot_ == page[0])
            return true;  // on its way already: sent twice, the cache would take it twice
        awaitedSlot_ = page[0];
        programming = programmings_;
    }
    // It goes out once what was sent before it ended, and its own end moves the programming on.
    if (responseQueue().send(page, [this, programming, slot = page[0]](bool acknowledged) {
            slotEnded(programming, slot, acknowledged);
        }))
        return true;
    // Nothing more follows a page that never left (no acknowledgement moves the programming
    // on): the programming that sent it is over, and the cache's pages are read again.
    Locked lock(*this);
    if (bIsProgramming_ && ucProgramPage_ == page[0]) {
        bIsProgramming_ = false;
        awaitedSlot_ = -1;
        fpTransferPercent_ = 0;
    }
    return false;
}

int VLGeoCacheSensor::prepareProgramLocked(const std::shared_ptr<VLGeoCacheProgramData>& d) {
    if (!d || !bReceivedBeacon_) {
        bIsProgramming_ = false;
        return VLGeoCacheProgramNoData;
    }
    programData_ = d;
    const uint32_t cachePin =
        uint32_t{stPage1Data_.ucPinLSB} | uint32_t{stPage1Data_.ucPinByte1} << 8 |
        uint32_t{stPage1Data_.ucPinByte2} << 16 | uint32_t{stPage1Data_.ucPinMSB} << 24;
    // A programmed cache whose PIN page has not come yet has no PIN to hold the programming to
    // (0 until then): it is not read far enough to be programmed.
    if (bIsDeviceProgrammed_ && !bPinRead_) {
        bIsProgramming_ = false;
        return VLGeoCacheProgramNoData;
    }
    if (bIsDeviceProgrammed_ && d->devicePIN() != cachePin)
        return VLGeoCacheProgramWrongPIN;
    if (!bIsDeviceProgrammed_ && d->devicePIN() == 0)
        return VLGeoCacheProgramNeedsPIN;

    bIsProgramming_ = true;
    ++programmings_;
    ucProgramPage_ = 0;
    awaitedSlot_ = -1;
    // The image rewrites every data page: what was read of them before (the visit log, the
    // position, the hint) says nothing of what the cache holds from now on. Each is known again
    // once its slot is acknowledged (or the cache is read again); no visit is logged until then.
    forgetDataPagesLocked();
    bResetDevice_ = d->geoCacheId().empty();
    for (int n = 0; n < kSlots; ++n) {
        aucProgramData_[n].fill(0xFF);
        aucProgramData_[n][0] = static_cast<uint8_t>(n);
    }
    if (bResetDevice_) {
        aucProgramData_[0] = {0, 0, 0, 0, 0, 0, 0, 0};
        aucProgramData_[1] = {1, 0xFF, 0, 0, 0, 0, 2, 0xFF};
    } else {
        // The position pages go out together when either coordinate is set, so a cache on the
        // equator or the prime meridian keeps its position.
        const bool position = d->latitude() != 0 || d->longitude() != 0;
        // The hint as UTF-8 with its terminating zero, in pages of six bytes, never past slot 31.
        std::string hint = d->hint();
        hint.push_back('\0');
        const int firstHint = position ? 5 : 3;
        const int hintPages =
            std::min<int>((static_cast<int>(hint.size()) + 5) / 6, kSlots - firstHint);
        const uint8_t total = static_cast<uint8_t>(firstHint + hintPages);

        aucProgramData_[0] = packIdentifier(0, d->geoCacheId());
        aucProgramData_[1] = {1, 0xFF, 0, 0, 0, 0, total, 0xFF};
        put32(&aucProgramData_[1][2], d->devicePIN());
        aucProgramData_[2] = {2, 4, 0, 0, 0, 0, 0, 0};
        if (position) {
            aucProgramData_[3] = {3, 0, 0, 0, 0, 0, 0xFF, 0xFF};
            put32(&aucProgramData_[3][2], semicircles(d->latitude()));
            aucProgramData_[4] = {4, 1, 0, 0, 0, 0, 0xFF, 0xFF};
            put32(&aucProgramData_[4][2], semicircles(d->longitude()));
        }
        for (int i = 0; i < hintPages; ++i) {
            auto& slot = aucProgramData_[firstHint + i];
            slot = {static_cast<uint8_t>(firstHint + i), 2, 0, 0, 0, 0, 0, 0};
            for (size_t k = 0; k < 6 && i * 6 + k < hint.size(); ++k)
                slot[2 + k] = static_cast<uint8_t>(hint[i * 6 + k]);
        }
    }
    fpTransferPercent_ = 0;
    return VLGeoCacheProgramStarted;
}

bool VLGeoCacheSensor::programNextPage() {
    std::optional<Page> page;
    {
        Locked lock(*this);
        // With no programming under way there is no next page: the image is empty or an
        // earlier programming's, and its slot would overwrite what the cache holds.
        if (!bIsProgramming_)
            return false;
        // The slot on its way already: sent again, two acknowledgements would come for one.
        if (awaitedSlot_ == ucProgramPage_)
            return true;
        page = nextProgramPageLocked();
    }
    return page && sendProgramPage(*page);
}

std::optional<VLGeoCacheSensor::Page> VLGeoCacheSensor::nextProgramPageLocked() {
    if (ucProgramPage_ >= kSlots) {
        bIsProgramming_ = false;
        fpTransferPercent_ = 1.0f;
        return std::nullopt;
    }
    fpTransferPercent_ = ucProgramPage_ / static_cast<float>(kSlots);
    return aucProgramData_[ucProgramPage_];
}

void VLGeoCacheSensor::slotEnded(uint64_t programming, int slot, bool acknowledged) {
    Locked lock(*this);
    if (!bIsProgramming_ || programming != programmings_ || slot != ucProgramPage_)
        return;  // of a programming over since
    awaitedSlot_ = -1;
    if (acknowledged) {
        takeConfirmedSlotLocked(ucProgramPage_);
        ++ucProgramPage_;
        if (auto page = nextProgramPageLocked())
            later([this, page = *page] { sendProgramPage(page); });
        return;
    }
    // Not taken by the radio, or given up after its resends: nothing more comes of it, and the
    // programming is over.
    bIsProgramming_ = false;
    fpTransferPercent_ = 0;
}

float VLGeoCacheSensor::transferPercent() const {
    Locked lock(*this);
    return fpTransferPercent_;
}

bool VLGeoCacheSensor::isProgramming() const {
    Locked lock(*this);
    return bIsProgramming_;
}

bool VLGeoCacheSensor::isDeviceProgrammed() const {
    Locked lock(*this);
    return bIsDeviceProgrammed_;
}

VLGeoCacheSensor::Page VLGeoCacheSensor::programSlot(int slot) const {
    Locked lock(*this);
    return slot >= 0 && slot < kSlots ? aucProgramData_[slot] : Page{};
}

std::shared_ptr<VLSensorData> VLGeoCacheSensor::getData() {
    Locked lock(*this);
    clearData();
    auto data = std::make_shared<VLGeoCacheData>(lastDataTime());
    if (aucPage0Data_[0] != 0)
        data->setGeoCacheId(std::string(aucPage0Data_.data()));
    data->setLatitude(static_cast<int32_t>(ulLatitude_) * kDegreesPerSemicircle);
    data->setLongitude(static_cast<int32_t>(ulLongitude_) * kDegreesPerSemicircle);
    if (ulTimestamp_ != 0)
        data->setLastVisit(VLFitParser::getDateFromTimestamp(ulTimestamp_));
    data->setNumberOfVisits(usNumberVisits_);
    // The hint is its pages in a row, read from the first data page on with none missing: a hint
    // page heard without the pages before it (a late answer to a request made before a reset) may
    // be any part of a hint, or of another one.
    std::optional<std::string> hint;
    for (int n = 2; n < kSlots && aucDataBuffer_[n][0] == n; ++n) {
        if (aucDataBuffer_[n][1] != 2) {
            if (hint)
                break;
            continue;
        }
        if (!hint)
            hint.emplace();
        hint->append(aucDataBuffer_[n].begin() + 2, aucDataBuffer_[n].end());
    }
    if (hint) {
        hint->resize(std::min(hint->size(), hint->find('\0')));
        data->setHint(*hint);
    }
    data->setIsAuthenticated(bAuthReceived_);
    configureCommonDataLocked(*data->commonData());
    return data;
}
