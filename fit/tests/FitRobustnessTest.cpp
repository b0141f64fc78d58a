// Malformed files: a corpus of named bad files, each once a way to break the decoder, and a
// bounded random-mutation run over valid files. Every input must end in a result without
// touching memory it does not own (the tests run under the sanitizers).

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <span>

#include "VLConnector/core/VLAPIDebugLog.h"
#include "fit/FitDecoder.h"
#include "fit/VLFitParser.h"
#include "fit/tests/FitAgreement.h"
#include "fit/tests/FitTestWriter.h"

using fittest::Bytes;
using fittest::Fields;
using fittest::Writer;

namespace {

// Decodes to the first result that is neither a message nor Continue (Continue when the
// bytes run out first), counting messages.
FitConvertResult finalResult(const Bytes& file, int* messages = nullptr) {
    FitDecoder decoder;
    decoder.init(true);
    int count = 0;
    for (;;) {
        const FitConvertResult r = decoder.read(file.data(), static_cast<uint32_t>(file.size()));
        if (r != FitConvertResult::MessageAvailable) {
            if (messages)
                *messages = count;
            return r;
        }
        ++count;
    }
}

std::string hex(const Bytes& bytes) {
    std::string out;
    char byte[4];
    for (uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, "%02X ", b);
        out += byte;
    }
    return out;
}

Bytes withHeader(Bytes header) {
    return header;
}

// A record message of count fields of one number and size, each byte its field's index.
Bytes manyFields(uint8_t count, uint8_t fieldNum, uint8_t size) {
    std::vector<fittest::FieldDef> fields(count, fittest::FieldDef{fieldNum, size, 0x02});
    Bytes data;
    for (unsigned i = 0; i < count; ++i)
        data.insert(data.end(), size, static_cast<uint8_t>(i));
    Writer w;
    w.definition(0, 20, fields);
    w.data(0, Fields().raw(data));
    return w.file();
}

// Keeps the parse-stopped lines of thousands of bad files off the test output.
struct QuietLog : VLDebugLoggerDelegate {
    QuietLog() { VLDebugLogger::setDelegate(this); }
    ~QuietLog() override { VLDebugLogger::setDelegate(nullptr); }
    void logVLConnectorAsync(bool, int32_t, int32_t, int32_t, const char*, const char*, int32_t,
                             const std::any&, const std::string&) override {
        ++lines;
    }
    int lines = 0;
};

struct BadFile {
    const char* name;
    Bytes bytes;
    FitConvertResult expected;
    int messages = -1;  // -1: any number
};

std::vector<BadFile> corpus() {
    std::vector<BadFile> files;
    // Header sizes below 12 leave the data size and the ".FIT" mark unread.
    files.push_back(
        {"header_size_zero", withHeader({0, 0x10, 0, 0, 0, 0, 0, 0}), FitConvertResult::Error});
    files.push_back({"header_size_eleven",
                     withHeader({11, 0x10, 0, 0, 0, 0, 0, 0, '.', 'F', 'I', '.', 'F', 'I', 'T'}),
                     FitConvertResult::Error});
    // Field sizes adding up past 255 bytes: the message is decoded (or skipped) whole.
    files.push_back(
        {"definition_sizes_over_255", manyFields(2, 3, 200), FitConvertResult::EndOfFile, 1});
    files.push_back(
        {"definition_sizes_exactly_256", manyFields(4, 99, 64), FitConvertResult::EndOfFile, 0});
    files.push_back(
        {"definition_sizes_largest", manyFields(255, 99, 255), FitConvertResult::EndOfFile, 0});
    // One profile field defined more often than the profile has fields: the last one counts.
    files.push_back(
        {"definition_47_stored_fields", manyFields(47, 3, 1), FitConvertResult::EndOfFile, 1});
    files.push_back(
        {"definition_255_stored_fields", manyFields(255, 3, 255), FitConvertResult::EndOfFile, 1});
    {
        Writer w;
        w.data(5, Fields().u32(1));
        files.push_back({"data_of_undefined_local_type", w.file(), FitConvertResult::Error});
    }
    {
        Writer w;
        w.compressed(2, 4, Fields().u8(1));
        files.push_back({"compressed_of_undefined_local_type", w.file(), FitConvertResult::Error});
    }
    {
        // Multi-byte flag on an unknown base type, in a big-endian definition.
        Writer w;
        w.definition(0, 20, {{2, 2, 0x9F}}, true).data(0, Fields().u16(1));
        files.push_back({"big_endian_unknown_base_type", w.file(), FitConvertResult::Error});
    }
    {
        // A zero-size field before a real one: the real one must still decode.
        Writer w;
        w.definition(0, 20, {{253, 0, 0x86}, {3, 1, 0x02}}).data(0, Fields().u8(60));
        files.push_back({"zero_size_field", w.file(), FitConvertResult::EndOfFile, 1});
    }
    {
        // The largest data size must not wrap the byte count and end the file at once.
        Writer w;
        w.definition(0, 20, {{3, 1, 0x02}}).data(0, Fields().u8(60));
        Bytes f = w.file();
        f.resize(f.size() - 2);
        f[4] = f[5] = f[6] = f[7] = 0xFF;
        files.push_back({"data_size_0xFFFFFFFF", f, FitConvertResult::Continue, 1});
    }
    {
        Writer w;
        w.definition(0, 20, {{253, 4, 0x86}});
        Bytes f = w.file();
        f.resize(f.size() - 3);
        files.push_back({"cut_inside_definition", f, FitConvertResult::Continue});
    }
    {
        Writer w;
        w.definition(0, 20, {{253, 4, 0x86}, {3, 1, 0x02}});
        w.raw({0x00, 0x01});
        files.push_back({"data_size_ends_inside_record", w.file(), FitConvertResult::Error});
    }
    files.push_back({"empty", {}, FitConvertResult::Continue});
    files.push_back({"single_byte", {14}, FitConvertResult::Continue});
    return files;
}

}  // namespace

