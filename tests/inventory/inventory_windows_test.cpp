// The registry collector, with the powershell stand-in as the machine's
// Windows PowerShell.
#include "internal/inventory/inventory_windows.h"

#include <gtest/gtest.h>

#include "tests/constrained_language.h"
#include "tests/fake_ps.h"

namespace qm::agent {
namespace {

using testing::FakeMachine;
using testing::ScopedEnv;

TEST(RegistryInventoryScriptTest, ConstrainedLanguageOnly) { ExpectConstrainedLanguageOnly(registryInventoryScript); }

TEST(CollectRegistryPlatformTest, ReadsTheScriptOutput) {
  FakeMachine machine;
  ASSERT_FALSE(machine.err) << machine.err.message();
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
  FakeMachine machine;
  ASSERT_FALSE(machine.err) << machine.err.message();
  Result<std::vector<Software>> r = collectRegistryPlatform();
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.message(), "PowerShell não retornou dados do inventário");
}

#ifndef _WIN32
TEST(CollectRegistryPlatformTest, NoSystemFolder) {
  // SystemRoot names no folder of the simulated machine: nothing is run.
  ScopedEnv env{{"SystemRoot", "Windows"}};
  Result<std::vector<Software>> r = collectRegistryPlatform();
  ASSERT_TRUE(r.err);
  ASSERT_TRUE(r.err.cause());
  EXPECT_EQ(r.err.message(), "coleta Windows falhou: " + r.err.cause().message());
}
#endif

}  // namespace
}  // namespace qm::agent
