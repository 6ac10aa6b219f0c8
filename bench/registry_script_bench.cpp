// The registry script in the real engine (PowerShell 7, the test fixture's
// registry, tools/ps_fixture), both language modes, over 5,000 machine-wide
// uninstall entries (both views) and 20 user hives of 250 entries each.
// The script has 90 seconds on the machine; the goal is half of that.
//
// Each run is timed from start to exit of PowerShell. "fixture_only" runs a
// script that reads the same keys through the fixture and prints nothing:
// its time (start-up, the fixture's loading and its registry stand-in) is
// the harness's own, and the difference is the script's.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "internal/inventory/inventory_windows.h"
#include "internal/powershell/powershell.h"
#include "tools/ps_fixture/fixture_script.h"
#include "tools/ps_fixture/offline_env.h"

namespace {

using qm::testing::LanguageMode;

constexpr int kMachineEntries = 5000;
constexpr int kHives = 20;
constexpr int kHiveEntries = 250;

constexpr std::string_view kFixtureOnly = R"PS(
$paths = @('Registry::HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\*',
  'Registry::HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\*')
$paths += @(Get-ChildItem -Path 'Registry::HKEY_USERS' | ForEach-Object { 'Registry::HKEY_USERS\' + $_.PSChildName + '\Software\Microsoft\Windows\CurrentVersion\Uninstall\*' })
foreach ($path in $paths) { $null = Get-ItemProperty -Path $path -ErrorAction SilentlyContinue }
'[]'
)PS";

// Writes the fixture once; returns its path.
const std::string& FixtureFile() {
  static const std::string path = [] {
    const std::string uninstall = "\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    nlohmann::ordered_json keys = nlohmann::ordered_json::object();
    for (int i = 0; i < kMachineEntries; ++i) {
      const std::string id = std::to_string(10000 + i);
      const std::string view =
          i % 2 == 0 ? "HKEY_LOCAL_MACHINE\\SOFTWARE" : "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node";
      keys[view + uninstall + "App" + id] = {{"DisplayName", "Application " + id + " Runtime (x64)"},
                                             {"DisplayVersion", std::to_string(i % 30) + ".1." + id},
                                             {"Publisher", "Publisher " + std::to_string(i % 50) + " Corporation"},
                                             {"InstallLocation", "C:\\Program Files\\App" + id},
                                             {"UninstallString", "\"C:\\Program Files\\App" + id + "\\uninst.exe\" /S"},
                                             {"EstimatedSize", i}};
    }
    for (int h = 0; h < kHives; ++h) {
      const std::string hive = "HKEY_USERS\\S-1-5-21-1004336348-1177238915-682003330-" + std::to_string(1001 + h);
      for (int i = 0; i < kHiveEntries; ++i) {
        const std::string id = std::to_string(i);
        keys[hive + "\\Software" + uninstall + "U" + id] = {
            {"DisplayName", "User application " + id},
            {"DisplayVersion", "1." + id},
            {"Publisher", "User Software Ltd"},
            {"InstallLocation", "C:\\Users\\u" + std::to_string(h) + "\\AppData\\Local\\App" + id}};
      }
    }
    const std::string file = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                             "/qm-registry-bench-" + std::to_string(::getpid()) + ".json";
    std::ofstream(file) << nlohmann::ordered_json{{"keys", keys}}.dump();
    return file;
  }();
  return path;
}

// One run of the script in PowerShell 7 as the engine tests start it;
// the bytes it printed.
size_t Run(std::string_view script, LanguageMode mode) {
  const std::string text = qm::testing::fixtureScript(script, QM_PS_PRELUDE, mode);
  for (const auto& [name, value] : qm::testing::kOfflinePowerShell) {
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
  }
  ::setenv("QM_PS_FIXTURE", FixtureFile().c_str(), 1);
  const std::string command = std::string(QM_PWSH) + " -NoLogo -NoProfile -NonInteractive -EncodedCommand " +
                              qm::agent::encodedPowerShellScript(text) + " </dev/null";
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return 0;
  size_t bytes = 0;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) bytes += n;
  if (::pclose(out) != 0) return 0;
  return bytes;
}

void Measure(benchmark::State& state, std::string_view script) {
  const LanguageMode mode = state.range(0) == 0 ? LanguageMode::Full : LanguageMode::Constrained;
  state.SetLabel(std::string(qm::testing::languageModeName(mode)));
  size_t bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    bytes = Run(script, mode);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (bytes == 0) state.SkipWithError("PowerShell failed");
  }
  state.counters["output_bytes"] = static_cast<double>(bytes);
}

void BM_RegistryScript(benchmark::State& state) { Measure(state, qm::agent::registryInventoryScript); }
void BM_FixtureOnly(benchmark::State& state) { Measure(state, kFixtureOnly); }

}  // namespace

BENCHMARK(BM_RegistryScript)->Arg(0)->Arg(1)->Iterations(1)->Repetitions(2)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_FixtureOnly)->Arg(0)->Arg(1)->Iterations(1)->Repetitions(2)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::remove(FixtureFile().c_str());
  return 0;
}
