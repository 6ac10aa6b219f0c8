// The metadata script's text.
#include "internal/agent/components_metadata_script.h"

#include <gtest/gtest.h>

#include <string_view>

namespace qm::agent {
namespace {

TEST(FileMetadataScriptTest, Text) {
  std::string_view s = kFileMetadataScript;
  ASSERT_GT(s.size(), 2u);
  EXPECT_EQ(s.front(), '\n');
  EXPECT_EQ(s.back(), '\n');
  for (const char* part :
       {"$paths = [Console]::In.ReadToEnd() | ConvertFrom-Json\n",  // not wrapped in @()
        "[Console]::InputEncoding = New-Object System.Text.UTF8Encoding $false",
        "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false",
        "System.ArgumentException 'Invalid component path list shape.'",
        "System.IO.FileNotFoundException 'A component changed during collection. Retry the complete inventory.'",
        "Test-Path -LiteralPath $path -PathType Leaf",
        "ConvertTo-Json -InputObject $rows.ToArray() -Depth 3 -Compress"}) {
    EXPECT_NE(s.find(part), std::string_view::npos) << part;
  }
}

}  // namespace
}  // namespace qm::agent
