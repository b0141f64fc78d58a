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
// `ends`, when given, hears for each upload end the display receives whether it took the image.
inline sim::ble::AnswerRule answersFailingOnce(UploadEnd how, std::shared_ptr<bool> failNext,
                                               std::shared_ptr<std::vector<bool>> ends = nullptr) {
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
            case 0x07: {
                bool unanswered = failsHere(UploadEnd::EndUnanswered);
                bool refused = !unanswered && failsHere(UploadEnd::EndRefused);
                if (ends)
                    ends->push_back(!unanswered && !refused);
                if (unanswered)
                    return {};
                if (refused)
                    return {{transfer, {0x01, 0x07, 0x00}}};
                return {{transfer, {0x01, 0x07, 0x01}},
                        {cp, {0x01, 0x00, 0x00, 0x00, 0x1F, 0x00}, std::chrono::milliseconds(20)}};
            }
            default:
                return {};
        }
    };
    return rule;
}

// What a display runs, as it would tell from what reached it: the screen of the last image it
// took (its identifier and its pages, each hidden or not) and the page it shows, with the live
// page packets and page requests applied. It decodes images of pages with text elements only.
struct ScreenOnDisplay {
    std::string id;
    std::vector<bool> hiddenPages;  // by page number
    std::optional<uint8_t> shownPage;
};

// The screen an image holds; none when it is not one this decoder reads.
inline std::optional<ScreenOnDisplay> decodeScreen(const std::vector<uint8_t>& image) {
    size_t at = 0;
    auto take = [&](size_t n) -> std::optional<std::vector<uint8_t>> {
        if (at + n > image.size())
            return std::nullopt;
        std::vector<uint8_t> bytes(image.begin() + std::ptrdiff_t(at),
                                   image.begin() + std::ptrdiff_t(at + n));
        at += n;
        return bytes;
    };
    auto byte = [&]() -> std::optional<uint8_t> {
        auto b = take(1);
        return b ? std::optional<uint8_t>((*b)[0]) : std::nullopt;
    };
    ScreenOnDisplay screen;
    auto version = byte();
    auto idLength = byte();
    if (!version || !idLength)
        return std::nullopt;
    auto id = take(*idLength);
    auto buttons = byte();
    if (!id || !buttons || !take(*buttons))
        return std::nullopt;
    screen.id.assign(id->begin(), id->end());
    auto pages = byte();
    if (!pages)
        return std::nullopt;
    for (uint8_t p = 0; p < *pages; ++p) {
        auto header = take(*version >= 3 ? 6 : 4);
        if (!header || (*header)[0] != 0x01 || (*header)[1] != p)
            return std::nullopt;
        screen.hiddenPages.push_back((*header)[2] != 0);
        for (uint8_t e = 0; e < (*header)[3]; ++e) {
            // A text element: kind, key, hidden, frame, alignment, font, colour, length limit,
            // source, text.
            auto fields = take(12);
            auto length = byte();
            if (!fields || (*fields)[0] != 0x04 || !length || !take(*length))
                return std::nullopt;
        }
    }
    return screen;
}

// Replays what the display received, in order; `ends` says for each upload end whether the
// display took the image (see answersFailingOnce).
inline std::optional<ScreenOnDisplay> screenOnDisplay(
    const std::vector<sim::ble::WriteRecord>& writes, const std::vector<bool>& ends) {
    std::optional<ScreenOnDisplay> screen;
    std::vector<uint8_t> received;
    size_t announced = 0;
    size_t end = 0;
    for (const auto& w : writes) {
        const auto& v = w.value;
        if (v.empty())
            continue;
        uint16_t number = VLUUIDServices::shortUUID(w.characteristic);
        if (number == 0xE006 && v[0] == 0x03 && v.size() > 1) {
            if (screen && v[1] < screen->hiddenPages.size())
                screen->shownPage = v[1];
        } else if (number != 0xE007) {
            continue;
        } else if (v[0] == 0x03 && v.size() > 3) {
            announced = size_t(v[2]) | size_t(v[3]) << 8;
            received.clear();
        } else if (v[0] == 0x05 && v.size() > 2) {
            received.insert(received.end(), v.begin() + 2, v.end());
        } else if (v[0] == 0x07) {
            bool taken = end < ends.size() && ends[end];
            ++end;
            if (taken && received.size() >= announced) {
                screen = decodeScreen(std::vector<uint8_t>(
                    received.end() - std::ptrdiff_t(announced), received.end()));
                if (screen)
                    screen->shownPage = 0;  // a display shows its first page
            }
        } else if (v[0] == 0x0C) {
            screen.reset();
        } else if (v[0] == 0x0D && v.size() > 1 && screen) {
            for (size_t r = 0; r < v[1] && 3 + 2 * r < v.size(); ++r) {
                uint8_t page = v[2 + 2 * r];
                if (page < screen->hiddenPages.size())
                    screen->hiddenPages[page] = v[3 + 2 * r] != 0;
            }
        }
    }
    return screen;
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
