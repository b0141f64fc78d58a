#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fit/FitConvert.h"
#include "fit/FitRecords.h"
#include "fit/tests/FitAgreement.h"
#include "fit/tests/FitTestWriter.h"

using fittest::Bytes;
using fittest::Fields;
using fittest::Writer;

namespace {

using fittest::kByte, fittest::kEnum, fittest::kS16, fittest::kS32, fittest::kString, fittest::kU16,
    fittest::kU32, fittest::kU32Z, fittest::kU8;

struct Decoded {
    uint16_t number;
    Bytes record;
};

// Runs a whole file through a decoder, as the parsers do: the same buffer again after every
// result, up to the first result that is neither a message nor Continue, or a correct end with
// nothing after it (files stored back to back go on). Every file with a header is also held to
// the reference decoder.
struct DecodeRun {
    std::vector<Decoded> messages;
    FitConvertResult end = FitConvertResult::Continue;
    int filesEnded = 0;
};

DecodeRun decodeAll(FitDecoder& decoder, const Bytes& file, bool readHeader = true) {
    if (readHeader)
        fittest::expectDecoderAgreesWithReference(file);
    DecodeRun run;
    decoder.init(readHeader);
    for (;;) {
        const FitConvertResult r = decoder.read(file.data(), static_cast<uint32_t>(file.size()));
        if (r == FitConvertResult::EndOfFile) {
            ++run.filesEnded;
            if (decoder.currentOffset() < file.size())
                continue;
        }
        if (r != FitConvertResult::MessageAvailable) {
            run.end = r;
            return run;
        }
        const uint16_t number = decoder.messageNumber();
        const uint8_t* data = decoder.messageData();
        run.messages.push_back({number, Bytes(data, data + Fit_GetMesgSize(number))});
    }
}

DecodeRun decodeAll(const Bytes& file) {
    FitDecoder decoder;
    return decodeAll(decoder, file);
}

template <class Mesg>
Mesg as(const Decoded& d) {
    EXPECT_EQ(d.number, FitMesgNum<Mesg>::value);
    return FitRecordFromData<Mesg>(d.record.data());
}

Writer fileIdActivity() {
    Writer w;
    w.definition(0, 0, {{0, 1, kEnum}, {1, 2, kU16}, {2, 2, kU16}, {3, 4, kU32Z}, {4, 4, kU32}});
    w.data(0, Fields().u8(4).u16(1).u16(1234).u32(987654).u32(1000000000));
    return w;
}

}  // namespace

TEST(FitCRC, MatchesTheArcParametersAndClosesOnZero) {
    const std::string check = "123456789";
    EXPECT_EQ(FitCRC_Calc16(check.data(), check.size()), 0xBB3D);
    EXPECT_EQ(FitCRC_Get16(0, 0x01), 0xC0C1);
    Bytes data(300);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    // Longer than 255 bytes, and the data followed by its CRC sums to 0.
    const uint16_t crc = FitCRC_Calc16(data.data(), data.size());
    data.push_back(static_cast<uint8_t>(crc));
    data.push_back(static_cast<uint8_t>(crc >> 8));
    EXPECT_EQ(FitCRC_Calc16(data.data(), data.size()), 0);
}

TEST(FitProfile, LookupsFollowTheTable) {
    EXPECT_EQ(Fit_GetMesgDef(200), nullptr);
    ASSERT_NE(Fit_GetMesgDef(FIT_MESG_NUM_PAD), nullptr);
    EXPECT_EQ(Fit_GetMesgSize(FIT_MESG_NUM_PAD), 0);
    EXPECT_EQ(Fit_GetMesgSize(200), 0);
    EXPECT_EQ(Fit_GetMesgSize(FIT_MESG_NUM_FILE_ID), 15);
    EXPECT_EQ(Fit_GetMesgSize(FIT_MESG_NUM_USER_PROFILE), 45);
    EXPECT_EQ(Fit_GetMesgDefSize(Fit_GetMesgDef(FIT_MESG_NUM_FILE_ID)), 5 + 3 * 6);
    EXPECT_EQ(Fit_GetMesgDefSize(nullptr), 0);
    const FitMesgDef* record = Fit_GetMesgDef(FIT_MESG_NUM_RECORD);
    EXPECT_EQ(Fit_GetFieldOffset(record, 2), 28);
    EXPECT_EQ(Fit_GetFieldOffset(record, 30), 52);
    EXPECT_EQ(Fit_GetFieldOffset(record, 99), 255);
    ASSERT_NE(Fit_GetFieldDef(record, 8), nullptr);
    EXPECT_EQ(Fit_GetFieldDef(record, 8)->size, 3);
    EXPECT_EQ(Fit_GetFieldDef(record, 99), nullptr);
    EXPECT_EQ(Fit_GetArch(), 0);
}

