#pragma once
// A property-list file that more than one program may keep at once (two consoles on one
// settings folder, for one).
//
// Each program holds its own value of the file, read once, and that value changes only through
// the program's own changes: another program's save never changes what this one holds, so a
// value this program set stays its own until it sets it again. A write puts this program's
// changes not yet written over what the file holds at that moment, under an exclusive lock on
// "<path>.lock" beside it: neither program drops what the other saved, and neither writes a
// value it did not change. Where the file is missing or unreadable, the whole value held here is
// written.
//
// A change is written at once when no other program is saving the file. While one is, the
// write is tried again on a queue of its own for up to kLockWait: the thread that made the change
// does not wait for it, and nobody who reads the value here waits for a write. A change that
// still could not be written stays for the next write and for save(), which a program calls
// when it ends (and which the destructor calls).

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/plist/PlistValue.h"

namespace platform {

class SharedPlistFile {
  public:
    // A change of this program: made to the value held here at once, and to what the file holds
    // when it is written (it must be one that can be made again on another value). Returns false
    // when it changed nothing; such a change is not written.
    using Change = std::function<bool(PlistValue& root)>;
    // Told when changes could not be written: the file cannot be written, or another program
    // held it for the whole wait. The changes stay, to be written with the next write.
    using FailureReport = std::function<void(const std::string& why)>;

    // How long a write waits for another program's save: one takes milliseconds, so a lock held
    // longer belongs to a program stopped in the middle of its save.
    static constexpr std::chrono::seconds kLockWait{2};

    // An empty `path` holds the value in memory only: nothing is read or written.
    SharedPlistFile(std::string path, bool binary, PlistValue initial,
                    FailureReport report = nullptr);
    // Writes the changes not yet written, as save() does.
    ~SharedPlistFile();
    SharedPlistFile(const SharedPlistFile&) = delete;
    SharedPlistFile& operator=(const SharedPlistFile&) = delete;

    const std::string& path() const;
    // Calls `reader` with the value held here. Short: a change waits for it.
    template <typename Reader>
    auto read(Reader&& reader) const {
        std::lock_guard<std::mutex> lock(valueMutex());
        return reader(static_cast<const PlistValue&>(heldValue()));
    }
    PlistValue value() const;

    // Makes the change to the value held here and has it written. Returns what the change
    // returned. Changes not written yet are tried again with it, even when it changed nothing.
    bool change(const Change& change);

    // Writes every change not written yet, waiting up to kLockWait for another program's save;
    // true once the file holds them all (also when there were none), false without a file.
    bool save();
    bool hasUnwrittenChanges() const;

    struct State;

  private:
    std::mutex& valueMutex() const;
    const PlistValue& heldValue() const;

    std::shared_ptr<State> state_;
};

}  // namespace platform
