// The strap's session records: the packed summary, the current-session record and the session
// file of a download.

#include <chrono>

#include "VLConnector/core/VLCRC.h"
#include "VLConnector/core/VLUnpackBytes.h"
#include "VLConnector/sensors/heartrate/VLVorlaPULSRXControlPointCh.h"

namespace {

constexpr uint32_t kSummaryLengthV0 = 14;
constexpr uint32_t kCurrentSessionLengthV0 = 10;
constexpr uint32_t kCurrentSessionLengthV1 = 14;
constexpr uint64_t kFooterLength = 3;
constexpr int kEntriesPerBlock = 50;
constexpr uint8_t kChecksumSeed = 101;

// The fields the summary and the current-session record share.
void readCommonFields(VLByteReader& reader, VLVorlaHRActivitySessionSummary& summary) {
    summary.setStartTimestamp(
        VLVorlaPULSRXControlPointCh::getTimestampFromUnixTimetampSeconds(reader.unpackUInt32()));
    summary.setSessionDuration(reader.unpackUInt32From24Bit());
    VLVorlaPULSRXControlPointCh::updateFlagsInSessionObject(&summary, reader.unpackUInt16());
    summary.setActivityType(reader.unpackUInt8());
}

struct SessionParse {
    VLByteReader reader;
    VLSessionPtr session;
    uint8_t recordingScheme = 0;
    platform::WallTime nextEntryTime;
    uint8_t sampleInterval = 0;
    uint64_t footerLength = kFooterLength;
};

enum class ParseOutcome { ok, malformed, unsupported };

ParseOutcome parseNextEntry(SessionParse& state, uint8_t& checksum,
                            VLVorlaHRActivitySession::Datums& datums,
                            VLVorlaHRActivitySession::Markers& markers) {
    // Entries carry heart rate and cadence only; a session with motion records has another
    // layout.
    if (state.session->motionAnalysisEnabled())
        return ParseOutcome::unsupported;
    uint8_t flags = state.reader.unpackUInt8();
    uint8_t heartRate = state.reader.unpackUInt8();
    uint8_t cadence = state.reader.unpackUInt8();
    checksum = static_cast<uint8_t>(checksum + flags + heartRate + cadence);
    auto datum = std::make_shared<VLVorlaHRActivitySessionDatum>();
    datum->setDatumTimestamp(state.nextEntryTime);
    datum->setHeartRateBPM(heartRate);
    datum->setCadenceRPM(cadence);
    datums.push_back(datum);
    if (flags & 0x01) {
        auto marker = std::make_shared<VLVorlaHRActivitySessionMarker>();
        marker->setMarkerTimestamp(state.nextEntryTime);
        marker->setMarkerType(0);
        markers.push_back(marker);
    }
    // Time runs on for every entry, also for those of a block dropped later.
    state.nextEntryTime += std::chrono::seconds(state.sampleInterval);
    return ParseOutcome::ok;
}

ParseOutcome parseBlock(SessionParse& state) {
    VLVorlaHRActivitySession::Datums datums;
    VLVorlaHRActivitySession::Markers markers;
    uint8_t checksum = kChecksumSeed;
    for (int i = 0; i < kEntriesPerBlock; ++i) {
        uint64_t left = state.reader.remaining();
        if (left < state.footerLength + 1)
            return ParseOutcome::malformed;  // the block runs into the footer
        if (left == state.footerLength + 1)
            break;  // only the block's checksum is left
        ParseOutcome outcome = parseNextEntry(state, checksum, datums, markers);
        if (outcome != ParseOutcome::ok)
            return outcome;
    }
    if (state.reader.remaining() < state.footerLength + 1)
        return ParseOutcome::malformed;
    if (state.reader.unpackUInt8() != checksum)
        return ParseOutcome::ok;  // a damaged block loses its points only
    auto all = state.session->datums();
    all.insert(all.end(), datums.begin(), datums.end());
    state.session->setDatums(std::move(all));
    auto allMarkers = state.session->markers();
    allMarkers.insert(allMarkers.end(), markers.begin(), markers.end());
    state.session->setMarkers(std::move(allMarkers));
    return ParseOutcome::ok;
}

void trimSession(VLVorlaHRActivitySession& session, uint16_t trimCount) {
    auto datums = session.datums();
    datums.resize(datums.size() - trimCount);
    auto lastTime = datums.back()->datumTimestamp();
    VLVorlaHRActivitySession::Markers kept;
    for (const auto& marker : session.markers()) {
        if (marker->markerTimestamp() <= lastTime)
            kept.push_back(marker);
    }
    session.setDatums(std::move(datums));
    session.setMarkers(std::move(kept));
}

}  // namespace

