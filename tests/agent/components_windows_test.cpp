// The component run through the powershell stand-in.
#include "internal/agent/components_windows.h"

#include <gtest/gtest.h>

#include <chrono>

#include "internal/agent/component_errors.h"
#include "tests/fake_ps.h"

namespace qm::agent {
namespace {

using namespace std::chrono_literals;
using testing::FakeOnPath;
using testing::ScopedEnv;

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < s.size()) {
    size_t end = s.find('\n', at);
    if (end == std::string::npos) end = s.size();
    out.push_back(s.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::vector<std::string> LengthPrefixed(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args) out.push_back(std::to_string(a.size()) + ":" + a);
  return out;
}

TEST(ComponentPowerShellTest, FiveArgumentsAndCleanedOutput) {
  FakeOnPath path;
  ScopedEnv env{{"FAKE_PS_COMPONENT_ARGS", "1"}};
  const std::string script = "\nGet-Item 'C:\\x'\n";
  Result<std::string> r = componentPowerShell(Deadline::After(60s), "anchors", script);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(Lines(r.value), LengthPrefixed({"-NoLogo", "-NoProfile", "-NonInteractive", "-EncodedCommand",
                                            encodedComponentScript(script)}));
}

TEST(ComponentPowerShellTest, Input) {
  FakeOnPath path;
  ScopedEnv env{{"FAKE_PS_COMPONENT_ECHO_STDIN", "1"}};
  Result<std::string> r = componentPowerShell(Deadline::After(60s), "metadata", "\n", std::string("\r\n[\"a\"]\r\n"));
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value, "[\"a\"]");
  // No input: the script reads nothing and does not wait.
  r = componentPowerShell(Deadline::After(60s), "metadata", "\n");
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value, "");
}

TEST(ComponentPowerShellTest, Failures) {
  FakeOnPath path;
  struct Case {
    const char* stderrText;
    const char* exitCode;
    std::string want;
  } cases[] = {
      {"noise\\r\\nQUENMORA_COMPONENT_ERROR type=System.UnauthorizedAccessException;line=9\\r\\n", "1",
       "component collection failed at anchors: PowerShell exception System.UnauthorizedAccessException, "
       "script line 9; full inventory not sent"},
      {"", "5",
       "component collection failed at anchors: PowerShell process failed (no diagnostic marker); "
       "full inventory not sent"},
  };
  for (const Case& c : cases) {
    ScopedEnv env{{"FAKE_PS_COMPONENT_STDERR", c.stderrText}, {"FAKE_PS_COMPONENT_EXIT", c.exitCode}};
    Result<std::string> r = componentPowerShell(Deadline::After(60s), "anchors", "\n");
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.message(), c.want);
    EXPECT_FALSE(r.err.cause());
  }

  // Not found: no standard error to search.
  ScopedEnv noPath;
  noPath.Set("PATH", "");
  Result<std::string> r = componentPowerShell(Deadline::After(60s), "metadata", "\n");
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.message(),
            "component collection failed at metadata: PowerShell process failed (no diagnostic marker); "
            "full inventory not sent");
}

TEST(ComponentPowerShellTest, TimeoutWinsOverAMarker) {
  FakeOnPath path;
  ScopedEnv env{{"FAKE_PS_COMPONENT_STDERR", "QUENMORA_COMPONENT_ERROR type=System.Exception;line=2\\n"},
                {"FAKE_PS_COMPONENT_SLEEP_MS", "60000"},
                {"FAKE_PS_COMPONENT_EXIT", "1"}};
  Result<std::string> r = componentPowerShell(Deadline::After(1s), "probe", "\n");
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.message(), "component collection failed at probe: timeout/cancelled; full inventory not sent");
}

}  // namespace
}  // namespace qm::agent