TEST(FitRobustness, NamedBadFilesEndInTheirResult) {
    QuietLog quiet;
    for (const BadFile& file : corpus()) {
        SCOPED_TRACE(file.name);
        int messages = -1;
        EXPECT_EQ(finalResult(file.bytes, &messages), file.expected);
        fittest::expectDecoderAgreesWithReference(file.bytes);
        if (file.messages >= 0) {
            EXPECT_EQ(messages, file.messages);
        }
        // The parsers take the same files without harm.
        VLFitFileReader reader{std::span<const uint8_t>(file.bytes)};
        VLFitParser::parseActivityFit(reader, nullptr, nullptr);
    }
}

TEST(FitRobustness, AnErrorIsFinalUntilInit) {
    Writer w;
    w.data(5, Fields().u32(1));
    const Bytes bad = w.file();
    FitDecoder decoder;
    decoder.init(true);
    EXPECT_EQ(decoder.read(bad.data(), static_cast<uint32_t>(bad.size())), FitConvertResult::Error);
    EXPECT_EQ(decoder.read(bad.data(), static_cast<uint32_t>(bad.size())), FitConvertResult::Error);
    const Bytes good = Writer().file();
    decoder.init(true);
    EXPECT_EQ(decoder.read(good.data(), static_cast<uint32_t>(good.size())),
              FitConvertResult::EndOfFile);
}

// Random mutations of valid files, a fixed seed and a fixed count: flips, overwrites,
// insertions, deletions and cuts. The decoder must always come to a result, the one the
// reference decoder comes to, with the same records before it.
TEST(FitRobustness, RandomMutationsNeverBreakTheDecoder) {
    Writer activity;
    activity.definition(15, 0, {{0, 1, 0x00}, {4, 4, 0x86}});
    activity.data(15, Fields().u8(4).u32(1000));
    fittest::appendRecords(activity, 6, 900);
    activity.definition(3, 20, {{3, 1, 0x02}, {8, 3, 0x0D}}, true);
    activity.compressed(3, 9, Fields(true).u8(90).raw({1, 2, 3}));
    activity.definition(4, 3, {{0, 5, 0x07}, {23, 6, 0x0D}});
    activity.data(4, Fields().raw({'a', 0xE2, 0x82, 0xAC, 0xF0}).raw({1, 2, 3, 4, 5, 6}));
    const std::vector<Bytes> seeds = {activity.file(), Writer().file(), activity.file(12)};

    QuietLog quiet;
    std::mt19937 random(20261212);
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    int ended = 0;
    for (int iteration = 0; iteration < 20000; ++iteration) {
        Bytes file = seeds[pick(seeds.size())];
        const size_t edits = 1 + pick(6);
        for (size_t e = 0; e < edits && !file.empty(); ++e) {
            const size_t at = pick(file.size());
            switch (pick(5)) {
                case 0:
                    file[at] ^= static_cast<uint8_t>(1u << pick(8));
                    break;
                case 1:
                    file[at] = static_cast<uint8_t>(pick(256));
                    break;
                case 2:
                    file.insert(file.begin() + static_cast<std::ptrdiff_t>(at),
                                static_cast<uint8_t>(pick(256)));
                    break;
                case 3:
                    file.erase(file.begin() + static_cast<std::ptrdiff_t>(at));
                    break;
                default:
                    file.resize(at);
                    break;
            }
        }
        const FitConvertResult r = finalResult(file);
        ASSERT_LE(static_cast<int>(r), 5);
        fittest::expectDecoderAgreesWithReference(file);
        if (::testing::Test::HasFailure())
            FAIL() << "mutation " << iteration << ": " << hex(file);
        if (r != FitConvertResult::Continue)
            ++ended;
        if (iteration % 10 == 0) {
            VLFitFileReader reader{std::span<const uint8_t>(file)};
            VLFitParser::parseActivityFit(reader, nullptr, nullptr);
        }
    }
    EXPECT_GT(ended, 0);
}

// The fuzz corpus's files (valid, damaged and odd ones) decode as the reference decodes them.
TEST(FitRobustness, FuzzCorpusDecodesAsTheReferenceDoes) {
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(FIT_FUZZ_CORPUS)) {
        if (!entry.is_regular_file())
            continue;
        SCOPED_TRACE(entry.path().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        fittest::expectDecoderAgreesWithReference(file);
        ++files;
    }
    EXPECT_GT(files, 0);
}
