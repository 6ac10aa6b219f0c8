// The registry collector's run and the reading of its output, with the
// powershell stand-in as the machine's Windows PowerShell.
#include "internal/inventory/powershell_json.h"

#include <gtest/gtest.h>

#include <chrono>

#include "internal/inventory/inventory_windows.h"
#include "tests/fake_ps.h"

namespace qm::agent {
namespace {

using namespace std::chrono_literals;
using testing::FakeMachine;
using testing::ScopedEnv;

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
    for (const Software& s : r.value()) got.push_back({s.Name, s.Version, s.Publisher, s.Source});
    EXPECT_EQ(got, c.want) << c.out;
  }
  // Each record names the user hive it came from, empty for the machine's.
  Result<std::vector<Software>> r = parsePowerShellJSON(
      R"([{"name":"A","source":"registry","hive":""},{"name":"B","source":"registry","hive":"S-1-5-21-1-2-3-1001"}])");
  ASSERT_FALSE(r.err) << r.err.message();
  ASSERT_EQ(r.value().size(), 2u);
  EXPECT_EQ(r.value()[0].Hive, "");
  EXPECT_EQ(r.value()[1].Hive, "S-1-5-21-1-2-3-1001");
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
  Result<PowerShellCommand> command = powerShellCommand(registryInventoryScript);
  EXPECT_FALSE(command.err) << command.err.message();
  return command.err ? PowerShellCommand{} : command.value();
}

TEST(RunPowerShellInventoryTest, ExitFailures) {
  FakeMachine machine;
  ASSERT_FALSE(machine.err) << machine.err.message();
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
       "coleta Windows falhou: exit status 1 (PowerShell stderr: Get-ChildItem : Access is denied.\r\nAt line:3 "
       "char:1)"},
      // A serialized stream without an error line: quoted as it came.
      {"#< CLIXML\\r\\n<Objs Version=\"1.1.0.1\"><Obj S=\"progress\" RefId=\"0\"><MS><PR N=\"Record\"><AV>Preparing "
       "modules for first use.</AV></PR></MS></Obj></Objs>\\r\\n",
       "coleta Windows falhou: exit status 1 (PowerShell stderr: #< CLIXML\r\n<Objs Version=\"1.1.0.1\"><Obj "
       "S=\"progress\" RefId=\"0\"><MS><PR N=\"Record\"><AV>Preparing modules for first use.</AV></PR></MS></Obj>"
       "</Objs>)"},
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
  FakeMachine machine;
  ASSERT_FALSE(machine.err) << machine.err.message();
  {
    ScopedEnv env{{"FAKE_PS_REGISTRY_SLEEP_MS", "60000"}, {"FAKE_PS_REGISTRY_STDERR", "late"}};
    Result<std::vector<Software>> r = runPowerShellInventory(RegistryCommand(), Deadline::After(1s));
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.message(), "coleta Windows excedeu o tempo limite: context deadline exceeded");
    EXPECT_TRUE(r.err.IsDeadline());
  }
  PowerShellCommand missing = RegistryCommand();
  missing.program += "-missing.exe";
  Result<std::vector<Software>> r = runPowerShellInventory(missing, Deadline::After(60s));
  ASSERT_TRUE(r.err);
  EXPECT_FALSE(r.err.AsExit());
  ASSERT_TRUE(r.err.cause());
  EXPECT_EQ(r.err.message(), "coleta Windows falhou: " + r.err.cause().message());
}

}  // namespace
}  // namespace qm::agent
