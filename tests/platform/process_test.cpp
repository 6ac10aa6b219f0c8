#include "internal/platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/fake_ps.h"

namespace qm::platform {
namespace {

using namespace std::chrono_literals;
using qm::testing::ScopedEnv;

// The stand-in, by its full path.
std::string Fake() { return qm::testing::FakeProgram(); }

TEST(RunProcessTest, ArgumentsArriveIntact) {
  ScopedEnv env{{"FAKE_PS_PLAIN_ARGS", "1"}};
  std::vector<std::string> args{
      "plain", "two words", R"(say "hi")", R"(C:\my dir\)", R"(a\"b)", "", "caf\xC3\xA9 \xF0\x9F\x98\x80"};
  Result<std::string> r = runProcess(Fake(), args, Deadline::After(60s));
  ASSERT_FALSE(r.err) << r.err.message();
  std::string want;
  for (const auto& a : args) want += std::to_string(a.size()) + ":" + a + "\n";
  EXPECT_EQ(r.value(), want);
}

TEST(RunProcessTest, StreamsAreServedIndependently) {
  // The child echoes 2 MiB of input while it reads it, then writes
  // 256 KiB of standard error and fails: nothing may block.
  ScopedEnv env{{"FAKE_PS_PLAIN_ECHO_STDIN", "1"},
                {"FAKE_PS_PLAIN_STDERR", "0123456789abcdef"},
                {"FAKE_PS_PLAIN_STDERR_REPEAT", "16384"},
                {"FAKE_PS_PLAIN_EXIT", "3"}};
  std::string input;
  for (int i = 0; input.size() < 2 * 1024 * 1024; ++i) input += std::to_string(i) + "\n";
  Result<std::string> r = runProcess(Fake(), {}, Deadline::After(60s), input);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.message(), "exit status 3");
  auto exit = r.err.AsExit();
  ASSERT_TRUE(exit);
  const std::string& captured = *exit->stderrBytes;
  EXPECT_EQ(captured.size(), 2 * kStderrKeep);
  EXPECT_EQ(captured.substr(0, 16), "0123456789abcdef");
  EXPECT_EQ(captured.substr(captured.size() - 16), "0123456789abcdef");

  ScopedEnv ok{{"FAKE_PS_PLAIN_EXIT", "0"}, {"FAKE_PS_PLAIN_STDERR", ""}};
  r = runProcess(Fake(), {}, Deadline::After(60s), input);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value(), input);

  // A child that reads none of its input and exits: the rest is dropped.
  ScopedEnv deaf{{"FAKE_PS_PLAIN_ECHO_STDIN", "0"}, {"FAKE_PS_PLAIN_STDOUT", "deaf"}};
  r = runProcess(Fake(), {}, Deadline::After(60s), input);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value(), "deaf");
}

TEST(RunProcessTest, StandardOutputIsCapped) {
  // Exactly the cap is taken whole.
  ScopedEnv exact{{"FAKE_PS_PLAIN_STDOUT", "0123456789abcdef"},
                  {"FAKE_PS_PLAIN_STDOUT_REPEAT", std::to_string(kStdoutMax / 16)}};
  Result<std::string> r = runProcess(Fake(), {}, Deadline::After(120s));
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value().size(), kStdoutMax);

  // A child that would write 32 GB is stopped once past the cap, long
  // before its deadline, and the run fails however the child ended.
  ScopedEnv endless{{"FAKE_PS_PLAIN_STDOUT_REPEAT", "2000000000"}};
  const Deadline deadline = Deadline::After(120s);
  r = runProcess(Fake(), {}, deadline);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.message(), "the child's standard output exceeds 16 MiB");
  EXPECT_FALSE(r.err.AsExit());
  EXPECT_FALSE(deadline.Done());
}

TEST(RunProcessTest, WithoutInputStandardInputEndsAtOnce) {
  ScopedEnv env{{"FAKE_PS_PLAIN_ECHO_STDIN", "1"}, {"FAKE_PS_PLAIN_STDOUT", "done"}};
  Result<std::string> r = runProcess(Fake(), {}, Deadline::After(60s));
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value(), "done");
  // Empty input: the same, through a pipe.
  r = runProcess(Fake(), {}, Deadline::After(60s), std::string());
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value(), "done");
}

