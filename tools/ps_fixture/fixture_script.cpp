#include "tools/ps_fixture/fixture_script.h"

#include <utility>

#include "internal/base/text.h"

namespace qm::testing {

namespace {

// Each text, wherever it occurs, and what stands in for it. Nothing else
// in a script is changed.
constexpr std::pair<std::string_view, std::string_view> kStandIns[] = {
    // No Windows drives on Linux: the fixture's.
    {"New-Object System.IO.DriveInfo", "QmDriveInfo"},
    // Unix path rules on Linux: the Windows ones, for drive paths.
    {"[System.IO.Path]::", "[QmWindowsPath]::"},
    // Drive paths name files of the simulated machine, some with the
    // fixture's version resources.
    {"[System.Diagnostics.FileVersionInfo]::GetVersionInfo(", "[QmFixture]::VersionInfo("},
};

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

}  // namespace

std::string_view languageModeName(LanguageMode mode) {
  return mode == LanguageMode::Constrained ? "ConstrainedLanguage" : "FullLanguage";
}

std::optional<LanguageMode> languageModeNamed(std::string_view name) {
  if (name.empty() || name == "FullLanguage") return LanguageMode::Full;
  if (name == "ConstrainedLanguage") return LanguageMode::Constrained;
  return std::nullopt;
}

std::string fixtureScript(std::string_view script, std::string_view preludePath, LanguageMode mode) {
  std::string text(script);
  for (const auto& [from, to] : kStandIns) text = ReplaceAll(std::move(text), from, to);
  // The prelude and the decoding run in Full Language mode; the script is
  // compiled after the switch, so it runs in the mode as a whole. Its
  // first line follows the brace on the same line: line numbers stay.
  std::string out = ". '" + ReplaceAll(std::string(preludePath), "'", "''") + "'\n";
  out += "$qmScript = [System.Text.Encoding]::UTF8.GetString([System.Convert]::FromBase64String('" +
         text::Base64(text) + "'))\n";
  out += "$ExecutionContext.SessionState.LanguageMode = '" + std::string(languageModeName(mode)) + "'\n";
  out += "$input | & (Invoke-Expression ('{' + $qmScript + \"`n}\"))\n";
  return out;
}

}  // namespace qm::testing
