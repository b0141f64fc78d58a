#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "VLConnector/core/VLAPIDebugLog.h"
#include "VLConnector/core/VLSimpleLogWriter.h"
#include "VLConnector/core/tests/TempHome.h"

namespace {

struct Call {
    bool async;
    int32_t level, flag, context;
    std::string file, function;
    int32_t line;
    bool hasTag;
    std::string message;
};

class RecordingDelegate : public VLDebugLoggerDelegate {
  public:
    void logVLConnectorAsync(bool async, int32_t level, int32_t flag, int32_t context,
                             const char* file, const char* function, int32_t line,
                             const std::any& tag, const std::string& message) override {
        calls.push_back(
            {async, level, flag, context, file, function, line, tag.has_value(), message});
    }
    std::vector<Call> calls;
};

class VLDebugLogTest : public ::testing::Test {
  protected:
    void SetUp() override { vl_global_debug_mask = 0xFFFFFFFFu; }
    void TearDown() override {
        VLDebugLogger::setDelegate(nullptr);
        vl_global_debug_mask = 0xFFFFFFFFu;
    }
};

TEST_F(VLDebugLogTest, ForwardsEveryArgumentToTheDelegate) {
    RecordingDelegate delegate;
    VLDebugLogger::setDelegate(&delegate);
    VLAPIDebugLog(false, 7, 8, 1, "/src/a/File.mm", "fn", 12, std::any(5), "hello");
    VL_DEBUG_LOG("value %d and %s", 42, "text");
    ASSERT_EQ(delegate.calls.size(), 2u);
    const auto& first = delegate.calls[0];
    EXPECT_FALSE(first.async);
    EXPECT_EQ(first.level, 7);
    EXPECT_EQ(first.flag, 8);
    EXPECT_EQ(first.file, "/src/a/File.mm");
    EXPECT_EQ(first.function, "fn");
    EXPECT_EQ(first.line, 12);
    EXPECT_TRUE(first.hasTag);
    EXPECT_EQ(first.message, "hello");
    // The macro passes the library's usual arguments.
    const auto& second = delegate.calls[1];
    EXPECT_TRUE(second.async);
    EXPECT_EQ(second.level, 511);
    EXPECT_EQ(second.flag, 32);
    EXPECT_EQ(second.context, 1);
    EXPECT_FALSE(second.hasTag);
    EXPECT_NE(second.file.find("VLDebugLogTest.cpp"), std::string::npos);
    EXPECT_EQ(second.message, "value 42 and text");
}

TEST_F(VLDebugLogTest, MessageAndMaskDecideWhetherAnythingIsWritten) {
    RecordingDelegate delegate;
    VLDebugLogger::setDelegate(&delegate);
    VLAPIDebugLog(true, 511, 32, 1, __FILE__, __func__, __LINE__, {}, std::nullopt);
    EXPECT_TRUE(delegate.calls.empty());

    vl_global_debug_mask = 0;
    VLAPIDebugLog(true, 511, 32, 1, __FILE__, __func__, __LINE__, {}, "context one");
    VLAPIDebugLog(true, 511, 32, 2, __FILE__, __func__, __LINE__, {}, "masked");
    vl_global_debug_mask = 0x6;
    VLAPIDebugLog(true, 511, 32, 2, __FILE__, __func__, __LINE__, {}, "shares a bit");
    VLAPIDebugLog(true, 511, 32, 8, __FILE__, __func__, __LINE__, {}, "no bit");
    ASSERT_EQ(delegate.calls.size(), 2u);
    EXPECT_EQ(delegate.calls[0].message, "context one");
    EXPECT_EQ(delegate.calls[1].message, "shares a bit");
}

TEST_F(VLDebugLogTest, WritesFileLineAndThreadToStandardError) {
    long number = 0;
    std::string out;
    std::thread worker([&] {
        number = VLDebugLogThreadNumber();
        testing::internal::CaptureStderr();
        VLAPIDebugLog(true, 511, 32, 1, "/work/src/VLPeripheral.mm", "f", 78, {}, "it happened");
        out = testing::internal::GetCapturedStderr();
    });
    worker.join();
    EXPECT_GT(number, 1);
    EXPECT_NE(out.find("[VLPeripheral.mm:78] (" + std::to_string(number) + ") it happened\n"),
              std::string::npos)
        << out;
    // The main thread is number 1.
    EXPECT_EQ(VLDebugLogThreadNumber(), 1);
}

TEST_F(VLDebugLogTest, WriteDebugLogFollowsTheMask) {
    vl_global_debug_mask = 0;
    testing::internal::CaptureStderr();
    WriteDebugLog(1, std::string("first"));
    WriteDebugLog(4, std::string("hidden"));
    WriteDebugLog(1, std::nullopt);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("first\n"), std::string::npos);
    EXPECT_EQ(out.find("hidden"), std::string::npos);
}

TEST(VLSimpleLogWriter, WritesLinesAndData) {
    TempHome home;
    VLSimpleLogWriter writer("trace.txt");
    const std::string path = home.path() + "/Documents/trace.txt";
    EXPECT_EQ(writer.logFilePath(), path);
    writer.writeLine("first");
    writer.writeLines({"second", 3, "caf\xC3\xA9"});
    const std::vector<uint8_t> raw{'x', 0x00, 'y'};
    writer.writeData(raw);
    writer.finishLog();
    EXPECT_TRUE(writer.logFilePath().empty());
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), std::string("first\nsecond\ncaf\xC3\xA9\nx\0y", 22));
}

TEST(VLSimpleLogWriter, TruncatesOnOpenAndDiscards) {
    TempHome home;
    {
        VLSimpleLogWriter writer("trace.txt");
        writer.writeLine("old");
    }
    VLSimpleLogWriter writer("trace.txt");
    const std::string path = writer.logFilePath();
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    writer.writeLine("new");
    writer.finishAndDiscardLog();
    EXPECT_FALSE(std::filesystem::exists(path));
    writer.writeLine("after the end is ignored");
    writer.finishAndDiscardLog();
}

}  // namespace