TEST(RunProcessTest, ExitCodes) {
  struct Case {
    const char* code;
    const char* want;
  } cases[] = {
      {"1", "exit status 1"},
      {"255", "exit status 255"},
#ifdef _WIN32
      {"65536", "exit status 0x10000"},
      {"0xc0000005", "exit status 0xc0000005"},
#endif
  };
  for (const Case& c : cases) {
    ScopedEnv env{{"FAKE_PS_PLAIN_EXIT", c.code}, {"FAKE_PS_PLAIN_STDERR", "why\r\n"}};
    Result<std::string> r = runProcess(Fake(), {}, Deadline::After(60s));
    ASSERT_TRUE(r.err) << c.code;
    EXPECT_EQ(r.err.message(), c.want);
    ASSERT_TRUE(r.err.AsExit());
    EXPECT_EQ(*r.err.AsExit()->stderrBytes, "why\r\n");
  }
}

// A bound on behaviour, not a speed target: the run ends within two
// seconds after its deadline, whatever the child does.
TEST(RunProcessTest, DeadlineKillsTheChildAndItsTree) {
  for (const char* what : {"FAKE_PS_PLAIN_SLEEP_MS", "FAKE_PS_PLAIN_GRANDCHILD_MS"}) {
    ScopedEnv env{{what, "60000"}, {"FAKE_PS_PLAIN_STDOUT", "partial"}};
    Deadline deadline = Deadline::After(1500ms);
    Result<std::string> r = runProcess(Fake(), {}, deadline);
    auto late = Deadline::Clock::now() - deadline.When();
    ASSERT_TRUE(r.err) << what;
    EXPECT_TRUE(deadline.Done());
    EXPECT_EQ(deadline.Err().message(), "context deadline exceeded");
    EXPECT_LT(late, 2s) << what;
    // A killed child is an exit failure (on Linux: ended by a signal).
    if (std::string(what) == "FAKE_PS_PLAIN_SLEEP_MS") {
      EXPECT_TRUE(r.err.AsExit()) << r.err.message();
    }
  }
}

TEST(RunProcessTest, CancelEndsTheRun) {
  ScopedEnv env{{"FAKE_PS_PLAIN_SLEEP_MS", "60000"}};
  Deadline deadline = Deadline::After(60s);
  std::thread canceller([&] {
    std::this_thread::sleep_for(500ms);
    deadline.Cancel();
  });
  Result<std::string> r = runProcess(Fake(), {}, deadline);
  canceller.join();
  ASSERT_TRUE(r.err);
  EXPECT_EQ(deadline.Err().message(), "context canceled");
}

