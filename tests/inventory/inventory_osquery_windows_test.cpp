// The choice of platform collector, osquery's location, and the osquery
// collector's run with the powershell stand-in playing osqueryi.exe (it is
// called without -EncodedCommand, so its PLAIN kind answers).
#include "internal/inventory/inventory_osquery_windows.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/software_entry.h"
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
  ASSERT_EQ(r.value().size(), 1u);
  EXPECT_EQ(r.value()[0].Name, "Git");
  EXPECT_EQ(r.value()[0].Source, "osquery");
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
  // An answer past the bound on a child's output fails as the run did.
  ScopedEnv endless{{"FAKE_PS_PLAIN_STDOUT", "[{\"name\":\"x\"},"}, {"FAKE_PS_PLAIN_STDOUT_REPEAT", "2000000000"}};
  EXPECT_EQ(RunQuery(std::chrono::seconds(120)).err.message(),
            "osquery falhou: the child's standard output exceeds 16 MiB");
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

// The second query, of osquery's registry table, answers as the stand-in's
// ORIGINS kind.
TEST(OsqueryRun, ProgramsGetTheirOriginFromTheRegistryTable) {
  const std::string user = "S-1-5-21-1-2-3-1001";
  // The stand-in reads its texts with escapes: each backslash doubled.
  auto escaped = [](std::string_view s) {
    std::string out;
    for (char c : s) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
  };
  const std::string key =
      "HKEY_USERS\\\\" + user + "\\\\Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\F";
  const std::string machineKey =
      "HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\G";
  ScopedEnv env{{"FAKE_PS_PLAIN_STDOUT", "[{\"name\":\"Flood\"},{\"name\":\"Git\"}]"},
                {"FAKE_PS_ORIGINS_EXPECT_ARGS", "--json|" + escaped(osqueryOriginQuery)},
                {"FAKE_PS_ORIGINS_STDOUT", escaped("[{\"key\":\"" + key +
                                                   "\",\"name\":\"DisplayName\",\"data\":\"Flood\"},"
                                                   "{\"key\":\"" +
                                                   machineKey + "\",\"name\":\"DisplayName\",\"data\":\"Git\"}]")}};
  Result<std::vector<Software>> r = runOsqueryQuery(FakeOsquery(), Deadline::After(std::chrono::seconds(20)));
  ASSERT_FALSE(r.err) << r.err.message();
  ASSERT_FALSE(runOsqueryOrigins(FakeOsquery(), Deadline::After(std::chrono::seconds(20)), r.value()));
  ASSERT_EQ(r.value().size(), 2u);
  EXPECT_EQ(r.value()[0].Hive, user);
  EXPECT_EQ(r.value()[1].Hive, "");

  // Without the origins nothing is changed, whatever kept them away.
  struct Case {
    std::vector<std::pair<std::string, std::string>> vars;
    std::string want;
  } cases[] = {
      {{{"FAKE_PS_ORIGINS_STDOUT", ""}},
       "origem dos programas do osquery não lida: osquery não retornou a origem dos programas"},
      {{{"FAKE_PS_ORIGINS_STDOUT", "[{\"key\":1}]"}}, "origem dos programas do osquery não lida: JSON da origem"},
      {{{"FAKE_PS_ORIGINS_EXIT", "1"}, {"FAKE_PS_ORIGINS_STDERR", "boom"}},
       "origem dos programas do osquery não lida: osquery falhou: exit status 1 (stderr: boom)"},
      {{{"FAKE_PS_ORIGINS_STDOUT", "[{\"key\":\"x\",\"data\":\"y\"},"},
        {"FAKE_PS_ORIGINS_STDOUT_REPEAT", "2000000000"}},
       "origem dos programas do osquery não lida: osquery falhou: the child's standard output exceeds 16 MiB"},
  };
  for (const Case& c : cases) {
    ScopedEnv vars;
    for (const auto& [k, v] : c.vars) vars.Set(k, v);
    std::vector<Software> programs = r.value();
    Error failed = runOsqueryOrigins(FakeOsquery(), Deadline::After(std::chrono::seconds(120)), programs);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed.message().rfind(c.want, 0), 0u) << failed.message();
    EXPECT_EQ(programs[0].Hive, user);
  }
  ScopedEnv slow{{"FAKE_PS_ORIGINS_SLEEP_MS", "10000"}};
  std::vector<Software> programs = r.value();
  EXPECT_EQ(runOsqueryOrigins(FakeOsquery(), Deadline::After(std::chrono::milliseconds(800)), programs).message(),
            "origem dos programas do osquery não lida: osquery excedeu tempo limite: context deadline exceeded");
}

