// The metadata script's text.
#include "internal/components/components_metadata_script.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/constrained_language.h"

namespace qm::agent {
namespace {

TEST(FileMetadataScriptTest, Text) {
  std::string_view s = kFileMetadataScript;
  ASSERT_GT(s.size(), 2u);
  EXPECT_EQ(s.front(), '\n');
  EXPECT_EQ(s.back(), '\n');
  for (const char* part :
       {"$paths = (@($input) -join \"`n\") | ConvertFrom-Json\n",  // not wrapped in @()
        "[Console]::InputEncoding = New-Object System.Text.UTF8Encoding $false",
        "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false", "throw [System.ArgumentException]\n",
        "Test-Path -LiteralPath $path -PathType Leaf", "ConvertTo-Json -InputObject $rows -Depth 3 -Compress"}) {
    EXPECT_NE(s.find(part), std::string_view::npos) << part;
  }
  // The one call that Constrained Language mode refuses runs only in Full
  // Language mode; the rest of the script is what both modes allow.
  const std::string_view fullOnly =
      "if ($fullLanguage) {\n"
      "$info = [System.Diagnostics.FileVersionInfo]::GetVersionInfo($path)\n"
      "} else {\n";
  const size_t at = s.find(fullOnly);
  ASSERT_NE(at, std::string_view::npos);
  EXPECT_NE(s.find("$fullLanguage = $ExecutionContext.SessionState.LanguageMode -eq 'FullLanguage'\n"),
            std::string_view::npos);
  std::string rest(s.substr(0, at));
  rest += s.substr(at + fullOnly.size());
  ExpectConstrainedLanguageOnly(rest);
}

}  // namespace
}  // namespace qm::agent
