#pragma once
// The private folder of one run's downloads, "setupseed.XXXXXX" (mode 0700) under the temporary
// root. The run holds a lock on it for as long as it lives, and the kernel drops that lock when
// the process ends however it ends; so a later run can tell the folder of a run that was killed
// (nobody holds it) from the folder of a run still going (locked).
//
// A name of that form is no proof that a folder is ours: a user's "setupseed.photos" has one.
// So a run marks its folder with a mark file that lists every name the run gives a file in it,
// before the file exists; a folder is removed (by its run or, once abandoned, by a later one)
// only when it carries the mark and holds nothing but the files the mark lists.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace setupseed {

class TemporaryFolder {
  public:
    // The mark file inside every folder a run makes.
    static constexpr const char* kMarkName = ".setupseed-download-folder";

    // A new folder under `root`, locked and marked; nothing when none can be made.
    static std::unique_ptr<TemporaryFolder> create(const std::string& root);
    // Removes every folder under `root` that a run of this user made and left behind, that no
    // living run holds and that holds nothing but what that run put there; every other entry
    // stays.
    static void removeAbandoned(const std::string& root);
    // $TMPDIR when it is a folder, else /tmp; never the home folder. Nothing when neither is.
    static std::optional<std::string> defaultRoot();
    // The first of `candidates` that is a folder and not the home folder `home`.
    static std::optional<std::string> rootAmong(const std::vector<std::string>& candidates,
                                                const std::string& home);

    ~TemporaryFolder();  // removes the folder when it holds only the run's own files
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return path_; }
    // Records `name` in the mark before a file of that name is made in the folder; false when
    // it cannot be recorded (then the file must not be made) or is no plain file name.
    bool claim(const std::string& name);
    // The descriptor that holds the folder's lock. A program the run starts from the folder is
    // given it, so that the folder counts as living for as long as that program runs, even
    // when the run itself is killed first.
    int lockDescriptor() const { return lockFd_; }

  private:
    TemporaryFolder(std::string path, int lockFd, int markFd)
        : path_(std::move(path)), lockFd_(lockFd), markFd_(markFd) {}

    std::string path_;
    int lockFd_;
    int markFd_;
};

}  // namespace setupseed
