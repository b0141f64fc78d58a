#pragma once
// Points $HOME at a fresh folder for one test (the user-defaults store follows it, the settings
// folder too: XDG_CONFIG_HOME is unset meanwhile), and puts everything back afterwards.

#include <string>

#include "platform/plist/UserDefaults.h"
#include "platform/testing/ScratchFolder.h"

class TempHome {
  public:
    TempHome() : path_(folder_.path().string()) {
        platform::UserDefaults::setStandardDomain(kDomain);
    }
    // The store lets go of the folder before the folder goes.
    ~TempHome() { platform::UserDefaults::setStandardDomain(kDomain); }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& path() const { return path_; }

  private:
    static constexpr const char* kDomain = "com.kestivo.VLConnector.tests";
    platform::testing::ScratchFolder folder_{"vlcore-home", "HOME"};
    platform::testing::ScopedVariable config_{"XDG_CONFIG_HOME", std::nullopt};
    std::string path_;
};
