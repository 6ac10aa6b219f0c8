// PowerShell invocation, the component run and the registry collector,
// with the powershell stand-in on PATH.
#include <gtest/gtest.h>

#include <chrono>

#include "internal/agent/collectors.h"
#include "internal/agent/component_errors.h"
#include "internal/agent/powershell_json.h"
#include "tests/fake_ps.h"

namespace qm::agent {
namespace {

using namespace std::chrono_literals;
using testing::FakeOnPath;
using testing::ScopedEnv;

TEST(EncodedPowerShellScriptTest, Base64OfUTF16LE) {
  struct Case {
    std::string script, want;
  } cases[] = {
      {"abc", "YQBiAGMA"},                // 61 00 62 00 63 00, no byte-order mark
      {"\xF0\x9F\x98\x80", "PdgA3g=="},  // U+1F600: the pair D83D DE00
      {"\xFF", "/f8="},                  // an invalid byte: U+FFFD
      {"\xC3\xA9\n", "6QAKAA=="},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(encodedPowerShellScript(c.script), c.want) << c.script;
}

TEST(CleanComponentOutputTest, TrimThenByteOrderMark) {
  EXPECT_EQ(cleanComponentOutput("\xEF\xBB\xBF[]\n"), "[]");
  EXPECT_EQ(cleanComponentOutput(" \r\n\xEF\xBB\xBF {\"a\":1}\t"), " {\"a\":1}");
  EXPECT_EQ(cleanComponentOutput("\xC2\xA0\xE3\x80\x80"), "");
  EXPECT_EQ(cleanComponentOutput(""), "");
}

// --- componentPowerShell through the stand-in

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

  // A run that failed with a marker while its deadline was cancelled.
  Deadline done = Deadline::After(60s);
  done.Cancel();
  EXPECT_EQ(componentRunError(done, "probe", Error::ExitFailure(1, "QUENMORA_COMPONENT_ERROR type=X;line=2")).message(),
            "component collection failed at probe: timeout/cancelled; full inventory not sent");
}

// --- the registry collector

TEST(ParsePowerShellJSONTest, Accepts) {
  struct Case {
    std::string out;
    std::vector<std::vector<std::string>> want;  // name, version, publisher, source
  } cases[] = {
      {"[]", {}},
      {" \r\n\xEF\xBB\xBF \t[{\"name\":\"A\",\"version\":\"1\",\"publisher\":\"P\",\"source\":\"registry\"}]\r\n ",
       {{"A", "1", "P", "registry"}}},
      {"[{\"Name\":\"B\",\"PUBLISHER\":\"Q\",\"extra\":[1,{}],\"version\":null},{\"NAME\":\" B \"},"
       "{\"name\":\"B\",\"Publisher\":\"Q\"}]",
       {{"B", "", "Q", ""}, {" B ", "", "", ""}, {"B", "", "Q", ""}}},
      {"[{\"name\":\"caf\\u00e9 \\ud83d\\ude00\"}]", {{"caf\xC3\xA9 \xF0\x9F\x98\x80", "", "", ""}}},
  };
  for (const Case& c : cases) {
    Result<std::vector<Software>> r = parsePowerShellJSON(c.out);
    ASSERT_FALSE(r.err) << c.out << ": " << r.err.message();
    std::vector<std::vector<std::string>> got;
    for (const Software& s : r.value) got.push_back({s.Name, s.Version, s.Publisher, s.Source});
    EXPECT_EQ(got, c.want) << c.out;
  }
}

TEST(ParsePowerShellJSONTest, Refuses) {
  for (const char* out : {"", " \r\n\t", "\xEF\xBB\xBF", "\n\xEF\xBB\xBF \xC2\xA0"}) {
    Result<std::vector<Software>> r = parsePowerShellJSON(out);
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.message(), "PowerShell não retornou dados do inventário");
    EXPECT_FALSE(r.err.cause());
  }
  std::string object = "{\"name\":\"" + std::string(300, 'x') + "\"}";
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "\xC3\xA9";
  struct Case {
    std::string out, shown;
  } cases[] = {
      {" " + object + "\n", object.substr(0, 200)},
      {"[{\"name\":1}]", "[{\"name\":1}]"},
      // 10 characters, then 190 two-byte ones: never half of one.
      {"[{\"name\":\"" + accents + "\"}] trailing", "[{\"name\":\"" + accents.substr(0, 2 * 190)},
  };
  for (const Case& c : cases) {
    Result<std::vector<Software>> r = parsePowerShellJSON(c.out);
    ASSERT_TRUE(r.err) << c.out;
    ASSERT_TRUE(r.err.cause());
    EXPECT_EQ(r.err.message(), "JSON de inventário Windows inválido: " + r.err.cause().message() +
                                   " (início do stdout: " + c.shown + ")");
  }
}

PowerShellCommand RegistryCommand() {
  return {std::string(kPowerShell), powerShellArguments(encodedPowerShellScript(registryInventoryScript))};
}

TEST(RunPowerShellInventoryTest, ExitFailures) {
  FakeOnPath path;
  std::string longErr, cut;
  for (int i = 0; i < 500; ++i) longErr += "\\xc3\\xa9";
  for (int i = 0; i < 399; ++i) cut += "\xC3\xA9";
  struct Case {
    std::string stderrText, want;
  } cases[] = {
      {"", "coleta Windows falhou: exit status 1"},
      {" \\r\\n ", "coleta Windows falhou: exit status 1 (PowerShell stderr: )"},
      {"\\r\\n  Access denied.\\r\\nAt line:1\\r\\n",
       "coleta Windows falhou: exit status 1 (PowerShell stderr: Access denied.\r\nAt line:1)"},
      // 400 characters: "z" and 399 two-byte characters.
      {"z" + longErr, "coleta Windows falhou: exit status 1 (PowerShell stderr: z" + cut + ")"},
      // Windows PowerShell's serialized error stream: its error lines.
      {"#< CLIXML\\r\\n<Objs Version=\"1.1.0.1\" xmlns=\"http://schemas.microsoft.com/powershell/2004/04\">"
       "<Obj S=\"progress\" RefId=\"0\"><MS><PR N=\"Record\"><AV>Preparing modules for first use.</AV></PR></MS></Obj>"
       "<S S=\"Error\">Get-ChildItem : Access is denied._x000D__x000A_</S>"
       "<S S=\"Error\">At line:3 char:1_x000D__x000A_</S></Objs>\\r\\n",
       "coleta Windows falhou: exit status 1 (PowerShell stderr: Get-ChildItem : Access is denied.\r\nAt line:3 char:1)"},
  };
  for (const Case& c : cases) {
    ScopedEnv env{{"FAKE_PS_REGISTRY_STDERR", c.stderrText}, {"FAKE_PS_REGISTRY_EXIT", "1"}};
    Result<std::vector<Software>> r = runPowerShellInventory(RegistryCommand(), Deadline::After(60s));
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.message(), c.want);
    ASSERT_TRUE(r.err.cause());
    EXPECT_EQ(r.err.cause().message(), "exit status 1");
  }
}

TEST(RunPowerShellInventoryTest, TimeoutAndStartFailure) {
  FakeOnPath path;
  {
    ScopedEnv env{{"FAKE_PS_REGISTRY_SLEEP_MS", "60000"}, {"FAKE_PS_REGISTRY_STDERR", "late"}};
    Result<std::vector<Software>> r = runPowerShellInventory(RegistryCommand(), Deadline::After(1s));
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.message(), "coleta Windows excedeu o tempo limite: context deadline exceeded");
    EXPECT_TRUE(r.err.IsDeadline());
  }
  ScopedEnv noPath;
  noPath.Set("PATH", "");
  Result<std::vector<Software>> r = runPowerShellInventory(RegistryCommand(), Deadline::After(60s));
  ASSERT_TRUE(r.err);
  EXPECT_FALSE(r.err.AsExit());
  ASSERT_TRUE(r.err.cause());
  EXPECT_EQ(r.err.message(), "coleta Windows falhou: " + r.err.cause().message());
}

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
  for (const Software& s : r.value) names.push_back(s.Name + "/" + s.Source);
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
