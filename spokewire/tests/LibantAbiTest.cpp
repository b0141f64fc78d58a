// The project's ANT host library declares every entry point with the type spokewire calls it
// through (checked when this file compiles).

#include <gtest/gtest.h>

#include <type_traits>

#include "ant_lib/libant/libant.h"
#include "spokewire/AntLibrary.h"

namespace {

// The one entry point spokewire neither calls nor types exactly: its reply record is opaque here.
#define SAME_TYPE(name, required)                                             \
    static_assert(std::string_view(#name) == "ANT_RequestMessage_RTO" ||      \
                      std::is_same_v<decltype(::name), spokewire::api::name>, \
                  #name);
SPOKEWIRE_ANT_FUNCTIONS(SAME_TYPE)
#undef SAME_TYPE
static_assert(
    std::is_same_v<decltype(::ANT_SimulatedWorldError), spokewire::api::ANT_SimulatedWorldError>);
static_assert(std::is_same_v<decltype(::ANT_StickProblem), spokewire::api::ANT_StickProblem>);

TEST(LibantAbi, EveryEntryPointHasTheBindingsType) {
    SUCCEED();
}

}  // namespace
