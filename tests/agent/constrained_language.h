// What Constrained Language mode refuses, which no script the agent carries
// may use: other types than the core ones created or called, and the
// custom-object cast that PowerShell 7 refuses there too. The one
// New-Object left, of the console's encoding, sits in a try.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace qm::agent {

inline void ExpectConstrainedLanguageOnly(std::string_view script) {
  for (const char* refused :
       {"New-Object System.IO", "New-Object System.Collections", "[System.IO.Path]::", "[Environment]::Expand",
        "[Environment]::GetEnvironmentVariable", "::GetVersionInfo", "::OpenBaseKey", "[pscustomobject]", ".GetType()",
        ".ToArray()", "ReadToEnd()", "[Console]::Error"}) {
    EXPECT_EQ(script.find(refused), std::string_view::npos) << refused;
  }
  for (size_t at = script.find("New-Object"); at != std::string_view::npos; at = script.find("New-Object", at + 1)) {
    size_t begin = script.rfind('\n', at) + 1;
    std::string_view line = script.substr(begin, script.find('\n', at) - begin);
    EXPECT_NE(line.find("Encoding = New-Object System.Text.UTF8Encoding"), std::string_view::npos) << line;
  }
}

}  // namespace qm::agent
