#pragma once
// A framer on a fake port, on the manual clock: what the framer and command tests start from.

#include <gtest/gtest.h>

#include <memory>

#include "FakePort.h"
#include "ant_lib/serial/DSIFramerANT.h"
#include "ant_lib/system/ManualDSIClock.h"

struct FramerOnFakePort : ::testing::Test {
    ManualDSIClock clock;
    FakePort port;
    std::unique_ptr<DSIFramerANT> framer = std::make_unique<DSIFramerANT>(&port);

    void SetUp() override {
        ASSERT_TRUE(framer->Init());
        port.SetCallback(framer.get());
    }
};
