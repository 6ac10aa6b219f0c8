// The installation anchors script in the real engine (PowerShell 7, with
// the machine's data served by tools/ps_fixture) over 1,000 and 5,000
// uninstall entries of the machine, in both language modes: the wall time
// of each run, against the 40 s that component collection gives its two
// scripts and the probing between them; the script is to use at most half
// of it. Every entry names an existing marker under its own folder on a
// fixed drive (the costliest kind); every fourth also has an MsiExec
// uninstall command. Both modes must print the same anchors. The wall
// time counts on an idle machine; the CPU time of PowerShell (all its
// threads) says what a busy one hides. The "fixture only" rows run a
// script that reads the same keys through the fixture and prints "[]":
// their time (start-up, the fixture's loading and its registry stand-in)
// is the harness's own, and the difference is the script's.
// Usage: anchors_script_bench [RUNS [SCRIPT_FILE]]: SCRIPT_FILE, another text
// of the script to measure (a former one, say) in place of the agent's.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/powershell/component_errors.h"
#include "internal/components/components_anchors_script.h"
#include "internal/powershell/powershell.h"
#include "internal/platform/posix/hostpath.h"
#include "internal/platform/testing/scratch_fs.h"
#include "tools/ps_fixture/fixture_script.h"
#include "tools/ps_fixture/offline_env.h"

extern char** environ;

namespace {

namespace fs = qm::platform::testing;
using qm::testing::LanguageMode;

constexpr double kBudgetSeconds = 40;

constexpr std::string_view kFixtureOnly = R"PS(
$null = @(Get-ItemProperty -Path 'Registry::HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\*' -ErrorAction SilentlyContinue)
'[]'
)PS";

void Must(const qm::Error& err) {
  if (err) {
    std::fprintf(stderr, "setup: %s\n", err.message().c_str());
    std::exit(1);
  }
}

std::string JsonText(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The fixture of `entries` machine entries, their files made under base.
std::string Machine(const std::string& base, int entries) {
  std::string keys;
  for (int i = 0; i < entries; ++i) {
    const std::string folder = base + "\\Programs\\Vendor " + std::to_string(i % 50) + "\\Product " + std::to_string(i);
    Must(fs::MakeDirs(folder));
    Must(fs::WriteFileBytes(folder + "\\product.exe", "MZ"));
    const std::string uninstall =
        i % 4 == 0 ? "MsiExec.exe /X{12345678-1234-1234-1234-" + std::to_string(100000000000 + i) + "}"
                   : "\"" + folder + "\\uninstall.exe\" /S";
    if (!keys.empty()) keys += ",";
    keys += JsonText("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Product" +
                     std::to_string(i)) +
            ":{\"DisplayName\":" + JsonText("Product " + std::to_string(i)) +
            ",\"DisplayVersion\":\"1.2.3\",\"Publisher\":" + JsonText("Vendor " + std::to_string(i % 50)) +
            ",\"InstallLocation\":" + JsonText(folder + "\\") +
            ",\"DisplayIcon\":" + JsonText(folder + "\\product.exe,0") + ",\"UninstallString\":" + JsonText(uninstall) +
            "}";
  }
  return "{\"keys\":{" + keys + "}}";
}

struct Run {
  double seconds;
  double cpuSeconds;  // user and system time of PowerShell, all its threads
  std::string out;
};

// One run of the script as the agent runs it (wrapped, encoded, the
// PowerShell command line), in the mode.
Run RunScript(std::string_view script, LanguageMode mode, const std::string& outFile) {
  const std::string text = qm::testing::fixtureScript(qm::agent::wrapComponentScript(script), QM_PS_PRELUDE, mode);
  std::vector<std::string> args = {QM_PWSH};
  for (const std::string& a : qm::agent::powerShellArguments(qm::agent::encodedPowerShellScript(text)))
    args.push_back(a);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, QM_PWSH, &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot run %s\n", QM_PWSH);
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double cpu =
      usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  std::ifstream in(outFile, std::ios::binary);
  std::stringstream data;
  data << in.rdbuf();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || data.str().rfind("[", 0) != 0) {
    std::fprintf(stderr, "the script failed (status %d)\n", status);
    std::exit(1);
  }
  return {seconds, cpu, data.str()};
}

struct Timing {
  double best = 1e9, worst = 0, cpu = 1e9;
  std::string out;  // what every run printed
};

// `runs` runs of the script in the mode, reported as one row.
Timing Measure(std::string_view script, LanguageMode mode, const std::string& outFile, int runs, int entries,
               const std::string& label) {
  Timing t;
  for (int r = 0; r < runs; ++r) {
    Run run = RunScript(script, mode, outFile);
    t.best = std::min(t.best, run.seconds);
    t.worst = std::max(t.worst, run.seconds);
    t.cpu = std::min(t.cpu, run.cpuSeconds);
    if (r > 0 && run.out != t.out) {
      std::fprintf(stderr, "two runs print different output\n");
      std::exit(1);
    }
    t.out = run.out;
  }
  std::printf("%-8d %-28s %10.1f %10.1f %8.0f%% %10.1f\n", entries, label.c_str(), t.best, t.worst,
              100 * t.worst / kBudgetSeconds, t.cpu);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  // Flags meant for the Google Benchmark programs (scripts/bench.sh passes
  // its own to every program) are not ours.
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-') args.push_back(argv[i]);
  }
  const int runs = args.size() > 0 ? std::max(1, std::atoi(args[0].c_str())) : 1;
  std::string script(qm::agent::kInstallationAnchorsScript);
  if (args.size() > 1) {
    std::ifstream in(args[1], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    script = text.str();
  }
  for (const auto& [name, value] : qm::testing::kOfflinePowerShell) {
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
  }
  std::printf("%-8s %-28s %10s %10s %9s %10s\n", "entries", "mode", "best s", "worst s", "budget", "CPU s");
  for (int entries : {1000, 5000}) {
    qm::Result<std::string> folder = fs::NewScratchFolder();
    Must(folder.err);
    const std::string fixture = folder.value() + "\\fixture.json";
    Must(fs::WriteFileBytes(fixture, Machine(folder.value(), entries)));
    ::setenv("QM_PS_FIXTURE", qm::platform::posix::HostPath(fixture).value_or("").c_str(), 1);
    const std::string outFile = qm::platform::posix::HostPath(folder.value() + "\\out.json").value_or("");
    std::string first;
    for (LanguageMode mode : {LanguageMode::Full, LanguageMode::Constrained}) {
      const std::string name(qm::testing::languageModeName(mode));
      const Timing t = Measure(script, mode, outFile, runs, entries, name);
      if (t.out.rfind("[{", 0) != 0) {
        std::fprintf(stderr, "the script found no anchor\n");
        return 1;
      }
      if (first.empty()) first = t.out;
      if (t.out != first) {
        std::fprintf(stderr, "the two modes print different anchors\n");
        return 1;
      }
      Measure(kFixtureOnly, mode, outFile, runs, entries, "fixture only, " + name);
    }
    fs::RemoveScratchFolder(folder.value());
  }
  return 0;
}
