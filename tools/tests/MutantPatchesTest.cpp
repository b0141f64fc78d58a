// Every planted fault in explorer/mutants must still apply to the source as it reads now: a patch
// that no longer applies is reported by tools/mutate as "does not apply" and measures nothing, so
// a change to the code it patches must remake it in the same commit.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSource = SW_SOURCE_DIR;

std::vector<std::string> mutantNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(kSource / "explorer" / "mutants"))
        if (entry.path().extension() == ".patch")
            names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The shell command's exit status and everything it printed.
std::pair<int, std::string> shell(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return {-1, "popen failed"};
    std::array<char, 512> buffer{};
    while (fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr)
        out += buffer.data();
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// One process for every patch: each is a few milliseconds of git apply.
TEST(MutantPatches, EachAppliesToTheSourceAsItReadsNow) {
    const auto names = mutantNames();
    ASSERT_FALSE(names.empty());
    for (const auto& name : names) {
        const fs::path patch = kSource / "explorer" / "mutants" / (name + ".patch");
        // The header lines before the diff are skipped by git apply, as tools/mutate relies on.
        const auto [status, out] =
            shell("git -C '" + kSource.string() + "' apply --check '" + patch.string() + "'");
        EXPECT_EQ(status, 0) << name << " no longer applies; remake it on the code as it reads now:\n"
                             << out;
    }
}

}  // namespace
