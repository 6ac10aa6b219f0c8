// The rows of the state table of -sync and -heartbeat that end before any
// exchange: a configuration file of each test's own, as a path the agent
// reads.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/inventory/inventory_records.h"
#include "internal/platform/testing/scratch_fs.h"

#ifdef _WIN32
#include <direct.h>
#else
#include <unistd.h>
#endif

namespace qm::agent {

class OfflineStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // A bare file name, in a current folder on drive C: (the prefix's own
    // under Wine), where no folder up to the root is a link.
    Result<std::string> scratch = platform::testing::NewScratchFolder();
    ASSERT_FALSE(scratch.err) << scratch.err.message();
    scratch_ = scratch.value();
    char cwd[4096];
    ASSERT_TRUE(_getcwd(cwd, sizeof cwd));
    cwd_ = cwd;
    ASSERT_EQ(_chdir(scratch_.c_str()), 0);
    path_ = "offline_state.json";
#else
    path_ = ::testing::TempDir() + "offline_state_" + std::to_string(::getpid()) + ".json";
#endif
  }
  void TearDown() override {
    std::remove(path_.c_str());
#ifdef _WIN32
    if (!cwd_.empty()) _chdir(cwd_.c_str());
    platform::testing::RemoveScratchFolder(scratch_);
#endif
  }
  void Put(const std::string& data) {
    std::ofstream out(path_, std::ios::binary);
    out << data;
  }
  std::string Slurp() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string path_;
  std::string scratch_;
  std::string cwd_;
};

inline Inventory oneEntry() {
  Inventory inv;
  inv.Hostname = "h";
  Software s;
  s.Name = "App";
  s.Source = "registry";
  inv.Software.push_back(s);
  return inv;
}

}  // namespace qm::agent
