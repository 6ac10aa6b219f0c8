// The PowerShell command line, the clean-up of outputs, and how a failed
// run is told apart.
#include "internal/powershell/powershell.h"

#include <gtest/gtest.h>

#include <chrono>

#include "internal/components/components_windows.h"
#include "internal/inventory/inventory_windows.h"
#include "internal/inventory/os_metadata_windows.h"
#include "internal/base/text.h"
#include "internal/base/winpath.h"
#include "internal/platform/files.h"
#include "tests/fake_ps.h"
#ifndef _WIN32
#include "internal/platform/posix/hostpath.h"
#endif

namespace qm::agent {
namespace {

using namespace std::chrono_literals;

// The script is turned into UTF-16LE and then base64. An invalid UTF-8 byte becomes U+FFFD, whose
// bytes FD FF encode as "/f8=". An empty script gives an empty string.
TEST(EncodedPowerShellScriptTest, Base64OfUTF16LE) {
  struct Case {
    std::string script, want;
  } cases[] = {
      {"abc", "YQBiAGMA"},               // 61 00 62 00 63 00, no byte-order mark
      {"\xF0\x9F\x98\x80", "PdgA3g=="},  // U+1F600: the pair D83D DE00
      {"\xFF", "/f8="},                  // an invalid byte: U+FFFD
      {"\xC3\xA9\n", "6QAKAA=="},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(encodedPowerShellScript(c.script), c.want) << c.script;
}

// The program is always powerShellProgram's absolute path in the system folder; 38 is the length
// of that folder-and-file suffix. The encoded script is always the fifth and last argument.
TEST(PowerShellCommandTest, ProgramAndFiveArguments) {
  Result<PowerShellCommand> command = powerShellCommand("abc");
  ASSERT_FALSE(command.err) << command.err.message();
  const PowerShellCommand& c = command.value();
  Result<std::string> program = powerShellProgram();
  ASSERT_FALSE(program.err) << program.err.message();
  EXPECT_EQ(c.program, program.value());
  EXPECT_TRUE(winpath::IsAbs(c.program)) << c.program;
  EXPECT_EQ(c.program.substr(c.program.size() - 38), "\\WindowsPowerShell\\v1.0\\powershell.exe");
  EXPECT_EQ(c.args, (std::vector<std::string>{"-NoLogo", "-NoProfile", "-NonInteractive", "-EncodedCommand",
                                              encodedPowerShellScript("abc")}));
}

// Whitespace, including Unicode spaces such as U+00A0 and U+3000, is trimmed before the byte-order
// mark is removed. A space that only follows the mark therefore stays.
TEST(CleanComponentOutputTest, TrimThenByteOrderMark) {
  EXPECT_EQ(cleanComponentOutput("\xEF\xBB\xBF[]\n"), "[]");
  EXPECT_EQ(cleanComponentOutput(" \r\n\xEF\xBB\xBF {\"a\":1}\t"), " {\"a\":1}");
  EXPECT_EQ(cleanComponentOutput("\xC2\xA0\xE3\x80\x80"), "");
  EXPECT_EQ(cleanComponentOutput(""), "");
}

// Trimming happens both before and after the one byte-order mark is removed, so spaces on either
// side of the mark go.
TEST(CleanScriptOutputTest, TrimAroundTheByteOrderMark) {
  EXPECT_EQ(cleanScriptOutput(" \r\n\xEF\xBB\xBF {\"a\":1}\t"), "{\"a\":1}");
  EXPECT_EQ(cleanScriptOutput("\xEF\xBB\xBF\xEF\xBB\xBF[]"), "\xEF\xBB\xBF[]");  // one mark only
  EXPECT_EQ(cleanScriptOutput("\n\xEF\xBB\xBF \xC2\xA0"), "");
}

// The deadline comes first. An expired deadline gives Timeout even with an exit error, and a
// cancelled one does too. An exit error, even wrapped, gives Exit with its standard error bytes.
// Anything else is Other with no bytes.
TEST(ClassifyRunFailureTest, DeadlineFirstThenExitThenOther) {
  Deadline running = Deadline::After(60s);
  Deadline cancelled = Deadline::After(60s);
  cancelled.Cancel();
  // A negative duration gives a deadline that has already passed.
  Deadline expired = Deadline::After(-1s);
  const Error exit = Error::ExitFailure(2, "boom");
  // Wrapping with %w keeps the exit error reachable, so classification looks through the "run: "
  // prefix.
  const Error wrappedExit = Errorf("run: %w", {&exit});
  const Error start = Error::New("exec: not found");
  const struct {
    const char* what;
    const Deadline& deadline;
    const Error& err;
    runFailure::Kind kind;
    std::string cause, stderrBytes;
  } cases[] = {
      {"expired", expired, exit, runFailure::Timeout, "context deadline exceeded", ""},
      {"cancelled", cancelled, start, runFailure::Timeout, "context canceled", ""},
      {"exit", running, exit, runFailure::Exit, "exit status 2", "boom"},
      {"wrapped exit", running, wrappedExit, runFailure::Exit, "run: exit status 2", "boom"},
      {"start", running, start, runFailure::Other, "exec: not found", ""},
  };
  for (const auto& c : cases) {
    const runFailure f = classifyRunFailure(c.deadline, c.err);
    EXPECT_EQ(f.kind, c.kind) << c.what;
    EXPECT_EQ(f.cause.message(), c.cause) << c.what;
    EXPECT_EQ(f.stderrBytes, c.stderrBytes) << c.what;
  }
}

// --- which PowerShell runs

std::string FolderOnPath(const std::string& folder) {
#ifdef _WIN32
  // Windows takes the simulated folder as it is.
  return folder;
#else
  // Elsewhere the simulated folder is mapped to its host path, or empty when it has none.
  return platform::posix::HostPath(folder).value_or("");
#endif
}

// The agent runs as SYSTEM: a powershell.exe that any folder of PATH holds,
// even the first, is never run. Every script runs the system folder's.
TEST(PowerShellProgramTest, NeverOneFromPath) {
  testing::FakeMachine machine;
  ASSERT_FALSE(machine.err) << machine.err.message();
  const std::string stubFolder = machine.P("Tools");
  // A copy of the fake PowerShell is placed in Tools, and the next line puts that folder first on
  // PATH.
  ASSERT_FALSE(testing::CopyFake(winpath::Join({stubFolder, testing::kFakeName})));
  // The fake logs the path it ran from into self.log. The canned registry output "[]" lets the
  // registry collection succeed.
  testing::ScopedEnv env{{"PATH", FolderOnPath(stubFolder) + testing::kPathSep + testing::GetEnv("PATH").value_or("")},
                         {"FAKE_PS_SELF_LOG", machine.P("self.log")},
                         {"FAKE_PS_REGISTRY_STDOUT", "[]"}};

  // The component, registry and OS metadata runs make three runs, so three log lines are expected.
  EXPECT_FALSE(componentPowerShell(Deadline::After(60s), "anchors", "\n").err);
  EXPECT_FALSE(collectRegistryPlatform().err);
  (void)collectOSMetadata();  // best effort: only which program ran matters

  Result<std::string> program = powerShellProgram();
  ASSERT_FALSE(program.err) << program.err.message();
  Result<std::string> log = platform::ReadWholeFile(machine.P("self.log"));
  ASSERT_FALSE(log.err) << log.err.message();
  // Both sides are lowered because Windows paths compare without case. A run of the copy on PATH
  // would add a line with a different path.
  std::vector<std::string> ran = testing::Lines(text::ToLower(log.value()));
  EXPECT_EQ(ran, std::vector<std::string>(3, text::ToLower(program.value())));
}

}  // namespace
}  // namespace qm::agent
