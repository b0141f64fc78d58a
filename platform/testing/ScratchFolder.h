#pragma once
// Scratch folders for tests. A ScratchFolder is a fresh folder under the temporary directory that
// goes, with everything in it, when the object goes (a failed test included); given a variable
// (TMPDIR, HOME), that environment variable names the folder meanwhile and is put back after.
// A ScratchHome is the one way a test (and every program it starts) gets a home folder of its
// own. A whole test process gets one as well, from the tests' main (TestMain.cpp).

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace platform::testing {

// Gives an environment variable a value (or none) for the object's lifetime, then puts the old
// one back.
class ScopedVariable {
  public:
    ScopedVariable(std::string name, const std::optional<std::string>& value)
        : name_(std::move(name)) {
        if (const char* old = getenv(name_.c_str()))
            old_ = old;
        if (value)
            setenv(name_.c_str(), value->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ~ScopedVariable() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

class ScratchFolder {
  public:
    explicit ScratchFolder(const std::string& prefix,
                           std::optional<std::string> variable = std::nullopt) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!mkdtemp(name.data()))
            throw std::runtime_error("no scratch folder at " + pattern);
        path_ = name.data();
        if (variable)
            variable_.emplace(std::move(*variable), path_.string());
    }
    ~ScratchFolder() {
        variable_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    std::optional<ScopedVariable> variable_;
};

// A scratch folder as the home folder: HOME names it and XDG_CONFIG_HOME, XDG_DATA_HOME and
// XDG_STATE_HOME are unset meanwhile, so that the settings files (.config/sensorweave), the data
// files (.local/share/sensorweave), the state files (.local/state/sensorweave), Library and
// Documents all land in it. The programs a test starts inherit it.
class ScratchHome {
  public:
    explicit ScratchHome(const std::string& prefix = "home") : folder_(prefix, "HOME") {}

    const std::filesystem::path& path() const { return folder_.path(); }

  private:
    ScratchFolder folder_;
    ScopedVariable noConfigFolder_{"XDG_CONFIG_HOME", std::nullopt};
    ScopedVariable noDataFolder_{"XDG_DATA_HOME", std::nullopt};
    ScopedVariable noStateFolder_{"XDG_STATE_HOME", std::nullopt};
};

}  // namespace platform::testing
