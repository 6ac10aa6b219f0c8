// What Constrained Language mode refuses, which no script the agent carries
// may use: other types than the core ones created or called, and the
// custom-object cast that PowerShell 7 refuses there too. The one
// New-Object left, of the console's encoding, sits in a try. A script that
// calls Windows' own functions where the language mode allows them names
// the guard that every line with such a call carries.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace qm::agent {

inline void ExpectConstrainedLanguageOnly(std::string_view script, std::string_view guard = {}) {
  auto lineAt = [&](size_t at) {
    size_t begin = script.rfind('\n', at) + 1;
    return script.substr(begin, script.find('\n', at) - begin);
  };
  auto guarded = [&](std::string_view line) { return !guard.empty() && line.find(guard) != std::string_view::npos; };
  for (const char* refused :
       {"New-Object System.IO", "New-Object System.Collections", "[System.IO.Path]::", "[Environment]::Expand",
        "[Environment]::GetEnvironmentVariable", "::GetVersionInfo", "::OpenBaseKey", "[pscustomobject]", ".GetType()",
        ".ToArray()", "ReadToEnd()", "[Console]::Error"}) {
    for (size_t at = script.find(refused); at != std::string_view::npos; at = script.find(refused, at + 1)) {
      EXPECT_TRUE(guarded(lineAt(at))) << refused;
    }
  }
  for (size_t at = script.find("New-Object"); at != std::string_view::npos; at = script.find("New-Object", at + 1)) {
    std::string_view line = lineAt(at);
    EXPECT_TRUE(line.find("Encoding = New-Object System.Text.UTF8Encoding") != std::string_view::npos || guarded(line))
        << line;
  }
}

}  // namespace qm::agent
