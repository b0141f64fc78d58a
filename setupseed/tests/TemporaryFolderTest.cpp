// The download folder: private, locked while its run lives, and removed by a later run only
// when nobody holds it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "Pki.h"
#include "setupseed/TemporaryFolder.h"

namespace fs = std::filesystem;
using setupseed::TemporaryFolder;
using setupseed::testing::readFile;
using setupseed::testing::writeFile;

namespace {

class TemporaryFolderTest : public ::testing::Test {
  protected:
    TemporaryFolderTest() {
        root_ = fs::temp_directory_path() / ("setupseed-folders-" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    ~TemporaryFolderTest() override { fs::remove_all(root_); }

    std::string root_;
};

TEST_F(TemporaryFolderTest, APrivateFolderThatGoesWithItsOwner) {
    std::string path;
    {
        auto folder = TemporaryFolder::create(root_);
        ASSERT_TRUE(folder);
        path = folder->path();
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(root_));
        EXPECT_EQ(fs::path(path).filename().string().rfind("setupseed.", 0), 0u);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        writeFile(path + "/installer", "bytes");
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(TemporaryFolder::create(root_ + "/no-such-root"));
}

TEST_F(TemporaryFolderTest, OnlyAbandonedFoldersAreRemoved) {
    auto live = TemporaryFolder::create(root_);
    ASSERT_TRUE(live);
    writeFile(live->path() + "/installer", "in use");

    // What a killed run leaves: a folder of the same form that nobody holds.
    std::string abandoned = root_ + "/setupseed.K1lled";
    fs::create_directories(abandoned + "/deep");
    writeFile(abandoned + "/.partial-0", "half");
    writeFile(abandoned + "/deep/file", "x");
    // Entries that only look alike, and a link that must not be followed.
    std::string outside = root_ + "/outside";
    fs::create_directories(outside);
    writeFile(outside + "/keep", "keep");
    fs::create_directory_symlink(outside, root_ + "/setupseed.Linked");
    writeFile(root_ + "/setupseed.AFile0", "not a folder");
    fs::create_directories(root_ + "/setupseed.longer-name");
    fs::create_directories(root_ + "/other.abcdef");

    TemporaryFolder::removeAbandoned(root_);

    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_EQ(readFile(live->path() + "/installer"), "in use");
    EXPECT_EQ(readFile(outside + "/keep"), "keep");
    EXPECT_TRUE(fs::is_symlink(root_ + "/setupseed.Linked"));
    EXPECT_TRUE(fs::exists(root_ + "/setupseed.AFile0"));
    EXPECT_TRUE(fs::exists(root_ + "/setupseed.longer-name"));
    EXPECT_TRUE(fs::exists(root_ + "/other.abcdef"));
}

}  // namespace
