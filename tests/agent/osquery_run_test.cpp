// The osquery collector's run, with the powershell stand-in playing
// osqueryi.exe (it is called without -EncodedCommand, so its PLAIN kind
// answers).
#include <gtest/gtest.h>

#include "internal/agent/collectors.h"
#include "tests/fake_ps.h"

namespace qm::agent {
namespace {

using qm::testing::ScopedEnv;

std::string FakeOsquery() { return qm::testing::FakeProgram(); }

Result<std::vector<Software>> RunQuery(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return runOsqueryQuery(FakeOsquery(), Deadline::After(limit));
}

TEST(OsqueryRun, OutputIsParsedAndStandardErrorIgnored) {
  ScopedEnv env{{"FAKE_PS_PLAIN_STDOUT", "\\xef\\xbb\\xbf [{\"name\":\"Git\",\"version\":\"2.43\"}]\\r\\n"},
                {"FAKE_PS_PLAIN_STDERR", "warning"}};
  Result<std::vector<Software>> r = RunQuery();
  ASSERT_FALSE(r.err) << r.err.message();
  ASSERT_EQ(r.value.size(), 1u);
  EXPECT_EQ(r.value[0].Name, "Git");
  EXPECT_EQ(r.value[0].Source, "osquery");
}

TEST(OsqueryRun, TheQueryIsTheTwoArguments) {
  ScopedEnv env{{"FAKE_PS_PLAIN_EXPECT_ARGS",
                 "--json|SELECT name, version, publisher FROM programs WHERE name != '' ORDER BY name;"},
                {"FAKE_PS_PLAIN_STDOUT", "[{\"name\":\"x\"}]"}};
  Result<std::vector<Software>> r = RunQuery();
  EXPECT_FALSE(r.err) << r.err.message();
}

TEST(OsqueryRun, FailureMessages) {
  const std::string long250(250, 'x');
  std::string accented;
  for (int i = 0; i < 300; ++i) accented += "\xc3\xa9";
  std::string first250;
  for (int i = 0; i < 250; ++i) first250 += "\xc3\xa9";
  struct Case {
    std::string stderrText;  // escapes for the stand-in
    std::string want;
  } cases[] = {
      {"  boom \\n", "osquery falhou: exit status 1 (stderr: boom)"},
      {" \\t\\r\\n", "osquery falhou: exit status 1 (stderr: )"},
      {"", "osquery falhou: exit status 1"},
      {long250 + "yz", "osquery falhou: exit status 1 (stderr: " + long250 + ")"},
      {accented, "osquery falhou: exit status 1 (stderr: " + first250 + ")"},
  };
  for (const auto& c : cases) {
    ScopedEnv env{{"FAKE_PS_PLAIN_EXIT", "1"}};
    if (!c.stderrText.empty()) env.Set("FAKE_PS_PLAIN_STDERR", c.stderrText);
    Result<std::vector<Software>> r = RunQuery();
    EXPECT_EQ(r.err.message(), c.want);
    ASSERT_TRUE(r.err.AsExit());
  }
  ScopedEnv empty{{"FAKE_PS_PLAIN_STDOUT", "[]"}};
  EXPECT_EQ(RunQuery().err.message(), "osquery retornou inventário vazio");
}

TEST(OsqueryRun, StartFailureAndTimeOut) {
  Result<std::vector<Software>> missing =
      runOsqueryQuery(FakeOsquery() + "-missing", Deadline::After(std::chrono::seconds(5)));
  ASSERT_TRUE(missing.err);
  EXPECT_EQ(missing.err.message().rfind("osquery falhou: ", 0), 0u) << missing.err.message();
  EXPECT_FALSE(missing.err.AsExit());

  ScopedEnv env{{"FAKE_PS_PLAIN_SLEEP_MS", "10000"}, {"FAKE_PS_PLAIN_STDERR", "late"}};
  Result<std::vector<Software>> slow = RunQuery(std::chrono::milliseconds(300));
  EXPECT_EQ(slow.err.message(), "osquery excedeu tempo limite: context deadline exceeded");
  EXPECT_TRUE(slow.err.IsDeadline());
}

}  // namespace
}  // namespace qm::agent
