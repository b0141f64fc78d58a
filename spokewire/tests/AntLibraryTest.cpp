// Binding the host library by name from a shared library.

#include <gtest/gtest.h>

#include "spokewire/AntLibrary.h"

namespace spokewire {
namespace {

std::string module(const std::string& variant) {
    return std::string(FAKEANT_DIR) + "/spokewire_fakeant_" + variant + ".so";
}

TEST(AntLibrary, BindsEveryNameOfACompleteLibrary) {
    AntLibrary library;
    ASSERT_TRUE(library.ANT_Load(module("full"))) << library.loadError();
    int bound = 0;
#define COUNT(name, required) bound += library.name != nullptr;
    SPOKEWIRE_ANT_FUNCTIONS(COUNT)
#undef COUNT
    EXPECT_EQ(bound, AntLibrary::kFunctionCount);
    EXPECT_TRUE(library.ANT_LibVersionSupport());
    // Loaded once: a second load (as "-reset" does) keeps the binding.
    EXPECT_TRUE(library.ANT_Load("no-such-library.so"));
    library.ANT_UnLoad();
    EXPECT_FALSE(library.loaded());
    EXPECT_EQ(library.ANT_Init, nullptr);
}

TEST(AntLibrary, RefusesALibraryWithoutARequiredNameOrNoLibraryAtAll) {
    AntLibrary library;
    EXPECT_FALSE(library.ANT_Load(module("incomplete")));
    EXPECT_EQ(library.loadError(), "ANT_OpenChannel_RTO");
    EXPECT_FALSE(library.loaded());
    EXPECT_EQ(library.ANT_Init, nullptr);  // nothing half-bound is left to call through

    EXPECT_FALSE(library.ANT_Load(module("missing")));
    EXPECT_FALSE(library.loadError().empty());
}

}  // namespace
}  // namespace spokewire
