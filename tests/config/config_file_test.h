// A scratch folder of its own for each test of the configuration file.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/platform/files.h"
#include "internal/platform/testing/scratch_fs.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace qm::agent {

// A scratch folder of its own for each test, as a path the agent reads.
class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // On drive C: (the prefix's own under Wine, where no folder above is a
    // link), since every folder up to the root must pass the check.
    Result<std::string> scratch = platform::testing::NewScratchFolder();
    ASSERT_FALSE(scratch.err) << scratch.err.message();
    dir_ = scratch.value();
#else
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::string(::testing::TempDir()) + "cfgtest_" + info->name() + "_" + std::to_string(::getpid());
#endif
    std::string d = dir_;
    Remove(d);
  }
  void TearDown() override { Remove(dir_); }

  static void Remove(const std::string& d) {
#ifdef _WIN32
    std::system(("rmdir /s /q \"" + d + "\" >nul 2>&1").c_str());
#else
    std::system(("rm -rf '" + d + "'").c_str());
#endif
  }
  std::string Path(const std::string& name) const {
#ifdef _WIN32
    return dir_ + "\\" + name;
#else
    return dir_ + "/" + name;
#endif
  }
  static std::string Slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void Put(const std::string& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary);
    out << data;
  }
  std::vector<std::string> Names() const {
    Result<std::vector<std::string>> n = platform::ReadDirNames(dir_);
    EXPECT_FALSE(n.err) << n.err.message();
    return n.value();
  }

  std::string dir_;
};

}  // namespace qm::agent
