#pragma once
// The world's ANT+ geocache: 32 pages of 8 bytes that it keeps (its identifier, PIN, visit log,
// position and hint), broadcasting its identifier page, answering page requests and an
// authentication, and taking every page written to it. It records what it took (with what it
// held before), the pages asked and the authentications heard, so that the explorer can hold
// each to what the application asked.

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "VLConnector/sensordata/VLGeoCacheData.h"
#include "sim/ant/SimAntDevices.h"

namespace explorer {

inline constexpr int kGeoSlots = 32;
using GeoPage = std::array<uint8_t, 8>;

// Page 0 of a cache named `id`.
GeoPage geoIdentifierPage(const std::string& id);
// The 32 pages a programming with `data` writes.
std::array<GeoPage, kGeoSlots> geoImageOf(const VLGeoCacheProgramData& data);

class GeoCacheSim : public simant::SimLiveDevice {
  public:
    static constexpr const char* kId = "GC12";
    static constexpr uint32_t kPin = 1234;
    static constexpr uint32_t kLateAnswerMs = 1000;

    struct Write {
        uint32_t atMs = 0;
        GeoPage page{};
        GeoPage held{};  // what the cache held in that slot before
    };
    struct Request {
        uint8_t page = 0;
        uint32_t atMs = 0;
    };

    // A personality chooses whether it is programmed, whether it holds a position and a hint,
    // whether it answers an authentication, and whether it answers a page request late: the
    // page as it held it when asked, in place of its broadcast a second later.
    GeoCacheSim(uint16_t deviceNumber, simant::MsClock clock, uint64_t personality);
    const std::string& describe() const { return description_; }

    std::vector<Write> takeWrites();
    std::vector<Request> requestsHeard() const;
    std::vector<GeoPage> takeAuthentications();
    int tokensSent() const;
    std::array<GeoPage, kGeoSlots> pages() const;
    // Whether the cache held an identifier that reads as `shown` (nine characters).
    bool heldIdentifier(const std::string& shown) const;

  protected:
    simant::Bytes pageNow(uint64_t n, uint32_t nowMs) override;
    std::vector<simant::Bytes> answerNow(const simant::Bytes& hostData, uint32_t nowMs) override;

  private:
    std::array<GeoPage, kGeoSlots> pages_;
    bool answersAuthentication_ = true;
    bool answersLate_ = false;
    struct LateAnswer {
        uint32_t dueMs = 0;
        simant::Bytes page;
    };
    std::deque<LateAnswer> lateAnswers_;
    std::string description_;
    std::vector<Write> writes_;
    std::vector<Request> requestsHeard_;
    std::vector<GeoPage> authenticationsHeard_;
    std::vector<GeoPage> identifiersHeld_;
    int tokensSent_ = 0;
};

}  // namespace explorer
