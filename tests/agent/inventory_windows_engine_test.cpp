// The registry script in a real PowerShell, its output read back by the
// registry collector's own run and parser.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "tests/agent/script_engine.h"

namespace qm::agent {
namespace {

using Records = std::vector<std::vector<std::string>>;  // name, version, publisher, source

struct RegistryCase {
  std::string name;
  Fixture fixture;
  Records want;
  std::string wantError = {};           // when the collector fails
  std::vector<std::string> hives = {};  // each record's hive, when given
};
void PrintTo(const RegistryCase& c, std::ostream* os) { *os << c.name; }

Fixture App(const char* name, const char* version, const char* publisher) {
  return {{"DisplayName", name}, {"DisplayVersion", version}, {"Publisher", publisher}};
}

std::vector<RegistryCase> Cases() {
  std::string control = "tab\there, line\nfeed, bell\x07";
  return {
      {"MachineViewsAndHives",
       {{"keys",
         {{UninstallKey(kMachine, "Alpha"), App("Alpha", "1.0", "Alpha Corp")},
          {UninstallKey(kMachine32, "Alpha"), App("Alpha", "1.0", "Alpha Corp")},
          {UninstallKey(kMachine32, "Beta"), App("Beta 32-bit", "2.0", "Beta Ltd")},
          {UninstallKey(UserSoftware(".DEFAULT"), "D"), App("Default profile app", "1", "D")},
          {UninstallKey(UserSoftware(kCloudUserHive), "Cloud"), App("Cloud account app", "3.1", "C")},
          {UninstallKey(UserSoftware("S-1-5-18"), "S"), App("Local system app", "1", "S")},
          {UninstallKey(UserSoftware("S-1-5-20"), "N"), App("Network service app", "1", "N")},
          {UninstallKey(UserSoftware(kUserHive), "Mine"), App("Per-user app", "4.0", "U")},
          {UninstallKey(UserSoftware(kUserHive + "_Classes"), "K"), App("Class hive app", "1", "K")},
          {UninstallKey(UserSoftware(kOtherUserHive), "Theirs"), App("Unreadable user app", "1", "T")}}},
        // A standard user cannot open the service accounts' hives, nor
        // another user's Uninstall key.
        {"denied", {"HKEY_USERS\\S-1-5-19", UninstallRoot(UserSoftware(kOtherUserHive))}}},
       {{"Alpha", "1.0", "Alpha Corp", "registry"},
        {"Alpha", "1.0", "Alpha Corp", "registry"},
        {"Beta 32-bit", "2.0", "Beta Ltd", "registry"},
        {"Cloud account app", "3.1", "C", "registry"},
        {"Per-user app", "4.0", "U", "registry"}},
       "",
       {"", "", "", kCloudUserHive, kUserHive}},
      {"ValueShapes",
       {{"keys",
         {{UninstallKey(kMachine, "1"), {{"DisplayName", "No version"}}},
          {UninstallKey(kMachine, "2"), {{"DisplayName", ""}, {"Publisher", "empty name"}}},
          {UninstallKey(kMachine, "3"), {{"Publisher", "no name"}}},
          {UninstallKey(kMachine, "4"), {{"DisplayName", "System component"}, {"SystemComponent", 1}}},
          {UninstallKey(kMachine, "5"), {{"DisplayName", "Flag zero"}, {"SystemComponent", 0}}},
          {UninstallKey(kMachine, "6"), {{"DisplayName", "Flag as text"}, {"SystemComponent", "1"}}},
          {UninstallKey(kMachine, "7"), {{"DisplayName", "Flag as qword"}, {"SystemComponent", {{"qword", 1}}}}},
          {UninstallKey(kMachine, "8"), {{"DisplayName", 42}, {"DisplayVersion", 7}}},
          {UninstallKey(kMachine, "9"), {{"DisplayName", "Multi"}, {"DisplayVersion", {{"multi", {"1", "2"}}}}}},
          {UninstallKey(kMachine, "10"), {{"DisplayName", "Binary"}, {"Publisher", {{"binary", {80, 81}}}}}},
          {UninstallKey(kMachine, "11"), {{"DisplayName", "Expanded"}, {"Publisher", {{"expand", "%QM_VENDOR% Inc"}}}}},
          {UninstallKey(kMachine, "12"), {{"DisplayName", "  Padded  "}, {"DisplayVersion", " 1 "}}},
          {UninstallKey(kMachine, "13"), Fixture::object()}}}},
       {{"No version", "", "", "registry"},
        {"Flag zero", "", "", "registry"},
        {"42", "7", "", "registry"},
        {"Multi", "1 2", "", "registry"},
        {"Binary", "", "80 81", "registry"},
        {"Expanded", "", "Acme Inc", "registry"},
        {"  Padded  ", " 1 ", "", "registry"}}},
      {"Names",
       {{"keys",
         {{UninstallKey(kMachine, "a"), App("Caf\xC3\xA9 \xC3\x89"
                                            "dition",
                                            "1", "Soci\xC3\xA9t\xC3\xA9")},
          {UninstallKey(kMachine, "b"), App("\xE4\xB8\xAD\xE6\x96\x87\xE8\xBD\xAF\xE4\xBB\xB6", "2", "\xE4\xB8\xAD")},
          {UninstallKey(kMachine, "c"), App("Smile \xF0\x9F\x98\x80 app", "3", "\xF0\x9D\x84\x9E")},
          {UninstallKey(kMachine, "d"), App("Say \"hi\" & 'bye' <ok>", "4", "a\\b\\c\\")},
          {UninstallKey(kMachine, "e"), App(control.c_str(), "5", "x")}}}},
       {{"Caf\xC3\xA9 \xC3\x89"
         "dition",
         "1", "Soci\xC3\xA9t\xC3\xA9", "registry"},
        {"\xE4\xB8\xAD\xE6\x96\x87\xE8\xBD\xAF\xE4\xBB\xB6", "2", "\xE4\xB8\xAD", "registry"},
        {"Smile \xF0\x9F\x98\x80 app", "3", "\xF0\x9D\x84\x9E", "registry"},
        {"Say \"hi\" & 'bye' <ok>", "4", "a\\b\\c\\", "registry"},
        {control, "5", "x", "registry"}}},
      // One record is still a JSON array.
      {"OneEntry",
       {{"keys", {{UninstallKey(kMachine32, "Only"), App("Only", "1", "O")}}}},
       {{"Only", "1", "O", "registry"}}},
      {"NoEntry", {{"keys", {{"HKEY_USERS\\S-1-5-18", Fixture::object()}}}}, {}},
      // A read that throws ends that path's statement; the others are read.
      {"ReadThatThrows",
       {{"keys",
         {{UninstallKey(kMachine, "Lost"), App("Lost", "1", "L")},
          {UninstallKey(kMachine32, "Kept"), App("Kept", "1", "K")}}},
        {"throws", {UninstallKey(kMachine, "Lost")}}},
       {{"Kept", "1", "K", "registry"}}},
  };
}

class RegistryScriptEngineTest : public ScriptEngineTest,
                                 public ::testing::WithParamInterface<std::tuple<RegistryCase, LanguageMode>> {};

TEST_P(RegistryScriptEngineTest, ReadBack) {
  const RegistryCase& c = std::get<0>(GetParam());
  UseMode(std::get<1>(GetParam()));
  testing::ScopedEnv vars{{"QM_VENDOR", "Acme"}};
  Serve(c.fixture);
  Result<std::vector<Software>> r =
      runPowerShellInventory(PlainCommand(registryInventoryScript), Deadline::After(kEngineTime));
  if (!c.wantError.empty()) {
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.message(), c.wantError);
    return;
  }
  ASSERT_FALSE(r.err) << r.err.message();
  Records got;
  std::vector<std::string> hives;
  for (const Software& s : r.value()) {
    got.push_back({s.Name, s.Version, s.Publisher, s.Source});
    hives.push_back(s.Hive);
  }
  EXPECT_EQ(got, c.want);
  if (!c.hives.empty()) {
    EXPECT_EQ(hives, c.hives);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RegistryScriptEngineTest,
                         ::testing::Combine(::testing::ValuesIn(Cases()), ::testing::ValuesIn(kLanguageModes)),
                         [](const auto& info) {
                           return std::get<0>(info.param).name + ModeSuffix(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace qm::agent
