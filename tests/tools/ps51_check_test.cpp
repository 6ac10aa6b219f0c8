// Every PowerShell script the agent carries, as PowerShell receives it
// (component scripts wrapped), is ASCII with line feeds and passes the
// Windows PowerShell 5.1 check of tools/ps51_check.ps1, which finds each
// form that 5.1 lacks. The scripts are left in QM_SCRIPTS_DIR to be read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "internal/powershell/component_errors.h"
#include "internal/components/components_anchors_script.h"
#include "internal/components/components_metadata_script.h"
#include "internal/inventory/inventory_windows.h"
#include "internal/inventory/os_metadata_windows.h"
#include "internal/platform/process.h"
#include "tests/fake_ps.h"
#include "tools/ps_fixture/offline_env.h"

namespace qm::agent {
namespace {

struct Script {
  std::string name;
  std::string text;
  bool wrapped;
};

std::vector<Script> AgentScripts() {
  return {
      {"registry_inventory.ps1", std::string(registryInventoryScript), false},
      {"os_metadata.ps1", std::string(osMetadataScript), false},
      {"installation_anchors.ps1", std::string(kInstallationAnchorsScript), false},
      {"component_installation_anchors.ps1", wrapComponentScript(kInstallationAnchorsScript), true},
      {"file_metadata.ps1", std::string(kFileMetadataScript), false},
      {"component_file_metadata.ps1", wrapComponentScript(kFileMetadataScript), true},
      // The error trap around a script that ends with a line feed.
      {"component_wrapper.ps1", wrapComponentScript("\n$x = Get-Item -Path 'C:\\'\n"), true},
  };
}

TEST(AgentScriptsTest, AsciiWithLineFeeds) {
  for (const Script& s : AgentScripts()) {
    for (char c : s.text) {
      ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << s.name << ": byte " << int(static_cast<unsigned char>(c));
    }
    if (!s.wrapped) {
      EXPECT_TRUE(s.text.size() > 1 && s.text.front() == '\n' && s.text.back() == '\n') << s.name;
    }
  }
}

// Forms that Windows PowerShell 5.1 lacks, and near misses it has.
const struct {
  const char* code;
  const char* want;
} kForms[] = {
    {"$a = $b ?? 1", "?? at line 1"},
    {"$c ?"
     "?= 2",
     "?"
     "?= at line 1"},  // split: no trigraph
    {"$d = $x ? 1 : 2", "ternary operator at line 1"},
    {"$e = ${o}?.Name", "?. at line 1"},
    {"$e = ${o}?.Get()", "?. at line 1"},
    {"$f = ${o}?[0]", "?[] at line 1"},
    {"Get-Item a && Get-Item b", "&& or || between pipelines at line 1"},
    {"Get-Item a || Get-Item b", "&& or || between pipelines at line 1"},
    {"1..3 | ForEach-Object -Parallel { $_ }", "ForEach-Object -Parallel at line 1"},
    {"1..3 | % -Para { $_ }", "ForEach-Object -Parallel at line 1"},
    {"function g { process { } clean { } }", "clean block at line 1"},
    {"Start-Sleep 1 &", "& (background) at line 1"},
    {"'{}' | ConvertFrom-Json -AsHashtable", "ConvertFrom-Json -AsHashtable at line 1"},
    {"ConvertTo-Json -InputObject 1 -AsArray", "ConvertTo-Json -AsArray at line 1"},
    {"Get-Content x -AsByteStream", "Get-Content -AsByteStream at line 1"},
    {"Set-Content x -Value 1 -Encoding utf8NoBOM", "-Encoding utf8NoBOM at line 1"},
    {"'a' -replace 'a', { 'b' }", "-replace with a script block at line 1"},
    {"\"`u{1F600}\"", "`u{} escape at line 1"},
    {"$n = 5u", "numeric suffix at line 1"},
    {"if ($IsWindows) { }", "$IsWindows at line 1"},
    {"\n[System.IO.Path]::GetRelativePath('a', 'b')", "System.IO.Path::GetRelativePath at line 2"},
    {"Join-String -InputObject 1", "Join-String at line 1"},
    {"$t = [System.Text.Json.JsonSerializer]", "[System.Text.Json.JsonSerializer] at line 1"},
    {"if (", "parse error at line 1: Missing condition in if statement after 'if ('."},
    {"$o = $x?.y", "ok"},  // the variable "x?", as in 5.1
    {"'a' -replace 'a', 'b'", "ok"},
    {"Get-Process | Group-Object -AsHashTable -Property Name", "ok"},
    {"$j = ConvertTo-Json -InputObject @(1) -Depth 3 -Compress", "ok"},
};

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
  ASSERT_TRUE(f.good()) << path;
}

TEST(PowerShell51CheckTest, AgentScriptsPassAndNewerFormsAreFound) {
  const std::string dir = QM_SCRIPTS_DIR;
  ::mkdir(dir.c_str(), 0755);
  ::mkdir((dir + "/forms").c_str(), 0755);
  std::map<std::string, std::string> want;
  std::vector<std::string> args = {"-NoLogo", "-NoProfile", "-NonInteractive", "-File", QM_PS51_CHECK};
  for (const Script& s : AgentScripts()) {
    args.push_back(dir + "/" + s.name);
    WriteFile(args.back(), s.text);
    want[args.back()] = "ok";
  }
  int n = 0;
  for (const auto& f : kForms) {
    args.push_back(dir + "/forms/" + std::to_string(++n) + ".ps1");
    WriteFile(args.back(), f.code);
    want[args.back()] = f.want;
  }
  testing::ScopedEnv env;
  for (const auto& [name, value] : testing::kOfflinePowerShell) env.Set(std::string(name), std::string(value));
  Result<std::string> run = platform::runProcess(QM_PWSH, args, Deadline::After(std::chrono::minutes(2)));
  ASSERT_FALSE(run.err) << run.err.message();
  std::map<std::string, std::string> got;
  std::istringstream lines(run.value());
  for (std::string line; std::getline(lines, line);) {
    size_t tab = line.find('\t');
    if (tab != std::string::npos) got[line.substr(0, tab)] = line.substr(tab + 1);
  }
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace qm::agent
