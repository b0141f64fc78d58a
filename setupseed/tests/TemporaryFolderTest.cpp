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

TEST_F(TemporaryFolderTest, APrivateMarkedFolderThatGoesWithItsOwner) {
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
        ASSERT_TRUE(folder->claim("installer"));
        writeFile(path + "/installer", "bytes");
        EXPECT_FALSE(folder->claim("../escape"));
        EXPECT_FALSE(folder->claim("two\nlines"));
        EXPECT_FALSE(folder->claim(TemporaryFolder::kMarkName));
        EXPECT_EQ(readFile(path + "/" + TemporaryFolder::kMarkName),
                  "setupseed download folder\ninstaller\n");
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(TemporaryFolder::create(root_ + "/no-such-root"));

    // Something the run never put there keeps its folder, whoever removes it.
    {
        auto folder = TemporaryFolder::create(root_);
        ASSERT_TRUE(folder);
        path = folder->path();
        writeFile(path + "/dropped-in", "the user's");
    }
    EXPECT_EQ(readFile(path + "/dropped-in"), "the user's");
}

// What the sweep of a later run removes: only what a run marked as its own and left behind.
TEST_F(TemporaryFolderTest, OnlyAbandonedMarkedFoldersHoldingNothingElseAreRemoved) {
    auto live = TemporaryFolder::create(root_);
    ASSERT_TRUE(live);
    ASSERT_TRUE(live->claim("installer"));
    writeFile(live->path() + "/installer", "in use");

    // A folder as a killed run leaves it: its mark lists every file (and a name whose file was
    // never made, and a line the kill cut short).
    auto leftBehind = [this](const std::string& name, const std::string& mark, mode_t mode) {
        std::string path = root_ + "/" + name;
        fs::create_directories(path);
        ::chmod(path.c_str(), mode);
        writeFile(path + "/" + TemporaryFolder::kMarkName, mark);
        return path;
    };
    const std::string mark = "setupseed download folder\n.partial-0\ninstaller\nnever-made\ncut";
    std::string abandoned = leftBehind("setupseed.K1lled", mark, 0700);
    writeFile(abandoned + "/.partial-0", "half");
    writeFile(abandoned + "/installer", "whole");

    struct Kept {
        std::string what;
        std::string path;
    };
    std::vector<Kept> kept;
    // A user's folder of that name form, with files of the same names.
    std::string photos = root_ + "/setupseed.photos";
    fs::create_directories(photos);
    ::chmod(photos.c_str(), 0700);
    writeFile(photos + "/installer", "a photo");
    kept.push_back({"a user's folder without the mark", photos + "/installer"});
    std::string extra = leftBehind("setupseed.Extra1", mark, 0700);
    writeFile(extra + "/installer", "whole");
    writeFile(extra + "/notes.txt", "the user's");
    kept.push_back({"a marked folder holding another file", extra + "/notes.txt"});
    std::string sub = leftBehind("setupseed.Sub123", mark + "\nsub\n", 0700);
    fs::create_directories(sub + "/sub");
    kept.push_back({"a marked folder holding a folder", sub + "/sub"});
    std::string open = leftBehind("setupseed.Open12", mark, 0755);
    writeFile(open + "/installer", "whole");
    kept.push_back({"a marked folder that is not private", open + "/installer"});
    std::string strange = leftBehind("setupseed.Other1", "something else\ninstaller\n", 0700);
    writeFile(strange + "/installer", "whole");
    kept.push_back({"a mark of another kind", strange + "/installer"});
    std::string linked = root_ + "/setupseed.LinkMk";
    fs::create_directories(linked);
    ::chmod(linked.c_str(), 0700);
    writeFile(root_ + "/elsewhere-mark", mark);
    fs::create_symlink(root_ + "/elsewhere-mark",
                       linked + "/" + std::string(TemporaryFolder::kMarkName));
    kept.push_back({"a mark that is a link", linked});
    kept.push_back({"a live run's folder", live->path() + "/installer"});
    // Entries that only look alike, and a link that must not be followed.
    std::string outside = root_ + "/outside";
    fs::create_directories(outside);
    writeFile(outside + "/keep", "keep");
    fs::create_directory_symlink(outside, root_ + "/setupseed.Linked");
    kept.push_back({"a folder a link points to", outside + "/keep"});
    kept.push_back({"the link", root_ + "/setupseed.Linked"});
    writeFile(root_ + "/setupseed.AFile0", "not a folder");
    kept.push_back({"a file", root_ + "/setupseed.AFile0"});
    fs::create_directories(root_ + "/setupseed.longer-name");
    kept.push_back({"a longer name", root_ + "/setupseed.longer-name"});

    TemporaryFolder::removeAbandoned(root_);

    EXPECT_FALSE(fs::exists(abandoned));
    for (const auto& k : kept)
        EXPECT_TRUE(fs::exists(fs::symlink_status(k.path))) << k.what;
    EXPECT_EQ(readFile(photos + "/installer"), "a photo");
    EXPECT_EQ(readFile(live->path() + "/installer"), "in use");
}

TEST_F(TemporaryFolderTest, TheHomeFolderIsNeverTheTemporaryRoot) {
    const std::string home = root_ + "/home";
    fs::create_directories(home);
    const std::string missing = root_ + "/missing";
    EXPECT_EQ(TemporaryFolder::rootAmong({missing, root_}, home), root_);
    EXPECT_EQ(TemporaryFolder::rootAmong({"", root_}, home), root_);
    EXPECT_EQ(TemporaryFolder::rootAmong({home, root_}, home), root_);
    EXPECT_EQ(TemporaryFolder::rootAmong({home + "/.", root_}, home), root_);
    EXPECT_EQ(TemporaryFolder::rootAmong({missing, home}, home), std::nullopt);
    writeFile(root_ + "/file", "x");
    EXPECT_EQ(TemporaryFolder::rootAmong({root_ + "/file"}, home), std::nullopt);
}

}  // namespace
