#include "tools/ps_fixture/fixture_script.h"

#include <utility>

namespace qm::testing {

namespace {

// Each text, wherever it occurs, and what stands in for it. Nothing else
// in a script is changed.
constexpr std::pair<std::string_view, std::string_view> kStandIns[] = {
    // No registry on Linux: the fixture's local machine hive.
    {"[Microsoft.Win32.RegistryKey]::OpenBaseKey(", "[QmRegistryKey]::OpenBaseKey("},
    // Unix path rules on Linux: the Windows ones, for drive paths.
    {"[System.IO.Path]::", "[QmWindowsPath]::"},
    // No Windows version resources on Linux: the fixture's, after the real
    // call has read the file.
    {"[System.Diagnostics.FileVersionInfo]::GetVersionInfo(", "[QmVersionInfo]::GetVersionInfo("},
};

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

}  // namespace

std::string fixtureScript(std::string_view script, std::string_view preludePath) {
  std::string out(script);
  for (const auto& [from, to] : kStandIns) out = ReplaceAll(std::move(out), from, to);
  std::string load = ". '" + ReplaceAll(std::string(preludePath), "'", "''") + "'";
  if (!out.empty() && out[0] == '\n') return out.insert(0, load);
  if (size_t at = out.find("\n\n"); at != std::string::npos) return out.insert(at + 1, load);
  return out.insert(0, load + "; ");
}

}  // namespace qm::testing
