#pragma once
// Manual clock plus in-memory connector settings for snapshot tests.

#include <gtest/gtest.h>

#include <memory>

#include "VLConnector/settings/VLConnectorSettings.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/ManualRuntime.h"

class SnapshotTest : public ::testing::Test {
  protected:
    void SetUp() override {
        settings = VLConnectorSettings::inMemory();
        VLConnectorSettings::setShared(settings);
    }
    void TearDown() override { VLConnectorSettings::setShared(nullptr); }

    static double now() { return platform::Clock::referenceDateNow(); }

    platform::ManualRuntime runtime;
    std::shared_ptr<VLConnectorSettings> settings;
};
