// A fixture that gives each test a folder of its own and removes it after
// the test: below the simulated machine on the development host, on drive
// C: under Windows (the prefix's own under Wine, where no folder above it
// is a link).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "internal/platform/testing/scratch_fs.h"

namespace qm {

class ScratchFolderTest : public ::testing::Test {
 protected:
  // A fixture that prepares more calls this first, and stops when it
  // failed (HasFatalFailure()).
  void SetUp() override {
    Result<std::string> folder = platform::testing::NewScratchFolder();
    ASSERT_FALSE(folder.err) << folder.err.message();
    base_ = folder.value();
  }
  void TearDown() override { platform::testing::RemoveScratchFolder(base_); }

  std::string base_;  // the test's folder
};

}  // namespace qm
