// The last line that the four scripts share, in a real PowerShell: each
// script prints letters whose case folding is ASCII (U+212A KELVIN SIGN
// folds to "k", U+0130 to "i" in some cultures) as escapes, in both
// language modes, so that no console code page can alter them.
#include <gtest/gtest.h>

#include <string>

#include "internal/components/component_entries.h"
#include "internal/components/components_anchors_script.h"
#include "internal/components/components_metadata_script.h"
#include "tests/script_engine.h"

namespace qm::agent {
namespace {

// KELVIN SIGN, LATIN CAPITAL LETTER I WITH DOT ABOVE, and an accented
// letter that was always escaped.
const std::string kLetters = "\xE2\x84\xAA \xC4\xB0 \xC3\xA9";

void ExpectAsciiEscapes(const Result<std::string>& out) {
  ASSERT_FALSE(out.err) << out.err.message();
  for (char c : out.value()) {
    ASSERT_EQ(static_cast<unsigned char>(c) & 0x80, 0) << out.value();
  }
  for (const char* escape : {"\\u212a", "\\u0130", "\\u00e9"}) {
    EXPECT_NE(out.value().find(escape), std::string::npos) << escape << " in " << out.value();
  }
}

class AsciiJsonEngineTest : public ScriptEngineTest, public ::testing::WithParamInterface<LanguageMode> {};

TEST_P(AsciiJsonEngineTest, EveryScriptEscapesLettersThatFoldToAscii) {
  UseMode(GetParam());
  MakeFile("Apps\\Kelvin\\k.exe");
  const std::string file = At("Apps\\Kelvin\\k.exe");
  Serve({{"keys",
          {{UninstallKey(kMachine, "Kelvin"),
            {{"DisplayName", kLetters}, {"Publisher", kLetters}, {"DisplayIcon", file}}},
           {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
            {{"ProductName", kLetters},
             {"CurrentBuildNumber", "19045"},
             {"CurrentMajorVersionNumber", 10},
             {"CurrentMinorVersionNumber", 0}}}}},
         {"versions", {{file, {{"ProductName", kLetters}, {"CompanyName", kLetters}, {"ProductVersion", "1.0"}}}}}});
  {
    SCOPED_TRACE("anchors");
    ExpectAsciiEscapes(ComponentRun("installation_anchors", kInstallationAnchorsScript));
  }
  {
    SCOPED_TRACE("file metadata");
    ExpectAsciiEscapes(ComponentRun("file_metadata", kFileMetadataScript, componentMetadataRequest({file})));
  }
  {
    SCOPED_TRACE("registry");
    ExpectAsciiEscapes(PlainRun(registryInventoryScript));
  }
  {
    SCOPED_TRACE("OS metadata");
    ExpectAsciiEscapes(PlainRun(osMetadataScript));
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, AsciiJsonEngineTest, ::testing::ValuesIn(kLanguageModes),
                         [](const auto& info) { return "Mode" + ModeSuffix(info.param); });

}  // namespace
}  // namespace qm::agent
