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

class MutantPatch : public testing::TestWithParam<std::string> {};

TEST_P(MutantPatch, AppliesToTheSourceAsItReadsNow) {
    const fs::path patch = kSource / "explorer" / "mutants" / (GetParam() + ".patch");
    // The header lines before the diff are skipped by git apply, as tools/mutate relies on.
    const auto [status, out] =
        shell("git -C '" + kSource.string() + "' apply --check '" + patch.string() + "'");
    EXPECT_EQ(status, 0) << patch << " no longer applies; remake it on the code as it reads now:\n"
                         << out;
}

INSTANTIATE_TEST_SUITE_P(Explorer, MutantPatch, testing::ValuesIn(mutantNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
