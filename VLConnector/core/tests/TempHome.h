#pragma once
// Points $HOME at a fresh folder for one test (the user-defaults store follows it, the settings
// folder too: XDG_CONFIG_HOME is unset meanwhile), and puts everything back afterwards.

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/plist/UserDefaults.h"

class TempHome {
  public:
    TempHome() {
        static std::atomic<int> counter{0};
        if (const char* home = getenv("HOME"))
            old_ = home;
        if (const char* config = getenv("XDG_CONFIG_HOME"))
            oldConfig_ = config;
        unsetenv("XDG_CONFIG_HOME");
        path_ = (std::filesystem::temp_directory_path() /
                 ("vlcore-home-" + std::to_string(getpid()) + "-" + std::to_string(counter++)))
                    .string();
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
        setenv("HOME", path_.c_str(), 1);
        platform::UserDefaults::setStandardDomain("com.kestivo.VLConnector.tests");
    }
    ~TempHome() {
        if (old_) {
            setenv("HOME", old_->c_str(), 1);
        } else {
            unsetenv("HOME");
        }
        if (oldConfig_)
            setenv("XDG_CONFIG_HOME", oldConfig_->c_str(), 1);
        platform::UserDefaults::setStandardDomain("com.kestivo.VLConnector.tests");
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::optional<std::string> old_;
    std::optional<std::string> oldConfig_;
};
