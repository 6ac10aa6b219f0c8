// The error trap around component scripts in a real PowerShell: the marker
// it writes, the exit code, and what the agent makes of them.
#include <gtest/gtest.h>

#include <string>

#include "tests/agent/script_engine.h"

namespace qm::agent {
namespace {

struct TrapCase {
  std::string name;
  std::string script;
  int wantExit;
  std::string want;  // the cleaned output, or the failure details
};
void PrintTo(const TrapCase& c, std::ostream* os) { *os << c.name; }

// Lines count in the wrapped text: "try {" is line 1, the script's empty
// first line is line 2.
const TrapCase kCases[] = {
    {"Throw", "\n$a = 1\nthrow [System.IO.FileNotFoundException]::new('gone')\n", 1,
     "PowerShell exception System.IO.FileNotFoundException, script line 4"},
    {"CmdletErrorUnderStop", "\n$ErrorActionPreference = 'Stop'\n\nGet-Item -LiteralPath 'nothing-here'\n", 1,
     "PowerShell exception System.Management.Automation.ItemNotFoundException, script line 5"},
    {"OwnExitCode", "\nexit 3\n", 3, "PowerShell process failed (no diagnostic marker)"},
    // Without input, reading standard input to its end reads nothing.
    {"Success", "\n$in = [Console]::In.ReadToEnd()\n'[' + $in.Length + ']'\n", 0, "[0]"},
};

class ComponentTrapEngineTest : public ScriptEngineTest, public ::testing::WithParamInterface<TrapCase> {};

TEST_P(ComponentTrapEngineTest, MarkerAndExitCode) {
  const TrapCase& c = GetParam();
  Serve(Fixture::object());
  Result<std::string> run = platform::runProcess(
      program_, powerShellArguments(encodedComponentScript(WithFixture(c.script))), Deadline::After(kEngineTime));
  if (c.wantExit == 0) {
    ASSERT_FALSE(run.err) << run.err.message();
    EXPECT_EQ(cleanComponentOutput(run.value()), c.want);
    return;
  }
  ASSERT_TRUE(run.err);
  auto exit = run.err.AsExit();
  ASSERT_TRUE(exit) << run.err.message();
  EXPECT_EQ(exit->code, static_cast<std::uint32_t>(c.wantExit));
  EXPECT_EQ(componentFailureDetails(*exit->stderrBytes), c.want) << *exit->stderrBytes;
}

INSTANTIATE_TEST_SUITE_P(Cases, ComponentTrapEngineTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qm::agent
