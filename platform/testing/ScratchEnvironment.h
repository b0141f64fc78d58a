#pragma once
// Gives a whole test process a scratch folder (or home) for its run, for what a library writes
// into the temporary directory or the home folder by itself; register it at namespace scope of
// one source of the test binary:
//
//   [[maybe_unused]] const auto* const scratch = ::testing::AddGlobalTestEnvironment(
//       new platform::testing::ScratchFolderEnvironment("ant-tests", "TMPDIR"));

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/testing/ScratchFolder.h"

namespace platform::testing {

template <class Scratch>
class ScratchEnvironment : public ::testing::Environment {
  public:
    template <class... Arguments>
    explicit ScratchEnvironment(Arguments... arguments)
        : make_([arguments...] { return std::make_unique<Scratch>(arguments...); }) {}
    void SetUp() override { scratch_ = make_(); }
    void TearDown() override { scratch_.reset(); }

  private:
    std::function<std::unique_ptr<Scratch>()> make_;
    std::unique_ptr<Scratch> scratch_;
};

using ScratchFolderEnvironment = ScratchEnvironment<ScratchFolder>;
using ScratchHomeEnvironment = ScratchEnvironment<ScratchHome>;

}  // namespace platform::testing
