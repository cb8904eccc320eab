// Test fixture: points the machine and user hives at a fresh temporary folder for the
// life of one test, so that tests never touch the machine's registry or each other's.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"

class TempHives : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zv-registry-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    machineFolder_ = folder_ + "/root";
    userFolder_ = folder_ + "/config";
    setenv("ZENTAVEL_ROOT", machineFolder_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", userFolder_.c_str(), 1);
    RegCloseHives();
  }

  void TearDown() override {
    RegCloseHives();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string folder_;         // the test's own folder
  std::string machineFolder_;  // ZENTAVEL_ROOT
  std::string userFolder_;     // XDG_CONFIG_HOME
};