// CreateProcessW takes at most 32,767 UTF-16 units of command line, its
// terminating null included; Wine cuts a longer one silently and a Linux
// child takes megabytes, so the run refuses it on every target.
TEST(RunProcessTest, CommandLinesPastWindowsLimitAreRefused) {
  // Units the program's quoted path, the space and the null take.
  const size_t fixed = windowsCommandLine(Fake(), {}).size() + 2;
  struct Case {
    const char* what;
    std::string unit;  // one character, repeated
    size_t unitsEach;  // its UTF-16 units
    size_t total;      // units of the whole command line, null included
    bool starts;
  };
  const Case cases[] = {
      {"ASCII, at the limit", "a", 1, 32767, true},
      {"ASCII, one past", "a", 1, 32768, false},
      {"two bytes, one unit each: at the limit though past it in bytes", "\xC3\xA9", 1, 32767, true},
      {"four bytes, a surrogate pair each: one past", "\xF0\x9F\x98\x80", 2, 32768, false},
  };
  using qm::testing::kFakeName;
  ScopedEnv env{{"FAKE_PS_PLAIN_ARGS", "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // ASCII letters make up what the character cannot.
    const size_t count = (c.total - fixed) / c.unitsEach;
    std::string arg(c.total - fixed - count * c.unitsEach, 'a');
    for (size_t i = 0; i < count; ++i) arg += c.unit;
    Result<std::string> r = runProcess(Fake(), {arg}, Deadline::After(60s));
    if (c.starts) {
      ASSERT_FALSE(r.err) << r.err.message();
      EXPECT_EQ(r.value(), std::to_string(arg.size()) + ":" + arg + "\n");
    } else {
      ASSERT_TRUE(r.err);
      EXPECT_FALSE(r.err.AsExit());
      // The program named (quoted with escapes), then the length.
      const std::string want =
          "\": a command line of " + std::to_string(c.total) + " characters is longer than Windows takes (32767)";
      const std::string& got = r.err.message();
      EXPECT_EQ(got.rfind("exec: \"", 0), 0u) << got;
      EXPECT_NE(got.find(kFakeName), std::string::npos) << got;
      EXPECT_TRUE(got.size() > want.size() && got.compare(got.size() - want.size(), want.size(), want) == 0) << got;
    }
  }
}

TEST(RunProcessTest, DoneDeadlineStartsNothing) {
  Deadline deadline = Deadline::After(0s);
  Result<std::string> r = runProcess(Fake(), {}, deadline);
  ASSERT_TRUE(r.err);
  EXPECT_FALSE(r.err.AsExit());
  EXPECT_NE(r.err.message().find("context deadline exceeded"), std::string::npos) << r.err.message();
}

TEST(RunProcessTest, ProgramsAreNeverSearchedFor) {
  namespace fs = std::filesystem;
  fs::path before = fs::current_path();
  fs::current_path(qm::testing::FakeDir());
  struct Restore {
    fs::path dir;
    ~Restore() { fs::current_path(dir); }
  } restore{before};

  // The stand-in sits in the current folder and in a folder of PATH, in
  // every form PATH can give it: no name or relative path reaches it.
  using qm::testing::FakeDir;
  using qm::testing::kDirSep;
  using qm::testing::kFakeName;
  const std::string sep(1, qm::testing::kPathSep);
  const std::string paths[] = {"", ".", sep, "./", "../fakebin", FakeDir(), FakeDir() + sep + "."};
  const std::string programs[] = {kFakeName, "powershell", std::string(".") + kDirSep + kFakeName,
                                  std::string("..") + kDirSep + "fakebin" + kDirSep + kFakeName};
  for (const std::string& path : paths) {
    ScopedEnv env;
    env.Set("PATH", path);
    for (const std::string& program : programs) {
      Result<std::string> r = runProcess(program, {}, Deadline::After(60s));
      ASSERT_TRUE(r.err) << "PATH=" << path << " " << program;
      EXPECT_FALSE(r.err.AsExit());
      EXPECT_NE(r.err.message().find("not a full path"), std::string::npos) << r.err.message();
    }
  }

  // A full path is used as it is, whatever PATH says.
  ScopedEnv env{{"FAKE_PS_PLAIN_STDOUT", "full"}};
  env.Set("PATH", std::nullopt);
  Result<std::string> r = runProcess(Fake(), {}, Deadline::After(60s));
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value(), "full");
}

#ifndef _WIN32
// The agent runs a program it found on disk (osqueryi.exe) by its drive
// path: on the development host that is a file of the simulated machine.
TEST(RunProcessTest, DrivePathsNameFilesOfTheSimulatedMachine) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/qm-sim-run-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  struct Remove {
    fs::path dir;
    ~Remove() { fs::remove_all(dir); }
  } remove{tmpl};
  fs::create_directories(fs::path(tmpl) / "c" / "Tools");
  fs::copy_file(Fake(), fs::path(tmpl) / "c" / "Tools" / "osqueryi.exe");

  ScopedEnv env{{"QUENMORA_SIM_ROOT", tmpl}, {"FAKE_PS_PLAIN_STDOUT", "found"}};
  env.Set("PATH", std::nullopt);
  Result<std::string> r = runProcess("C:\\Tools\\osqueryi.exe", {}, Deadline::After(60s));
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value(), "found");

  r = runProcess("C:\\Tools\\missing.exe", {}, Deadline::After(60s));
  ASSERT_TRUE(r.err);
  EXPECT_FALSE(r.err.AsExit());
}
#endif

}  // namespace
}  // namespace qm::platform
