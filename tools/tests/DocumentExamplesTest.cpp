// Every world file example that a document of the repository shows (a ```json block in a .md
// file) is read from the document and loaded as the programs load a world: both radios' sections
// are accepted.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/ant/SimAntWorld.h"
#include "sim/ble/WorldFile.h"

namespace fs = std::filesystem;

namespace {

struct Example {
    std::string document;  // relative to the repository
    int line = 0;          // of the opening fence
    std::string text;
};

// The documents of the repository: every .md file outside build folders and hidden ones.
std::vector<fs::path> documents() {
    std::vector<fs::path> found;
    const fs::path root(SW_SOURCE_DIR);
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory() && (name.rfind("build", 0) == 0 || name.rfind(".", 0) == 0)) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && it->path().extension() == ".md")
            found.push_back(it->path());
    }
    return found;
}

std::vector<Example> jsonExamples() {
    std::vector<Example> examples;
    for (const fs::path& path : documents()) {
        std::ifstream in(path);
        std::string line;
        int number = 0;
        Example* open = nullptr;
        while (std::getline(in, line)) {
            ++number;
            if (open == nullptr && line == "```json") {
                examples.push_back({fs::relative(path, SW_SOURCE_DIR).string(), number, {}});
                open = &examples.back();
            } else if (open != nullptr && line.rfind("```", 0) == 0) {
                open = nullptr;
            } else if (open != nullptr) {
                open->text += line + "\n";
            }
        }
    }
    return examples;
}

}  // namespace

TEST(DocumentExamples, EveryWorldFileExampleLoads) {
    const auto examples = jsonExamples();
    // The README's ANT world and the world file format's Bluetooth LE world at least.
    ASSERT_GE(examples.size(), 2u);
    for (const Example& example : examples) {
        SCOPED_TRACE(example.document + ":" + std::to_string(example.line));
        const auto document = nlohmann::json::parse(example.text, nullptr, false);
        ASSERT_FALSE(document.is_discarded()) << "not valid JSON";
        std::string error;
        EXPECT_TRUE(sim::ble::worldFromJson(document, &error)) << error;
        std::string antError;
        EXPECT_TRUE(simant::SimAntWorld::fromJson(document, antError)) << antError;
    }
}
