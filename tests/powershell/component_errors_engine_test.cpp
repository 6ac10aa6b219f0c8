// The error trap around component scripts in a real PowerShell: the marker
// it writes, the exit code, and what the agent makes of them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/script_engine.h"

namespace qm::agent {
namespace {

struct Outcome {
  int exit;
  std::string want;  // the cleaned output, or the failure details
};

struct TrapCase {
  std::string name;
  std::string script;
  Outcome full;
  // In Constrained Language mode; none for the forms only Full Language
  // mode runs (creating a .NET exception, calling a stream's method).
  std::optional<Outcome> constrained;
};
void PrintTo(const TrapCase& c, std::ostream* os) { *os << c.name; }

const Outcome kNotFoundAtLine4 = {1, "PowerShell exception System.IO.FileNotFoundException, script line 4"};

// Lines count in the wrapped text: "try {" is line 1, the script's empty
// first line is line 2.
const TrapCase kCases[] = {
    {"Throw", "\n$a = 1\nthrow [System.IO.FileNotFoundException]::new('gone')\n", kNotFoundAtLine4, std::nullopt},
    // A script that cannot create the exception throws its type.
    {"ThrowType", "\n$a = 1\nthrow [System.IO.FileNotFoundException]\n", kNotFoundAtLine4, kNotFoundAtLine4},
    {"CmdletErrorUnderStop",
     "\n$ErrorActionPreference = 'Stop'\n\nGet-Item -LiteralPath 'nothing-here'\n",
     {1, "PowerShell exception System.Management.Automation.ItemNotFoundException, script line 5"},
     Outcome{1, "PowerShell exception System.Management.Automation.ItemNotFoundException, script line 5"}},
    // What the mode refuses is an exception like any other.
    {"RefusedInConstrainedMode",
     "\n$ErrorActionPreference = 'Stop'\n$e = New-Object System.Text.UTF8Encoding\n'[ok]'\n",
     {0, "[ok]"},
     Outcome{1, "PowerShell exception System.Management.Automation.PSNotSupportedException, script line 4"}},
    {"OwnExitCode",
     "\nexit 3\n",
     {3, "PowerShell process failed (no diagnostic marker)"},
     Outcome{3, "PowerShell process failed (no diagnostic marker)"}},
    // Without input, reading standard input to its end reads nothing.
    {"Success", "\n$in = [Console]::In.ReadToEnd()\n'[' + $in.Length + ']'\n", {0, "[0]"}, std::nullopt},
    {"SuccessWithoutInput", "\n'[' + @($input).Count + ']'\n", {0, "[0]"}, Outcome{0, "[0]"}},
};

std::vector<std::tuple<TrapCase, LanguageMode>> Runs() {
  std::vector<std::tuple<TrapCase, LanguageMode>> runs;
  for (const TrapCase& c : kCases) {
    runs.emplace_back(c, LanguageMode::Full);
    if (c.constrained) runs.emplace_back(c, LanguageMode::Constrained);
  }
  return runs;
}

class ComponentTrapEngineTest : public ScriptEngineTest,
                                public ::testing::WithParamInterface<std::tuple<TrapCase, LanguageMode>> {};

TEST_P(ComponentTrapEngineTest, MarkerAndExitCode) {
  const auto& [c, mode] = GetParam();
  const Outcome& want = mode == LanguageMode::Full ? c.full : *c.constrained;
  UseMode(mode);
  Serve(Fixture::object());
  Result<std::string> run = platform::runProcess(program_, powerShellArguments(encodedComponentScript(c.script)),
                                                 Deadline::After(kEngineTime));
  if (want.exit == 0) {
    ASSERT_FALSE(run.err) << run.err.message();
    EXPECT_EQ(cleanComponentOutput(run.value()), want.want);
    return;
  }
  ASSERT_TRUE(run.err);
  auto exit = run.err.AsExit();
  ASSERT_TRUE(exit) << run.err.message();
  EXPECT_EQ(exit->code, static_cast<std::uint32_t>(want.exit));
  EXPECT_EQ(componentFailureDetails(*exit->stderrBytes), want.want) << *exit->stderrBytes;
}

INSTANTIATE_TEST_SUITE_P(Cases, ComponentTrapEngineTest, ::testing::ValuesIn(Runs()), [](const auto& info) {
  return std::get<0>(info.param).name + ModeSuffix(std::get<1>(info.param));
});

}  // namespace
}  // namespace qm::agent
