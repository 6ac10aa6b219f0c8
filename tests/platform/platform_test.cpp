// The system folder, which the agent takes its programs from.
#include "internal/platform/platform.h"

#include <gtest/gtest.h>

#include "internal/base/winpath.h"
#include "tests/fake_ps.h"

namespace qm::platform {
namespace {

using qm::testing::ScopedEnv;

#ifdef _WIN32
// Windows says where its folder is: the environment cannot move it.
TEST(SystemDirectoryTest, TheEnvironmentDoesNotMoveIt) {
  Result<std::string> first = SystemDirectory();
  ASSERT_FALSE(first.err) << first.err.message();
  EXPECT_TRUE(winpath::IsAbs(first.value())) << first.value();
  for (const char* root : {"C:\\Users\\Public", "Z:\\tmp", ""}) {
    ScopedEnv env{{"SystemRoot", root}, {"windir", root}};
    Result<std::string> r = SystemDirectory();
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.value(), first.value()) << root;
  }
}
#else
TEST(SystemDirectoryTest, FollowsSystemRootOnTheSimulatedMachine) {
  struct Case {
    std::optional<std::string> root;
    std::string want;  // empty: an error
  } cases[] = {
      {std::nullopt, "C:\\Windows\\System32"},
      {"", "C:\\Windows\\System32"},
      {"D:\\WinNT", "D:\\WinNT\\System32"},
      {"c:/Windows/", "c:\\Windows\\System32"},
      {"Windows", ""},
      {"C:Windows", ""},
      {"\\Windows", ""},
      {"\\\\server\\share\\Windows", ""},
      {"/usr/windows", ""},
  };
  for (const Case& c : cases) {
    ScopedEnv env;
    env.Set("SystemRoot", c.root);
    Result<std::string> r = SystemDirectory();
    if (c.want.empty()) {
      ASSERT_TRUE(r.err) << *c.root << " gave " << r.value();
      const std::string& m = r.err.message();
      EXPECT_EQ(m.rfind("SystemRoot \"", 0), 0u) << m;
      EXPECT_NE(m.find("\" is not a full drive path"), std::string::npos) << m;
      continue;
    }
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.value(), c.want);
  }
}
#endif

}  // namespace
}  // namespace qm::platform