TEST(FitProfile, InitMesgWritesEachBaseTypesInvalidValue) {
    static constexpr FitFieldDef fields[] = {{0, 1, 0x01}, {1, 2, 0x83}, {2, 4, 0x88},
                                             {3, 8, 0x89}, {4, 2, 0x8B}, {5, 3, 0x02}};
    const FitMesgDef def{999, 6, fields};
    uint8_t record[20];
    ASSERT_TRUE(Fit_InitMesg(&def, record));
    const Bytes expected = {0x7F, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x4F, 0,    0,    0,
                            0,    0,    0,    0xF0, 0x43, 0x00, 0x00, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(Bytes(record, record + 20), expected);

    static constexpr FitFieldDef unknown[] = {{0, 1, 0x1F}};
    const FitMesgDef bad{999, 1, unknown};
    EXPECT_FALSE(Fit_InitMesg(&bad, record));
    EXPECT_FALSE(Fit_InitMesg(nullptr, record));
}

TEST(FitDecoder, HeaderOnlyFilesEndAtOnce) {
    for (uint8_t headerSize : {14, 12, 20}) {
        SCOPED_TRACE(static_cast<int>(headerSize));
        const DecodeRun run = decodeAll(Writer().file(headerSize));
        EXPECT_TRUE(run.messages.empty());
        EXPECT_EQ(run.end, FitConvertResult::EndOfFile);
    }
}

TEST(FitDecoder, DecodesAnActivityToExactFieldValues) {
    Writer w = fileIdActivity();
    fittest::appendRecords(w, 2, 1000);
    const DecodeRun run = decodeAll(w.file());
    ASSERT_EQ(run.messages.size(), 3u);
    EXPECT_EQ(run.end, FitConvertResult::EndOfFile);

    const auto fileId = as<FitFileIdMesg>(run.messages[0]);
    EXPECT_EQ(fileId.type, 4);
    EXPECT_EQ(fileId.manufacturer, 1);
    EXPECT_EQ(fileId.product, 1234);
    EXPECT_EQ(fileId.serial_number, 987654u);
    EXPECT_EQ(fileId.time_created, 1000000000u);
    EXPECT_EQ(fileId.number, 0xFFFF);  // not in the file

    const auto second = as<FitRecordMesg>(run.messages[2]);
    EXPECT_EQ(second.timestamp, 1001u);
    EXPECT_EQ(second.position_lat, 0x20000001);
    EXPECT_EQ(second.position_long, 0x0FFFFFFF);
    EXPECT_EQ(second.distance, 450u);
    EXPECT_EQ(second.altitude, 2501);
    EXPECT_EQ(second.speed, 4501);
    EXPECT_EQ(second.power, 201);
    EXPECT_EQ(second.heart_rate, 121);
    EXPECT_EQ(second.cadence, 86);
    EXPECT_EQ(second.grade, 0x7FFF);
    EXPECT_EQ(second.temperature, 0x7F);
    EXPECT_EQ(second.total_cycles, 0xFFFFFFFFu);
    const uint8_t invalidBytes[3] = {0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(second.compressed_speed_distance, invalidBytes, 3), 0);
}

TEST(FitDecoder, FileIdWithOnlyItsTypeKeepsInvalidValues) {
    Writer w;
    w.definition(0, 0, {{0, 1, kEnum}}).data(0, Fields().u8(2));
    const DecodeRun run = decodeAll(w.file());
    ASSERT_EQ(run.messages.size(), 1u);
    const auto fileId = as<FitFileIdMesg>(run.messages[0]);
    EXPECT_EQ(fileId.type, 2);
    EXPECT_EQ(fileId.serial_number, 0u);
    EXPECT_EQ(fileId.time_created, 0xFFFFFFFFu);
    EXPECT_EQ(fileId.manufacturer, 0xFFFF);
    EXPECT_EQ(fileId.product, 0xFFFF);
    EXPECT_EQ(fileId.number, 0xFFFF);
}

TEST(FitDecoder, WrongCrcsEndInAnError) {
    Bytes badFileCrc = fileIdActivity().file();
    badFileCrc.back() ^= 0x01;
    Bytes badHeaderCrc = fileIdActivity().file();
    badHeaderCrc[12] ^= 0x01;
    for (const Bytes& file : {badFileCrc, badHeaderCrc}) {
        const DecodeRun run = decodeAll(file);
        EXPECT_EQ(run.messages.size(), 1u);  // decoded before the end was reached
        EXPECT_EQ(run.end, FitConvertResult::Error);
    }
}

TEST(FitDecoder, CompressedTimestampAdvancesFromTheLastFullOne) {
    Writer w;
    w.definition(3, 20, {{253, 4, kU32}, {3, 1, kU8}});
    w.data(3, Fields().u32(1000).u8(90));
    w.definition(2, 20, {{3, 1, kU8}});
    w.compressed(2, 5, Fields().u8(91));  // 1000 + ((5 - 8) mod 32) = 1029
    w.compressed(2, 7, Fields().u8(92));  // + 2 = 1031
    w.compressed(2, 3, Fields().u8(93));  // rolls over: + 28 = 1059
    const DecodeRun run = decodeAll(w.file());
    ASSERT_EQ(run.messages.size(), 4u);
    EXPECT_EQ(as<FitRecordMesg>(run.messages[1]).timestamp, 1029u);
    EXPECT_EQ(as<FitRecordMesg>(run.messages[1]).heart_rate, 91);
    EXPECT_EQ(as<FitRecordMesg>(run.messages[2]).timestamp, 1031u);
    EXPECT_EQ(as<FitRecordMesg>(run.messages[3]).timestamp, 1059u);
}

// Every message's own timestamp moves the base that compressed timestamps count from, whether
// the profile knows the message or not, and wherever the field lies in it: a record at 1000,
// then a message with a timestamp of 2000 (low five bits 16), then a compressed header with
// offset 19 gives 2003. An invalid timestamp leaves the base at 1000 (1000 + 11 = 1011).
TEST(FitDecoder, CompressedTimestampCountsFromEveryMessagesTimestamp) {
    struct Case {
        const char* name;
        void (*write)(Writer&);
        uint32_t expected;
    };
    const Case cases[] = {
        {"a message the profile does not know",
         [](Writer& w) {
             w.definition(4, 200, {{1, 2, kU16}, {253, 4, kU32}});
             w.data(4, Fields().u16(7).u32(2000));
         },
         2003},
        {"the same, big-endian",
         [](Writer& w) {
             w.definition(4, 200, {{253, 4, kU32}, {1, 2, kU16}}, true);
             w.data(4, Fields(true).u32(2000).u16(7));
         },
         2003},
        {"a known message whose profile has no timestamp, after its stored fields",
         [](Writer& w) {
             w.definition(4, 0, {{0, 1, kEnum}, {253, 4, kU32}});
             w.data(4, Fields().u8(4).u32(2000));
         },
         2003},
        {"a known message with none of its profile's fields",
         [](Writer& w) {
             w.definition(4, 78, {{253, 4, kU32}});
             w.data(4, Fields().u32(2000));
         },
         2003},
        {"an invalid timestamp",
         [](Writer& w) {
             w.definition(4, 200, {{253, 4, kU32}});
             w.data(4, Fields().u32(0xFFFFFFFF));
         },
         1011},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Writer w;
        w.definition(3, 20, {{253, 4, kU32}, {3, 1, kU8}});
        w.data(3, Fields().u32(1000).u8(90));
        c.write(w);
        w.definition(2, 20, {{3, 1, kU8}});
        w.compressed(2, 19, Fields().u8(91));
        const DecodeRun run = decodeAll(w.file());
        EXPECT_EQ(run.end, FitConvertResult::EndOfFile);
        ASSERT_FALSE(run.messages.empty());
        const auto last = as<FitRecordMesg>(run.messages.back());
        EXPECT_EQ(last.heart_rate, 91);
        EXPECT_EQ(last.timestamp, c.expected);
    }
}

TEST(FitDecoder, BigEndianDefinitionsArriveInHostOrder) {
    Writer w;
    w.definition(1, 20, {{253, 4, kU32}, {2, 2, kU16}, {9, 2, kS16}, {0, 4, kS32}, {3, 1, kU8}},
                 true);
    w.data(1, Fields(true).u32(0x01020304).u16(0x1234).u16(0xFF38).u32(0x40000000).u8(77));
    const DecodeRun run = decodeAll(w.file());
    ASSERT_EQ(run.messages.size(), 1u);
    const auto record = as<FitRecordMesg>(run.messages[0]);
    EXPECT_EQ(record.timestamp, 0x01020304u);
    EXPECT_EQ(record.altitude, 0x1234);
    EXPECT_EQ(record.grade, -200);
    EXPECT_EQ(record.position_lat, 0x40000000);
    EXPECT_EQ(record.heart_rate, 77);
}

TEST(FitDecoder, FieldsAreCutOrPaddedToTheProfileSize) {
    Writer w;
    // distance (uint32) sent in 2 bytes, heart_rate (uint8) in 3, friendly_name cut inside the
    // two-byte character U+00E9.
    w.definition(0, 20, {{5, 2, kU32}, {3, 3, kU8}, {4, 1, kU8}});
    w.data(0, Fields().u16(0x1234).raw({150, 151, 152}).u8(88));
    w.definition(1, 3, {{0, 4, kString}, {1, 1, kEnum}});
    w.data(1, Fields().raw({'a', 'b', 0xC3, 0xA9}).u8(1));
    w.definition(2, 3, {{0, 3, kString}});
    w.data(2, Fields().raw({'a', 'b', 0xC3}));
    const DecodeRun run = decodeAll(w.file());
    ASSERT_EQ(run.messages.size(), 3u);
    const auto record = as<FitRecordMesg>(run.messages[0]);
    EXPECT_EQ(record.distance, 0xFFFF1234u);
    EXPECT_EQ(record.heart_rate, 150);
    EXPECT_EQ(record.cadence, 88);
    const auto whole = as<FitUserProfileMesg>(run.messages[1]);
    EXPECT_EQ(std::string(whole.friendly_name), "ab\xC3\xA9");
    EXPECT_EQ(whole.gender, 1);
    const auto cut = as<FitUserProfileMesg>(run.messages[2]);
    EXPECT_EQ(Bytes(cut.friendly_name, cut.friendly_name + 4), (Bytes{'a', 'b', 0, 0}));
}

// A definition may carry 255 fields of up to 255 bytes each: data messages of up to 65025
// bytes are decoded, or skipped, whole.
TEST(FitDecoder, MessagesLongerThan255BytesAreReadWhole) {
    const Bytes fill200(200, 0xAB), fill255(255, 0xCD);
    Writer w;
    // Stored fields on both sides of long fields the profile does not have: 461 bytes.
    w.definition(0, 20,
                 {{253, 4, kU32}, {99, 200, kByte}, {3, 1, kU8}, {98, 255, kByte}, {4, 1, kU8}});
    w.data(0, Fields().u32(5000).raw(fill200).u8(150).raw(fill255).u8(90));
    // Big-endian, a speed after 510 bytes.
    w.definition(1, 20, {{99, 255, kByte}, {98, 255, kByte}, {6, 2, kU16}}, true);
    w.data(1, Fields(true).raw(fill255).raw(fill255).u16(0x1234));
    // A message the profile does not have, of the largest size; its bytes would be read as
    // headers of undefined or new messages if any were taken for one.
    w.definition(2, 200, std::vector<fittest::FieldDef>(255, {1, 255, kByte}));
    w.data(2, Fields().raw(Bytes(255 * 255, 0x4E)));
    // A known message with none of its profile's fields, 400 bytes.
    w.definition(3, 20, {{99, 200, kByte}, {98, 200, kByte}});
    w.data(3, Fields().raw(Bytes(400, 0x0E)));
    // A profile field defined 255 times, 255 bytes each: the last definition counts.
    std::vector<fittest::FieldDef> repeated(255, {3, 255, kU8});
    repeated.front() = {253, 4, kU32};
    Fields repeatedData;
    repeatedData.u32(5002);
    for (unsigned i = 1; i < 255; ++i)
        repeatedData.raw(Bytes(255, static_cast<uint8_t>(i)));
    w.definition(4, 20, repeated);
    w.data(4, repeatedData);
    w.data(0, Fields().u32(5001).raw(fill200).u8(151).raw(fill255).u8(91));

    const DecodeRun run = decodeAll(w.file());
    EXPECT_EQ(run.end, FitConvertResult::EndOfFile);
    ASSERT_EQ(run.messages.size(), 4u);
    const auto first = as<FitRecordMesg>(run.messages[0]);
    EXPECT_EQ(first.timestamp, 5000u);
    EXPECT_EQ(first.heart_rate, 150);
    EXPECT_EQ(first.cadence, 90);
    const auto bigEndian = as<FitRecordMesg>(run.messages[1]);
    EXPECT_EQ(bigEndian.speed, 0x1234);
    EXPECT_EQ(bigEndian.heart_rate, 0xFF);
    const auto repeatedRecord = as<FitRecordMesg>(run.messages[2]);
    EXPECT_EQ(repeatedRecord.timestamp, 5002u);
    EXPECT_EQ(repeatedRecord.heart_rate, 254);
    const auto last = as<FitRecordMesg>(run.messages[3]);
    EXPECT_EQ(last.timestamp, 5001u);
    EXPECT_EQ(last.heart_rate, 151);
    EXPECT_EQ(last.cadence, 91);
}

TEST(FitDecoder, SkipsMessagesAndFieldsOutsideTheProfile) {
    Writer w;
    w.definition(0, 200, {{0, 4, kU32}, {1, 2, kU16}});
    w.data(0, Fields().u32(1).u16(2));
    w.definition(1, 20, {{99, 2, kU16}});  // a known message with none of its profile's fields
    w.data(1, Fields().u16(5));
    w.definition(2, 20, {{99, 2, kU16}, {3, 1, kU8}, {98, 1, kU8}});
    w.data(2, Fields().u16(5).u8(66).u8(7));
    w.definition(3, FIT_MESG_NUM_PAD, {});
    w.data(3, Fields());
    const DecodeRun run = decodeAll(w.file());
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(as<FitRecordMesg>(run.messages[0]).heart_rate, 66);
    EXPECT_EQ(run.end, FitConvertResult::EndOfFile);
}

TEST(FitDecoder, HeaderResults) {
    Bytes notFit = Writer().file();
    notFit[11] = 'X';
    EXPECT_EQ(decodeAll(notFit).end, FitConvertResult::NotFitFile);
    EXPECT_EQ(decodeAll(Writer().file(14, 0x20)).end,
              FitConvertResult::ProtocolVersionNotSupported);
    EXPECT_EQ(decodeAll(Writer().file(14, 0x1F)).end, FitConvertResult::EndOfFile);
}

TEST(FitDecoder, FileEndingInsideARecordIsAnError) {
    Writer w;
    w.definition(0, 20, {{253, 4, kU32}, {3, 1, kU8}});
    w.raw({0x00, 0x01, 0x02});  // two bytes short of the message
    EXPECT_EQ(decodeAll(w.file()).end, FitConvertResult::Error);

    // A file cut short of the size its header gives: the whole buffer is used up waiting.
    Bytes cut = fileIdActivity().file();
    cut.resize(cut.size() - 5);
    const DecodeRun run = decodeAll(cut);
    EXPECT_EQ(run.end, FitConvertResult::Continue);
}

TEST(FitDecoder, ByteAtATimeGivesTheSameMessages) {
    Writer w = fileIdActivity();
    fittest::appendRecords(w, 5, 400);
    const Bytes file = w.file();
    const DecodeRun whole = decodeAll(file);

    FitDecoder decoder;
    decoder.init(true);
    std::vector<uint16_t> numbers;
    FitConvertResult last = FitConvertResult::Continue;
    for (uint8_t byte : file) {
        FitConvertResult r;
        while ((r = decoder.read(&byte, 1)) == FitConvertResult::MessageAvailable)
            numbers.push_back(decoder.messageNumber());
        last = r;
    }
    EXPECT_EQ(last, FitConvertResult::EndOfFile);
    ASSERT_EQ(numbers.size(), whole.messages.size());
    EXPECT_EQ(numbers.back(), FIT_MESG_NUM_RECORD);
}

TEST(FitDecoder, DecodersKeepTheirOwnState) {
    Writer a = fileIdActivity();
    fittest::appendRecords(a, 3, 100);
    Writer b;
    b.definition(0, 30, {{253, 4, kU32}, {0, 2, kU16}});
    b.data(0, Fields().u32(5).u16(7050)).data(0, Fields().u32(6).u16(7060));
    const Bytes fa = a.file(), fb = b.file();
    FitDecoder da, db;
    da.init(true);
    db.init(true);
    std::vector<uint16_t> weights;
    bool endedB = false;
    int recordsA = 0;
    for (int i = 0; i < 6; ++i) {
        if (da.read(fa.data(), static_cast<uint32_t>(fa.size())) ==
                FitConvertResult::MessageAvailable &&
            da.messageNumber() == FIT_MESG_NUM_RECORD)
            ++recordsA;
        // Once b has ended, handing its bytes again would read them as a following file.
        if (endedB)
            continue;
        const FitConvertResult r = db.read(fb.data(), static_cast<uint32_t>(fb.size()));
        if (r == FitConvertResult::MessageAvailable)
            weights.push_back(FitRecordFromData<FitWeightScaleMesg>(db.messageData()).weight);
        endedB = r == FitConvertResult::EndOfFile;
    }
    EXPECT_EQ(recordsA, 3);
    EXPECT_EQ(weights, (std::vector<uint16_t>{7050, 7060}));
    EXPECT_TRUE(endedB);
}

TEST(FitDecoder, InitForgetsTheLastFilesDefinitions) {
    FitDecoder decoder;
    Writer defined = fileIdActivity();
    EXPECT_EQ(decodeAll(decoder, defined.file()).end, FitConvertResult::EndOfFile);
    // The same data message without its definition, in a new file.
    Writer orphan;
    orphan.data(0, Fields().u8(4).u16(1).u16(1234).u32(987654).u32(1000000000));
    const DecodeRun run = decodeAll(decoder, orphan.file());
    EXPECT_TRUE(run.messages.empty());
    EXPECT_EQ(run.end, FitConvertResult::Error);
}

// FIT files stored back to back: each is read in turn with its own definitions, running
// timestamp and CRC; what comes after a correct end is held to being a FIT file.
TEST(FitDecoder, FilesStoredBackToBackAreReadInTurn) {
    Writer first = fileIdActivity();
    fittest::appendRecords(first, 2, 1000);  // the running timestamp ends at 1001
    Writer second;
    second.definition(1, 20, {{3, 1, kU8}});
    second.compressed(1, 5, Fields().u8(77));  // 5 s from this file's start, not from 1001
    Writer orphan;                             // local type 0 is defined in the first file only
    orphan.data(0, Fields().u8(4).u16(1).u16(1234).u32(987654).u32(1000000000));
    Bytes badCrc = second.file();
    badCrc.back() ^= 0x01;
    Bytes cut = second.file();
    cut.pop_back();
    const Bytes notFit = {14, 0x10, 0, 0, 0, 0, 0, 0, '.', 'F', 'I', 'X', 0, 0, 0, 0};

    struct Case {
        const char* name;
        Bytes after;
        FitConvertResult end;
        size_t messages;
        int filesEnded;
    };
    const std::vector<Case> cases = {
        {"two files", second.file(), FitConvertResult::EndOfFile, 4, 2},
        {"three files", fittest::chained({second.file(), Writer().file(12)}),
         FitConvertResult::EndOfFile, 4, 3},
        {"the second's CRC wrong", badCrc, FitConvertResult::Error, 4, 1},
        {"the second cut short", cut, FitConvertResult::Continue, 4, 1},
        {"the second using the first's definition", orphan.file(), FitConvertResult::Error, 3, 1},
        {"not FIT after the end", notFit, FitConvertResult::NotFitFile, 3, 1},
        {"a zero byte after the end", {0}, FitConvertResult::Error, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodeRun run = decodeAll(fittest::chained({first.file(), c.after}));
        EXPECT_EQ(run.end, c.end);
        EXPECT_EQ(run.filesEnded, c.filesEnded);
        ASSERT_EQ(run.messages.size(), c.messages);
        EXPECT_EQ(as<FitRecordMesg>(run.messages[2]).timestamp, 1001u);
        if (c.messages == 4) {
            const auto record = as<FitRecordMesg>(run.messages[3]);
            EXPECT_EQ(record.timestamp, 5u);
            EXPECT_EQ(record.heart_rate, 77);
        }
    }
}

TEST(FitDecoder, WithoutHeaderDecodesBareMessages) {
    Writer w = fileIdActivity();
    fittest::appendRecords(w, 2, 50);
    FitDecoder decoder;
    const DecodeRun run = decodeAll(decoder, w.body(), false);
    EXPECT_EQ(run.messages.size(), 3u);
    EXPECT_EQ(run.end, FitConvertResult::Continue);
    EXPECT_EQ(decoder.currentOffset(), 0u);
}

TEST(FitDecoder, RestoreFieldsCopiesWhatTheDefinitionLacks) {
    Writer w;
    w.definition(0, 20, {{253, 4, kU32}, {3, 1, kU8}, {4, 1, kU8}});
    w.data(0, Fields().u32(10).u8(100).u8(80));
    w.definition(0, 20, {{253, 4, kU32}, {3, 1, kU8}});
    w.data(0, Fields().u32(11).u8(101));
    const Bytes file = w.file();
    FitDecoder decoder;
    decoder.init(true);
    ASSERT_EQ(decoder.read(file.data(), static_cast<uint32_t>(file.size())),
              FitConvertResult::MessageAvailable);
    const Bytes previous(decoder.messageData(), decoder.messageData() + 53);
    ASSERT_EQ(decoder.read(file.data(), static_cast<uint32_t>(file.size())),
              FitConvertResult::MessageAvailable);
    decoder.restoreFields(previous.data());
    const auto record = FitRecordFromData<FitRecordMesg>(decoder.messageData());
    EXPECT_EQ(record.timestamp, 11u);
    EXPECT_EQ(record.heart_rate, 101);
    EXPECT_EQ(record.cadence, 80);
}

TEST(FitConvert, FreeFunctionsUseTheDefaultDecoder) {
    const Bytes file = fileIdActivity().file();
    FitConvert_Init(true);
    ASSERT_EQ(FitConvert_Read(file.data(), static_cast<uint32_t>(file.size())),
              FitConvertResult::MessageAvailable);
    EXPECT_EQ(FitConvert_GetMessageNumber(), FIT_MESG_NUM_FILE_ID);
    EXPECT_EQ(FitRecordFromData<FitFileIdMesg>(FitConvert_GetMessageData()).product, 1234);
    EXPECT_EQ(VLFitConvert_CurrentOffset(), file.size() - 2);
    EXPECT_EQ(FitConvert_Read(file.data(), static_cast<uint32_t>(file.size())),
              FitConvertResult::EndOfFile);
}

// A read function over the bytes of a file.
FitReadFunction readerOf(const Bytes& file) {
    return [&file](void* destination, uint32_t offset, uint32_t count) {
        if (offset >= file.size())
            return 0u;
        const uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(file.size()) - offset);
        std::memcpy(destination, file.data() + offset, n);
        return n;
    };
}

uint32_t le32At(const Bytes& file, uint32_t offset) {
    uint32_t value = 0;
    std::memcpy(&value, file.data() + offset, 4);
    return value;
}

TEST(FitConvert, LookupMessageFindsAnOccurrence) {
    Writer w = fileIdActivity();
    fittest::appendRecords(w, 3, 700);
    const Bytes file = w.file();
    const FitReadFunction read = readerOf(file);
    uint32_t offset = 0;
    EXPECT_EQ(Fit_LookupMessage(FIT_MESG_NUM_RECORD, 1, &offset, read, true), 0);
    uint32_t timestamp = 0;
    std::memcpy(&timestamp, file.data() + offset, 4);
    EXPECT_EQ(timestamp, 701u);
    EXPECT_EQ(Fit_LookupMessage(FIT_MESG_NUM_FILE_ID, 0xFFFF, &offset, read, true), 0);
    EXPECT_EQ(Fit_LookupMessage(FIT_MESG_NUM_SESSION, 0, &offset, read, true), 0xFF);
}

// The walk ends with the data its header announces: it never reads the CRC as a message, nor
// answers a message that runs past the end; it goes on into files stored back to back.
TEST(FitConvert, LookupMessageStaysWithinEachFilesData) {
    // A file whose first CRC byte would read as a data message of local type 0 (the records).
    Bytes file;
    for (uint32_t start = 0; file.empty() || (file[file.size() - 2] & 0xCF) != 0; ++start) {
        Writer w = fileIdActivity();
        fittest::appendRecords(w, 2, start);
        file = w.file();
    }
    uint32_t offset = 0;
    EXPECT_EQ(Fit_LookupMessage(FIT_MESG_NUM_RECORD, 1, &offset, readerOf(file), true), 0);
    EXPECT_EQ(Fit_LookupMessage(FIT_MESG_NUM_RECORD, 2, &offset, readerOf(file), true), 0xFF);

    // A header whose data ends inside the last record.
    Bytes cut = file;
    const uint32_t shorter = le32At(cut, 4) - 3;
    std::memcpy(cut.data() + 4, &shorter, 4);
    EXPECT_EQ(Fit_LookupMessage(FIT_MESG_NUM_RECORD, 0, &offset, readerOf(cut), true), 0);
    EXPECT_EQ(Fit_LookupMessage(FIT_MESG_NUM_RECORD, 1, &offset, readerOf(cut), true), 0xFF);

    // Not FIT, or of a protocol the decoder does not read.
    Bytes notFit = file;
    notFit[9] = 'X';
    EXPECT_EQ(Fit_LookupMessage(FIT_MESG_NUM_RECORD, 0, &offset, readerOf(notFit), true), 0xFF);
    Writer newer = fileIdActivity();
    const Bytes newerFile = newer.file(14, 0x20);
    EXPECT_EQ(Fit_LookupMessage(FIT_MESG_NUM_FILE_ID, 0, &offset, readerOf(newerFile), true), 0xFF);

    // Past a message of 510 bytes and into the next of files stored back to back.
    Writer second;
    second.definition(3, 200, {{0, 255, kByte}, {1, 255, kByte}});
    second.data(3, Fields().raw(Bytes(510, 0x40)));
    second.definition(5, 20, {{253, 4, kU32}});
    second.data(5, Fields().u32(9000));
    const Bytes both = fittest::chained({file, second.file(12)});
    EXPECT_EQ(Fit_LookupMessage(FIT_MESG_NUM_RECORD, 2, &offset, readerOf(both), true), 5);
    EXPECT_EQ(le32At(both, offset), 9000u);
    EXPECT_EQ(Fit_LookupMessage(FIT_MESG_NUM_RECORD, 3, &offset, readerOf(both), true), 0xFF);
}

// Odd chains: many empty files, headers of 12, 14 (CRC left 0) and 16 bytes, a file with no
// data, a later file using a local type only an earlier one defined. The decoder and the
// lookup agree on where each file's messages are, and neither carries a definition across.
TEST(FitConvert, LookupAndDecoderWalkOddChainsAlike) {
    Writer records = fileIdActivity();
    fittest::appendRecords(records, 2, 300);
    Writer late;
    late.definition(7, 20, {{253, 4, kU32}});
    late.data(7, Fields().u32(4242));
    Writer orphan;  // local type 0 is a record only in an earlier file
    orphan.data(0, Fields().u8(4).u16(1).u16(1234).u32(987654).u32(1000000000));
    Bytes zeroHeaderCrc = late.file(14);
    zeroHeaderCrc[12] = zeroHeaderCrc[13] = 0;
    const uint16_t crc = FitCRC_Calc16(zeroHeaderCrc.data(), zeroHeaderCrc.size() - 2);
    zeroHeaderCrc[zeroHeaderCrc.size() - 2] = static_cast<uint8_t>(crc);
    zeroHeaderCrc[zeroHeaderCrc.size() - 1] = static_cast<uint8_t>(crc >> 8);
    Bytes manyEmpty;
    for (int i = 0; i < 2000; ++i) {
        const Bytes empty = Writer().file(i % 2 ? 12 : 14);
        manyEmpty.insert(manyEmpty.end(), empty.begin(), empty.end());
    }

    struct Case {
        const char* name;
        Bytes file;
        int filesEnded;          // by the decoder
        FitConvertResult end;    // of the decoder
        uint8_t lateLocalType;   // the lookup's answer for the record after the first file's two
    };
    const std::vector<Case> cases = {
        {"many empty files between", fittest::chained({records.file(), manyEmpty, late.file()}),
         2002, FitConvertResult::EndOfFile, 7},
        {"a 12-byte header", fittest::chained({records.file(), late.file(12)}), 2,
         FitConvertResult::EndOfFile, 7},
        {"a 14-byte header with no header CRC", fittest::chained({records.file(), zeroHeaderCrc}),
         2, FitConvertResult::EndOfFile, 7},
        {"a 16-byte header", fittest::chained({records.file(), late.file(16)}), 2,
         FitConvertResult::EndOfFile, 7},
        {"an earlier file's local type", fittest::chained({records.file(), orphan.file()}), 1,
         FitConvertResult::Error, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodeRun run = decodeAll(c.file);
        EXPECT_EQ(run.end, c.end);
        EXPECT_EQ(run.filesEnded, c.filesEnded);
        uint32_t offset = 0;
        EXPECT_EQ(Fit_LookupMessage(FIT_MESG_NUM_RECORD, 1, &offset, readerOf(c.file), true), 0);
        EXPECT_EQ(le32At(c.file, offset), 301u);
        EXPECT_EQ(Fit_LookupMessage(FIT_MESG_NUM_RECORD, 2, &offset, readerOf(c.file), true),
                  c.lateLocalType);
        if (c.lateLocalType != 0xFF) {
            EXPECT_EQ(le32At(c.file, offset), 4242u);
            ASSERT_EQ(run.messages.size(), 4u);
            EXPECT_EQ(as<FitRecordMesg>(run.messages[3]).timestamp, 4242u);
        }
        EXPECT_EQ(Fit_LookupMessage(FIT_MESG_NUM_RECORD, 3, &offset, readerOf(c.file), true),
                  0xFF);
        EXPECT_EQ(Fit_LookupMessage(FIT_MESG_NUM_RECORD, 0xFFFE, &offset, readerOf(c.file), true),
                  0xFF);
    }
}
