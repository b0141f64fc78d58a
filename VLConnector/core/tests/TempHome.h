#pragma once
// A scratch home for one test (see ScratchHome) that the user-defaults store follows: the store
// is made afresh there, and let go of before the folder goes.

#include <string>

#include "platform/plist/UserDefaults.h"
#include "platform/testing/ScratchFolder.h"

class TempHome {
  public:
    TempHome() { platform::UserDefaults::setStandardDomain(kDomain); }
    ~TempHome() { platform::UserDefaults::setStandardDomain(kDomain); }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& path() const { return path_; }

  private:
    static constexpr const char* kDomain = "com.kestivo.VLConnector.tests";
    platform::testing::ScratchHome home_{"vlcore-home"};
    std::string path_ = home_.path().string();
};
