#pragma once
// The private folder of one run's downloads, "setupseed.XXXXXX" (mode 0700) under the temporary
// root. The run holds a lock on it for as long as it lives, and the kernel drops that lock when
// the process ends however it ends; so a later run can tell the folder of a run that was killed
// (nobody holds it) from the folder of a run still going (locked), and removes only the first.

#include <memory>
#include <string>

namespace setupseed {

class TemporaryFolder {
  public:
    // A new folder under `root`, locked; nothing when none can be made.
    static std::unique_ptr<TemporaryFolder> create(const std::string& root);
    // Removes every folder under `root` that a run of this user left behind and no living run
    // holds; every other entry stays.
    static void removeAbandoned(const std::string& root);
    // $TMPDIR when it is a directory, else /tmp, else the home directory.
    static std::string defaultRoot();

    ~TemporaryFolder();  // removes the folder with everything in it
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return path_; }

  private:
    TemporaryFolder(std::string path, int lockFd) : path_(std::move(path)), lockFd_(lockFd) {}

    std::string path_;
    int lockFd_;
};

}  // namespace setupseed
