#pragma once
// The user-defaults store: one property-list file per domain under
// $HOME/Library/Preferences/<domain>.plist, read at first use and written on every change.

#include <mutex>
#include <optional>
#include <string>

#include "platform/plist/PlistValue.h"

namespace platform {

class UserDefaults {
  public:
    // The store of the running program's own domain (set by setStandardDomain at start-up).
    static UserDefaults& standard();
    static void setStandardDomain(const std::string& domain);

    explicit UserDefaults(std::string domain);

    PlistValue object(const std::string& key) const;
    void setObject(const std::string& key, PlistValue value);
    void removeObject(const std::string& key);
    const std::string& path() const { return path_; }

    // $HOME/Library and $HOME/Library/Preferences ($HOME falls back to the password entry).
    static std::string homeDirectory();
    static std::string libraryDirectory();
    static std::string preferencesDirectory();

  private:
    void load() const;
    void save() const;

    std::string path_;
    mutable std::mutex mutex_;
    mutable bool loaded_ = false;
    mutable PlistValue::Dict values_;
};

}  // namespace platform
