// The anchors script's text.
#include "internal/components/components_anchors_script.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "internal/components/component_anchors.h"
#include "tests/constrained_language.h"

namespace qm::agent {
namespace {

TEST(ComponentAnchors, ScriptText) {
  std::string_view s = kInstallationAnchorsScript;
  ASSERT_GT(s.size(), 2u);
  EXPECT_EQ(s.front(), '\n');
  EXPECT_EQ(s.back(), '\n');
  for (char c : s) {
    ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "byte " << int(static_cast<unsigned char>(c));
  }
  for (
      const char* part :
      {"Registry::HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\*",
       "Registry::HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\*",
       "^S-1-5-21-[0-9-]+$", "^S-1-12-1-[0-9-]+$",
       "Get-ChildItem -LiteralPath 'Registry::HKEY_USERS' -ErrorAction SilentlyContinue", "'^[a-zA-Z]:\\\\'",
       R"x('^"([^"\r\n]+\.(?:exe|dll|ico))"')x", R"x('^([a-zA-Z]:\\[^\r\n]*?\.(?:exe|dll|ico))(?:,[-0-9]+)?(?:\s|$)')x",
       "ConvertTo-Json -InputObject $anchors -Depth 3 -Compress",
       "Get-CimInstance -ClassName Win32_LogicalDisk -Filter 'DriveType = 3' -OperationTimeoutSec 10 -ErrorAction Stop",
       "$fullLanguage = $ExecutionContext.SessionState.LanguageMode -eq 'FullLanguage'",
       "[System.IO.Path]::GetFullPath($path)", "New-Object System.IO.DriveInfo ([System.IO.Path]::GetPathRoot($path))",
       "[System.IO.Path]::GetDirectoryName($marker)", "[Environment]::ExpandEnvironmentVariables($text)"}) {
    EXPECT_NE(s.find(part), std::string_view::npos) << part;
  }
  // Windows' own functions only where the language mode allows them.
  ExpectConstrainedLanguageOnly(s, "if ($fullLanguage) {");
}

// The script stops where the parser would cut, so that what it prints is
// what the collection keeps.
TEST(ComponentAnchors, ScriptStopsAtTheParsersBounds) {
  const std::string_view s = kInstallationAnchorsScript;
  for (const std::string& part : {"$maxAnchors = " + std::to_string(kMaxInstallationAnchors) + "\n",
                                  "$maxHiveAnchors = " + std::to_string(kMaxHiveAnchors) + "\n"}) {
    EXPECT_NE(s.find(part), std::string_view::npos) << part;
  }
}

}  // namespace
}  // namespace qm::agent
