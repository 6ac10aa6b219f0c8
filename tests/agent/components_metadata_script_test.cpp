// The metadata script's text.
#include "internal/agent/components_metadata_script.h"

#include <gtest/gtest.h>

#include <string_view>

#include "tests/agent/constrained_language.h"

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
        "throw [System.IO.FileNotFoundException]\n", "Test-Path -LiteralPath $path -PathType Leaf",
        "(Get-Item -LiteralPath $path).VersionInfo", "ConvertTo-Json -InputObject $rows -Depth 3 -Compress"}) {
    EXPECT_NE(s.find(part), std::string_view::npos) << part;
  }
  ExpectConstrainedLanguageOnly(s);
}

}  // namespace
}  // namespace qm::agent
