// The registry collector, with the powershell stand-in on PATH.
#include "internal/agent/inventory_windows.h"

#include <gtest/gtest.h>

#include "tests/fake_ps.h"

namespace qm::agent {
namespace {

using testing::FakeOnPath;
using testing::ScopedEnv;

TEST(CollectRegistryPlatformTest, ReadsTheScriptOutput) {
  FakeOnPath path;
  // Standard error is ignored when PowerShell exits with 0.
  ScopedEnv env{{"FAKE_PS_REGISTRY_STDOUT",
                 "\\xef\\xbb\\xbf[{\"name\":\"Zeta\",\"version\":\"2\",\"publisher\":\"Z\",\"source\":\"registry\"},"
                 "{\"name\":\"Alpha\",\"version\":\"1\",\"publisher\":\"A\",\"source\":\"registry\"},"
                 "{\"name\":\"Zeta\",\"version\":\"2\",\"publisher\":\"Z\",\"source\":\"registry\"}]\\r\\n"},
                {"FAKE_PS_REGISTRY_STDERR", "warning"}};
  Result<std::vector<Software>> r = collectRegistryPlatform();
  ASSERT_FALSE(r.err) << r.err.message();
  std::vector<std::string> names;
  for (const Software& s : r.value()) names.push_back(s.Name + "/" + s.Source);
  EXPECT_EQ(names, (std::vector<std::string>{"Zeta/registry", "Alpha/registry", "Zeta/registry"}));
}

TEST(CollectRegistryPlatformTest, StubThatPrintsNothing) {
  FakeOnPath path;
  Result<std::vector<Software>> r = collectRegistryPlatform();
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.message(), "PowerShell não retornou dados do inventário");
}

}  // namespace
}  // namespace qm::agent
