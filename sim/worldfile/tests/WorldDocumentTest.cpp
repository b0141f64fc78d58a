#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "sim/worldfile/WorldDocument.h"
#include "sim/worldfile/testing/UnreadableWorlds.h"

using sim::worldfile::kMaxWorldFileBytes;
using sim::worldfile::readWorldDocument;

namespace {

// A file in the temporary folder, removed with the object.
struct ScratchFile {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 (std::to_string(::getpid()) + "-world-document.json");
    ~ScratchFile() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

std::string fileName(const std::string& path) {
    return "world file \"" + path + "\"";
}

}  // namespace

TEST(WorldDocument, PlacesThatAreNoWorldFileAreRefusedWithoutBeingReadToTheirEnd) {
    sim::worldfile::testing::UnreadableWorlds places;
    for (const auto& place : places.places()) {
        SCOPED_TRACE(place.what);
        std::string error;
        EXPECT_FALSE(readWorldDocument(place.path, &error));
        EXPECT_EQ(error.rfind(place.refusal(), 0), 0u) << error;
    }
    // A missing file and a folder: see the Bluetooth LE loader's tests.
}

TEST(WorldDocument, AFileOfExactlyTheLimitIsReadToItsEnd) {
    ScratchFile file;
    {
        // Read whole and handed to the parser, which stops at the first stray letter.
        std::ofstream out(file.path, std::ios::binary);
        out << "{} ";
        out << std::string(kMaxWorldFileBytes - 3, 'x');
    }
    ASSERT_EQ(std::filesystem::file_size(file.path), kMaxWorldFileBytes);
    std::string error;
    EXPECT_FALSE(readWorldDocument(file.path.string(), &error));
    EXPECT_EQ(error.rfind(fileName(file.path.string()) + " is not valid JSON: ", 0), 0u) << error;

    // A world through a link.
    std::ofstream(file.path, std::ios::trunc) << R"({"ble": {}})";
    const auto link = file.path.string() + ".link";
    std::filesystem::create_symlink(file.path, link);
    auto document = readWorldDocument(link, &error);
    std::filesystem::remove(link);
    ASSERT_TRUE(document) << error;
    EXPECT_TRUE(document->contains("ble"));
}

TEST(WorldDocument, TextThatIsNotJsonSaysWhere) {
    ScratchFile file;
    std::ofstream(file.path) << "{\n  \"ble\": [1,\n";
    std::string error;
    EXPECT_FALSE(readWorldDocument(file.path.string(), &error));
    EXPECT_EQ(error.rfind(fileName(file.path.string()) + " is not valid JSON: ", 0), 0u) << error;
    EXPECT_NE(error.find("line 3"), std::string::npos) << error;
}