uint32_t
VLVorlaPULSRXControlPointCh::getActivitySessionSummaryInfoPackedLengthForSessionSummaryInfoVersion(
    uint8_t version) {
    return version == 0 ? kSummaryLengthV0 : 0;
}

void VLVorlaPULSRXControlPointCh::updateFlagsInSessionObject(
    VLVorlaHRActivitySessionSummary* summary, uint16_t flags) {
    if (summary)
        summary->setMotionAnalysisEnabled(!(flags & 0x0001));
}

bool VLVorlaPULSRXControlPointCh::unpackActivitySessionInfoFromData(
    std::span<const uint8_t> data, uint64_t* offset, uint8_t version,
    VLVorlaHRActivitySessionSummary* summary) {
    uint64_t start = offset ? *offset : 0;
    if (version != 0 || !summary)
        return false;
    VLByteReader reader(data, start);
    if (reader.remaining() < kSummaryLengthV0)
        return false;
    readCommonFields(reader, *summary);
    summary->setAverageBPM(reader.unpackUInt8());
    summary->setTotalMotionCount(reader.unpackUInt32From24Bit());
    summary->setAverageCadenceRPM(summary->sessionDuration() > 0
                                      ? summary->totalMotionCount() / summary->sessionDuration()
                                      : 0);
    if (offset)
        *offset = reader.offset();
    return true;
}

bool VLVorlaPULSRXControlPointCh::unpackCurrentSessionInformationFromData(
    std::span<const uint8_t> data, uint64_t* offset, uint8_t version,
    VLVorlaHRActivitySessionSummary* summary) {
    uint64_t start = offset ? *offset : 0;
    if (version > 1 || !summary)
        return false;
    VLByteReader reader(data, start);
    if (reader.remaining() < (version == 0 ? kCurrentSessionLengthV0 : kCurrentSessionLengthV1))
        return false;
    readCommonFields(reader, *summary);
    if (version == 1) {
        summary->setAverageBPM(reader.unpackUInt8());
        summary->setTotalMotionCount(reader.unpackUInt32From24Bit());
    }
    if (offset)
        *offset = reader.offset();
    return true;
}

VLSessionPtr VLVorlaPULSRXControlPointCh::parseCompleteSessionData(std::span<const uint8_t> data,
                                                                   bool* outIsMalformed,
                                                                   bool* outIsUnsupported) {
    bool malformed = false;
    bool unsupported = false;
    auto finish = [&](VLSessionPtr result) {
        if (outIsMalformed)
            *outIsMalformed = malformed;
        if (outIsUnsupported)
            *outIsUnsupported = unsupported;
        return result;
    };

    SessionParse state{VLByteReader(data), std::make_shared<VLVorlaHRActivitySession>()};
    try {
        uint8_t version = state.reader.unpackUInt8();
        uint64_t offset = state.reader.offset();
        if (getActivitySessionSummaryInfoPackedLengthForSessionSummaryInfoVersion(version) == 0) {
            unsupported = true;
            return finish(nullptr);
        }
        if (!unpackActivitySessionInfoFromData(data, &offset, version, state.session.get())) {
            malformed = true;
            return finish(nullptr);
        }
        state.reader.setOffset(offset);
        uint16_t crc = state.reader.unpackUInt16();
        if (crc != crc16(data.first(offset))) {
            malformed = true;
            return finish(nullptr);
        }
        state.recordingScheme = state.reader.unpackUInt8();
        if (state.recordingScheme != 0) {
            unsupported = true;
            return finish(nullptr);
        }
        state.sampleInterval = state.reader.unpackUInt8();
        state.nextEntryTime = *state.session->startTimestamp();

        while (state.reader.remaining() > state.footerLength) {
            ParseOutcome outcome = parseBlock(state);
            if (outcome == ParseOutcome::malformed) {
                malformed = true;
                return finish(nullptr);
            }
            if (outcome == ParseOutcome::unsupported) {
                unsupported = true;
                return finish(nullptr);
            }
        }

        uint16_t trimCount = state.reader.unpackUInt16();
        uint8_t footerChecksum = state.reader.unpackUInt8();
        uint8_t expected =
            static_cast<uint8_t>(kChecksumSeed + (trimCount & 0xFF) + (trimCount >> 8));
        if (trimCount != 0 && footerChecksum == expected &&
            trimCount < state.session->datums().size()) {
            trimSession(*state.session, trimCount);
        }
    } catch (const VLUnpackBytesException&) {
        // A file that ends inside its header or footer.
        malformed = true;
        return finish(nullptr);
    }
    return finish(state.session);
}