TEST(OsqueryLocation, CandidateOrder) {
  std::map<std::string, std::string> vars = {
      {"ProgramFiles", ""}, {"ProgramW6432", "D:\\PF\\"}, {"ProgramFiles(x86)", "C:\\Program Files (x86)"}};
  auto env = [&vars](const char* n) { return vars[n]; };
  std::vector<std::string> got = osqueryCandidates(std::string("C:\\Tools\\agent.exe"), env);
  std::vector<std::string> want = {
      "C:\\Tools\\osqueryi.exe",
      "C:\\Tools\\osquery\\osqueryi.exe",
      "D:\\PF\\osquery\\osqueryi.exe",
      "D:\\PF\\osquery\\osqueryi\\osqueryi.exe",
      "D:\\PF\\osquery\\osqueryd\\osqueryi.exe",
      "C:\\Program Files (x86)\\osquery\\osqueryi.exe",
      "C:\\Program Files (x86)\\osquery\\osqueryi\\osqueryi.exe",
      "C:\\Program Files (x86)\\osquery\\osqueryd\\osqueryi.exe",
      "C:\\Program Files\\osquery\\osqueryi.exe",
      "C:\\Program Files\\osquery\\osqueryi\\osqueryi.exe",
      "C:\\Program Files\\osquery\\osqueryd\\osqueryi.exe",
  };
  EXPECT_EQ(got, want);
  // Without the agent's own path the search starts at the roots.
  got = osqueryCandidates(Error::New("unavailable"), env);
  EXPECT_EQ(got, std::vector<std::string>(want.begin() + 2, want.end()));
}

TEST(CollectorChoice, ByExactName) {
  std::vector<std::string> ran;
  auto collectors = [&](Result<std::string> located, Result<std::vector<Software>> osq) {
    PlatformCollectors c;
    c.locateOsquery = [&ran, located] {
      ran.push_back("locate");
      return located;
    };
    c.collectOsquery = [&ran, osq] {
      ran.push_back("osquery");
      return osq;
    };
    c.collectRegistry = [&ran] {
      ran.push_back("registry");
      return Result<std::vector<Software>>(std::vector<Software>{Sw("r")});
    };
    return c;
  };
  const Result<std::string> found = std::string("C:\\Program Files\\osquery\\osqueryi.exe");
  const Result<std::string> missing = Error::New("osqueryi.exe não localizado");
  const Result<std::vector<Software>> works = std::vector<Software>{Sw("o", "", "", "osquery")};
  const Result<std::vector<Software>> fails = Error::New("osquery falhou: exit status 1");

  struct Case {
    std::string collector;
    Result<std::string> located;
    Result<std::vector<Software>> osq;
    std::vector<std::string> ran;
    std::string result;  // the first entry's name, or the error
  } cases[] = {
      {"auto", found, works, {"locate", "osquery"}, "o"},
      {"auto", found, fails, {"locate", "osquery", "registry"}, "r"},  // silent fallback
      {"auto", missing, works, {"locate", "registry"}, "r"},
      {"auto", std::string(), works, {"locate", "registry"}, "r"},  // an empty path is no path
      {"osquery", missing, fails, {"osquery"}, "osquery falhou: exit status 1"},
      {"registry", found, works, {"registry"}, "r"},
      {"Auto", found, works, {}, "coletor inválido \"Auto\": use auto, osquery ou registry"},
      {" auto", found, works, {}, "coletor inválido \" auto\": use auto, osquery ou registry"},
      {"", found, works, {}, "coletor inválido \"\": use auto, osquery ou registry"},
      {"a\"\n", found, works, {}, "coletor inválido \"a\\\"\\n\": use auto, osquery ou registry"},
  };
  for (const auto& c : cases) {
    ran.clear();
    Result<std::vector<Software>> r = collectPlatformWith(c.collector, collectors(c.located, c.osq));
    EXPECT_EQ(ran, c.ran) << c.collector;
    EXPECT_EQ(r.err ? r.err.message() : r.value().at(0).Name, c.result) << c.collector;
  }
}

}  // namespace
}  // namespace qm::agent
