// The file metadata script in a real PowerShell, given the path list as
// component discovery writes it, its output read back by
// parseComponentMetadata.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "internal/components/component_entries.h"
#include "internal/components/components_metadata_script.h"
#include "tests/script_engine.h"

namespace qm::agent {
namespace {

using Records = std::vector<std::vector<std::string>>;  // path, product, company, version, error

// The line of the wrapped script on which a text first appears.
std::string LineOf(std::string_view text) {
  std::string wrapped = wrapComponentScript(kFileMetadataScript);
  size_t at = wrapped.find(text);
  return std::to_string(1 + std::count(wrapped.begin(), wrapped.begin() + static_cast<long>(at), '\n'));
}

struct MetadataCase {
  std::string name;
  Fixture versions;                // version resources by path
  std::vector<std::string> files;  // made under kScratch
  std::vector<std::string> paths;  // asked for, under kScratch
  Records want;
  std::string wantError = {};
  bool user = false;  // the user hives' script; else the machine-wide files'
};
void PrintTo(const MetadataCase& c, std::ostream* os) { *os << c.name; }

std::vector<MetadataCase> Cases() {
  const std::string accented = "Data\\Caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87\\\xC3\xA9.exe";
  const std::string brackets = "Data\\[x86] tools\\a[1].exe";
  const std::vector<std::string> all = {"Data\\with.exe", "Data\\plain.dll", accented, brackets, "Data\\partial.exe"};
  // clang-format off
  return {
      {"Files",
       {{At("Data\\with.exe"), {{"ProductName", "OpenSSL"}, {"CompanyName", "The OpenSSL Project"}, {"ProductVersion", "3.0.13"}}},
        {At(accented), {{"ProductName", "Caf\xC3\xA9"}, {"CompanyName", "\xE4\xB8\xAD\xE6\x96\x87"}, {"ProductVersion", " 1.2 "}}},
        {At(brackets), {{"ProductName", "Python"}, {"CompanyName", "Python Software Foundation"}, {"ProductVersion", "3.11.4"}}},
        {At("Data\\partial.exe"), {{"ProductName", "Partial"}}}},
       all,
       all,
       {{At("Data\\with.exe"), "OpenSSL", "The OpenSSL Project", "3.0.13", ""},
        {At("Data\\plain.dll"), "", "", "", ""},
        {At(accented), "Caf\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87", " 1.2 ", ""},
        {At(brackets), "Python", "Python Software Foundation", "3.11.4", ""},
        {At("Data\\partial.exe"), "Partial", "", "", ""}}},
      // One path: still a list of one row.
      {"OnePath", Fixture::object(), {"Data\\one.exe"}, {"Data\\one.exe"}, {{At("Data\\one.exe"), "", "", "", ""}}},
      // A user's file gone meanwhile is a row that says so; the others are
      // read.
      {"UserFileGone", Fixture::object(), {"Data\\here.exe"}, {"Data\\gone.exe", "Data\\here.exe"},
       {{At("Data\\gone.exe"), "", "", "", "missing"}, {At("Data\\here.exe"), "", "", "", ""}}, "", true},
      // A machine-wide file gone meanwhile ends the script.
      {"MachineFileGone", Fixture::object(), {"Data\\here.exe"}, {"Data\\here.exe", "Data\\gone.exe"}, {},
       "component collection failed at file_metadata: PowerShell exception System.IO.FileNotFoundException, "
       "script line " + LineOf("System.IO.FileNotFoundException") + "; full inventory not sent"},
      // A hidden file (a leading dot on the development host) is read like
      // any other.
      {"HiddenFile",
       {{At("Data\\.hidden.dll"), {{"ProductName", "SQLite"}, {"CompanyName", "SQLite"}, {"ProductVersion", "3.45.1"}}}},
       {"Data\\.hidden.dll"},
       {"Data\\.hidden.dll"},
       {{At("Data\\.hidden.dll"), "SQLite", "SQLite", "3.45.1", ""}}},
      {"BlankPath", Fixture::object(), {}, {"  "}, {},
       "component collection failed at file_metadata: PowerShell exception System.ArgumentException, script line " +
           LineOf("System.ArgumentException") + "; full inventory not sent"},
  };
  // clang-format on
}

class MetadataScriptEngineTest : public ScriptEngineTest,
                                 public ::testing::WithParamInterface<std::tuple<MetadataCase, LanguageMode>> {};

TEST_P(MetadataScriptEngineTest, ReadBack) {
  const MetadataCase& c = std::get<0>(GetParam());
  UseMode(std::get<1>(GetParam()));
  for (const std::string& f : c.files) MakeFile(f);
  Serve({{"versions", c.versions}});
  std::vector<std::string> paths;
  for (const std::string& p : c.paths) paths.push_back(p.find_first_not_of(' ') == std::string::npos ? p : At(p));
  Result<std::string> out = ComponentRun("file_metadata", c.user ? kUserFileMetadataScript : kFileMetadataScript,
                                         componentMetadataRequest(paths));
  if (!c.wantError.empty()) {
    ASSERT_TRUE(out.err) << out.value();
    EXPECT_EQ(out.err.message(), c.wantError);
    return;
  }
  ASSERT_FALSE(out.err) << out.err.message();
  Result<std::vector<fileMetadata>> rows = parseComponentMetadata(out.value());
  ASSERT_FALSE(rows.err) << rows.err.message() << "\n" << out.value();
  Records got;
  for (const fileMetadata& m : rows.value()) got.push_back({m.Path, m.Product, m.Company, m.Version, m.Error});
  EXPECT_EQ(got, c.want);
  EXPECT_FALSE(checkComponentMetadata(paths, rows.value()));
}

INSTANTIATE_TEST_SUITE_P(Cases, MetadataScriptEngineTest,
                         ::testing::Combine(::testing::ValuesIn(Cases()), ::testing::ValuesIn(kLanguageModes)),
                         [](const auto& info) {
                           return std::get<0>(info.param).name + ModeSuffix(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace qm::agent
