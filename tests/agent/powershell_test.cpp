// The PowerShell command line, the clean-up of outputs, and how a failed
// run is told apart.
#include "internal/agent/powershell.h"

#include <gtest/gtest.h>

#include <chrono>

namespace qm::agent {
namespace {

using namespace std::chrono_literals;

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

TEST(PowerShellCommandTest, ProgramAndFiveArguments) {
  PowerShellCommand c = powerShellCommand("abc");
  EXPECT_EQ(c.program, "powershell.exe");
  EXPECT_EQ(c.args, (std::vector<std::string>{"-NoLogo", "-NoProfile", "-NonInteractive", "-EncodedCommand",
                                              encodedPowerShellScript("abc")}));
}

TEST(CleanComponentOutputTest, TrimThenByteOrderMark) {
  EXPECT_EQ(cleanComponentOutput("\xEF\xBB\xBF[]\n"), "[]");
  EXPECT_EQ(cleanComponentOutput(" \r\n\xEF\xBB\xBF {\"a\":1}\t"), " {\"a\":1}");
  EXPECT_EQ(cleanComponentOutput("\xC2\xA0\xE3\x80\x80"), "");
  EXPECT_EQ(cleanComponentOutput(""), "");
}

TEST(CleanScriptOutputTest, TrimAroundTheByteOrderMark) {
  EXPECT_EQ(cleanScriptOutput(" \r\n\xEF\xBB\xBF {\"a\":1}\t"), "{\"a\":1}");
  EXPECT_EQ(cleanScriptOutput("\xEF\xBB\xBF\xEF\xBB\xBF[]"), "\xEF\xBB\xBF[]");  // one mark only
  EXPECT_EQ(cleanScriptOutput("\n\xEF\xBB\xBF \xC2\xA0"), "");
}

TEST(ClassifyRunFailureTest, DeadlineFirstThenExitThenOther) {
  Deadline running = Deadline::After(60s);
  Deadline cancelled = Deadline::After(60s);
  cancelled.Cancel();
  Deadline expired = Deadline::After(-1s);
  const Error exit = Error::ExitFailure(2, "boom");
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

}  // namespace
}  // namespace qm::agent
