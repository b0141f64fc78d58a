#pragma once
// What the display service tests share: the answers a display gives to an upload, what an
// upload carried, and configurations of many empty pages. (The user defaults they write, memory
// calculator types and the application's identity, go to the scratch home every test process has.)

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VLConnector/btle/VLUUIDServices.h"
#include "sim/ble/World.h"

namespace displaytest {

// A display that holds no image: every digest check fails, the upload is accepted and every
// packet acknowledged. With `shownPage`, once an image is complete the display reports that
// page as shown on its control point.
inline sim::ble::AnswerRule uploadAnswers(std::optional<uint8_t> shownPage = std::nullopt) {
    auto cp = VLUUIDServices::uuidFromCharacteristicEnum(0xE006);
    auto transfer = VLUUIDServices::uuidFromCharacteristicEnum(0xE007);
    sim::ble::AnswerRule upload;
    upload.written = transfer;
    upload.respond = [transfer, cp,
                      shownPage](const platform::ble::Bytes& w) -> std::vector<sim::ble::Reply> {
        if (w.empty())
            return {};
        switch (w[0]) {
            case 0x0A:
                return {{transfer, {0x01, 0x0A, 0x00}}};
            case 0x03:
                return {{transfer, {0x01, 0x03, 0x01}}};
            case 0x05:
                return {{transfer, {0x02, w.size() > 1 ? w[1] : uint8_t(0)}}};
            case 0x07:
                if (shownPage)
                    return {{transfer, {0x01, 0x07, 0x01}},
                            {cp,
                             {0x01, 0x00, 0x00, *shownPage, 0x1F, 0x00},
                             std::chrono::milliseconds(5)}};
                return {{transfer, {0x01, 0x07, 0x01}}};
            default:
                return {};
        }
    };
    return upload;
}

// How a display without room for an image ends its upload.
enum class NoRoom { RefusesTheStart, StopsAnswering, RefusesTheEnd };

// The upload answers of a display with room for images of up to `room` bytes. An image it has
// no room for is refused when its upload starts (as the display's memory check does), or when
// it is complete, or its data packets go unanswered; smaller ones are taken, and once one is
// complete the display shows its first page. `beforeEndAnswer`, when set, runs as the display
// is about to answer the end of an image it takes.
inline sim::ble::AnswerRule answersWithRoomFor(size_t room, NoRoom how,
                                               std::function<void()> beforeEndAnswer = {}) {
    auto cp = VLUUIDServices::uuidFromCharacteristicEnum(0xE006);
    auto transfer = VLUUIDServices::uuidFromCharacteristicEnum(0xE007);
    auto announced = std::make_shared<size_t>(0);
    sim::ble::AnswerRule rule;
    rule.written = transfer;
    rule.respond = [=](const platform::ble::Bytes& w) -> std::vector<sim::ble::Reply> {
        if (w.empty())
            return {};
        if (w[0] == 0x03 && w.size() > 3)
            *announced = size_t(w[2]) | size_t(w[3]) << 8;
        bool noRoom = *announced > room;
        switch (w[0]) {
            case 0x0A:
                return {{transfer, {0x01, 0x0A, 0x00}}};
            case 0x03:
                return {{transfer,
                         {0x01, 0x03, uint8_t(noRoom && how == NoRoom::RefusesTheStart ? 0 : 1)}}};
            case 0x05:
                if (noRoom && how == NoRoom::StopsAnswering)
                    return {};
                return {{transfer, {0x02, w.size() > 1 ? w[1] : uint8_t(0)}}};
            case 0x07:
                if (noRoom && how == NoRoom::RefusesTheEnd)
                    return {{transfer, {0x01, 0x07, 0x00}}};
                if (beforeEndAnswer)
                    beforeEndAnswer();
                return {{transfer, {0x01, 0x07, 0x01}},
                        {cp, {0x01, 0x00, 0x00, 0x00, 0x1F, 0x00}, std::chrono::milliseconds(20)}};
            default:
                return {};
        }
    };
    return rule;
}

// Where an upload the display does not take ends: its start or its end refused, or no answer
// to its digest check, its start, a data packet or its end.
enum class UploadEnd {
    StartRefused,
    EndRefused,
    DigestUnanswered,
    StartUnanswered,
    DataUnanswered,
    EndUnanswered
};

inline const char* nameOf(UploadEnd end) {
    switch (end) {
        case UploadEnd::StartRefused:
            return "StartRefused";
        case UploadEnd::EndRefused:
            return "EndRefused";
        case UploadEnd::DigestUnanswered:
            return "DigestUnanswered";
        case UploadEnd::StartUnanswered:
            return "StartUnanswered";
        case UploadEnd::DataUnanswered:
            return "DataUnanswered";
        default:
            return "EndUnanswered";
    }
}

// The upload answers of a display that holds no image and takes every upload but one: while
// `failNext` is set, the next upload ends as `how` says (which clears it). Once an image is
// complete the display shows its first page.
inline sim::ble::AnswerRule answersFailingOnce(UploadEnd how, std::shared_ptr<bool> failNext) {
    auto cp = VLUUIDServices::uuidFromCharacteristicEnum(0xE006);
    auto transfer = VLUUIDServices::uuidFromCharacteristicEnum(0xE007);
    sim::ble::AnswerRule rule;
    rule.written = transfer;
    rule.respond = [=](const platform::ble::Bytes& w) -> std::vector<sim::ble::Reply> {
        if (w.empty())
            return {};
        auto failsHere = [&](UploadEnd here) {
            if (!*failNext || how != here)
                return false;
            *failNext = false;
            return true;
        };
        switch (w[0]) {
            case 0x0A:
                if (failsHere(UploadEnd::DigestUnanswered))
                    return {};
                return {{transfer, {0x01, 0x0A, 0x00}}};
            case 0x03:
                if (failsHere(UploadEnd::StartUnanswered))
                    return {};
                return {
                    {transfer, {0x01, 0x03, uint8_t(failsHere(UploadEnd::StartRefused) ? 0 : 1)}}};
            case 0x05:
                if (failsHere(UploadEnd::DataUnanswered))
                    return {};
                return {{transfer, {0x02, w.size() > 1 ? w[1] : uint8_t(0)}}};
            case 0x07:
                if (failsHere(UploadEnd::EndUnanswered))
                    return {};
                if (failsHere(UploadEnd::EndRefused))
                    return {{transfer, {0x01, 0x07, 0x00}}};
                return {{transfer, {0x01, 0x07, 0x01}},
                        {cp, {0x01, 0x00, 0x00, 0x00, 0x1F, 0x00}, std::chrono::milliseconds(20)}};
            default:
                return {};
        }
    };
    return rule;
}

// A configuration of `count` empty pages keyed p0, p1, ...
inline std::string emptyPages(int count) {
    std::string pages = R"({"pages": [)";
    for (int i = 0; i < count; ++i)
        pages += std::string(i ? "," : "") + R"({"key": "p)" + std::to_string(i) + R"("})";
    return pages + "]}";
}

// The bytes an upload carried: the payloads of its data packets (digest first, then image).
inline std::vector<uint8_t> uploadedBytes(const std::vector<std::vector<uint8_t>>& packets) {
    std::vector<uint8_t> bytes;
    for (const auto& p : packets)
        if (p.size() > 2 && p[0] == 0x05)
            bytes.insert(bytes.end(), p.begin() + 2, p.end());
    return bytes;
}

}  // namespace displaytest
