#pragma once
// A folder of its own for a test process: while its tests run, an environment variable names a
// fresh folder (TMPDIR for what the library writes into the temporary directory by itself, HOME
// for the user's files), and the folder goes, with everything in it, when they end (failed or
// not). Register one per variable and test binary, at namespace scope of one of its sources:
//
//   [[maybe_unused]] const auto* const scratch =
//       ::testing::AddGlobalTestEnvironment(new ScratchFolder("TMPDIR", "ant-tests"));

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

class ScratchFolder : public ::testing::Environment {
  public:
    ScratchFolder(std::string variable, std::string prefix)
        : variable_(std::move(variable)), prefix_(std::move(prefix)) {}

    void SetUp() override {
        if (const char* old = getenv(variable_.c_str()))
            old_ = old;
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix_ + "-XXXXXX")).string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        ASSERT_NE(mkdtemp(name.data()), nullptr) << "no scratch folder at " << pattern;
        path_ = name.data();
        setenv(variable_.c_str(), path_.c_str(), 1);
    }

    void TearDown() override {
        if (old_)
            setenv(variable_.c_str(), old_->c_str(), 1);
        else
            unsetenv(variable_.c_str());
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }

    const std::string& path() const { return path_; }

  private:
    std::string variable_;
    std::string prefix_;
    std::string path_;
    std::optional<std::string> old_;
};
