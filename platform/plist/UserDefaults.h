#pragma once
// The user-defaults store: one property-list file per domain in this system's folder of the
// user's configuration ($XDG_CONFIG_HOME/sensorweave, ~/.config/sensorweave by default), read at
// first use and written on every change (see SharedPlistFile): the keys changed here go over
// what the file holds at that moment, so that another program saving the same domain loses
// nothing, and what another program saves never changes a key this program holds.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/plist/PlistValue.h"
#include "platform/plist/SharedPlistFile.h"

namespace platform {

class UserDefaults {
  public:
    // The store of the running program's own domain (set by setStandardDomain at start-up).
    static UserDefaults& standard();
    static void setStandardDomain(const std::string& domain);
    // From now on the standard store is held in memory only, starting empty: nothing is read from
    // the user's folders or written to them. For a tool that runs the library over and over and
    // must neither read nor change the user's own preferences; each call starts empty again.
    static void setStandardInMemory();

    explicit UserDefaults(std::string domain);
    // A store held in memory only (path() is empty).
    static std::unique_ptr<UserDefaults> inMemory();

    PlistValue object(const std::string& key) const;
    void setObject(const std::string& key, PlistValue value);
    void removeObject(const std::string& key);
    // The domain's file; empty for a store held in memory.
    const std::string& path() const { return path_; }
    // Writes the changes that could not be written yet (another program held the file for the
    // whole wait); true once the file holds every change made here. A program calls it when it
    // ends.
    bool synchronize();

    // $HOME (falling back to the password entry), and $HOME/Library, where the application
    // data of the desktop this system comes from lives.
    static std::string homeDirectory();
    static std::string libraryDirectory();
    // Where the settings files are: $XDG_CONFIG_HOME/sensorweave, or ~/.config/sensorweave
    // when that variable is not an absolute path.
    static std::string preferencesDirectory();
    // Where the data files are (a queue of records not yet sent, for one):
    // $XDG_DATA_HOME/sensorweave, or ~/.local/share/sensorweave when that variable is not an
    // absolute path.
    static std::string dataDirectory();
    // Where the files of the program's state are (logs kept for support, for one):
    // $XDG_STATE_HOME/sensorweave, or ~/.local/state/sensorweave when that variable is not an
    // absolute path.
    static std::string stateDirectory();

    // Moves a file that an earlier version kept elsewhere (in the Library of the desktop this
    // system comes from) to where this version keeps it, making the folder: a rename, or across
    // file systems a copy that is whole on the disk before the original goes. False when it
    // stays where it was, also when a file is at `to` already: another program on the same
    // folders may have moved it, or saved its own, since the caller looked, and that file is
    // never replaced. The one rule for every file that moves so (the settings file, the REST
    // queue's records, the support log).
    static bool moveEarlierFile(const std::string& from, const std::string& to);
    // Copies through a temporary file of this program's own, on the disk before it is named
    // `to`, so that a failed copy never leaves a half-written `to` and a crash right after never
    // an empty one. Like the move, false when a file is at `to` already, which stays as it is.
    static bool copyFileWhole(const std::string& from, const std::string& to);

    static constexpr const char* kSystemFolder = "sensorweave";

  private:
    UserDefaults() = default;
    // The domain's file, read at first use (a value in memory without a path).
    SharedPlistFile& file() const;

    std::string path_;
    mutable std::mutex mutex_;
    mutable std::unique_ptr<SharedPlistFile> file_;
};

}  // namespace platform
