// The registry script in a real PowerShell, its output read back by the
// registry collector's own run and parser.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "tests/script_engine.h"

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

// A user's hive other than kUserHive, of the same length (45 characters).
std::string UserHive(int n) { return kUserHive.substr(0, kUserHive.size() - 4) + std::to_string(1100 + n); }

// Seventeen entries in one user hive, each text of 1,000,000 characters, one
// cut where it would split a surrogate pair: each text is cut to 512 UTF-16
// units, the pair left whole; machine-wide texts stay whole.
RegistryCase HugeUserValues() {
  const std::string huge(1000000, 'x'), cut(512, 'x'), machineName(3000, 'M');
  const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  RegistryCase c{"HugeUserValues", {{"keys", Fixture::object()}}, {}};
  Fixture& keys = c.fixture["keys"];
  keys[UninstallKey(kMachine, "Long")] = App(machineName.c_str(), "1", "M");
  for (int i = 0; i < 17; ++i) {
    keys[UninstallKey(UserSoftware(kUserHive), "Huge" + std::to_string(i))] =
        App(huge.c_str(), huge.c_str(), huge.c_str());
    c.want.push_back({cut, cut, cut, "registry"});
  }
  keys[UninstallKey(UserSoftware(kUserHive), "Pair")] =
      App((std::string(511, 'p') + smile + "tail").c_str(), (std::string(510, 'v') + smile + "tail").c_str(), "");
  c.want.push_back({std::string(511, 'p'), std::string(510, 'v') + smile, "", "registry"});
  keys[UninstallKey(kMachine32, "After")] = App("Machine after", "2", "M");
  c.want.insert(c.want.begin(), {{machineName, "1", "M", "registry"}, {"Machine after", "2", "M", "registry"}});
  c.hives = {"", ""};
  c.hives.resize(c.want.size(), kUserHive);
  return c;
}

// One hive keeps its first 2000 entries; with eight hives each keeps what
// its share of 1,000,000 / 8 takes, each entry costing its name (512), its
// hive's name (45) and 70: 199 of 201.
RegistryCase HiveEntryBound() {
  RegistryCase c{"HiveEntryBound", {{"keys", Fixture::object()}}, {}};
  for (int i = 0; i <= 2000; ++i) {
    const std::string name = "a" + std::to_string(10000 + i);
    c.fixture["keys"][UninstallKey(UserSoftware(kUserHive), name)] = {{"DisplayName", name}};
    if (i < 2000) c.want.push_back({name, "", "", "registry"});
  }
  return c;
}
RegistryCase HiveShares() {
  RegistryCase c{"HiveShares", {{"keys", Fixture::object()}}, {}};
  for (int h = 0; h < 8; ++h) {
    for (int i = 0; i < 201; ++i) {
      const std::string name = std::to_string(1000 + i) + std::string(508, 'n');
      c.fixture["keys"][UninstallKey(UserSoftware(UserHive(h)), std::to_string(i))] = {{"DisplayName", name}};
      if (i < 199) {
        c.want.push_back({name, "", "", "registry"});
        c.hives.push_back(UserHive(h));
      }
    }
  }
  return c;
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

// Runs the registry script on the case's fixture in the current mode and
// checks what the collector read back.
class RegistryEngineTest : public ScriptEngineTest {
 protected:
  void ExpectReadBack(const RegistryCase& c);
};

void RegistryEngineTest::ExpectReadBack(const RegistryCase& c) {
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

class RegistryScriptEngineTest : public RegistryEngineTest,
                                 public ::testing::WithParamInterface<std::tuple<RegistryCase, LanguageMode>> {};

TEST_P(RegistryScriptEngineTest, ReadBack) {
  UseMode(std::get<1>(GetParam()));
  ExpectReadBack(std::get<0>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Cases, RegistryScriptEngineTest,
                         ::testing::Combine(::testing::ValuesIn(Cases()), ::testing::ValuesIn(kLanguageModes)),
                         [](const auto& info) {
                           return std::get<0>(info.param).name + ModeSuffix(std::get<1>(info.param));
                         });

// What one user's hive adds is bounded; the machine's entries stay. These
// cases hold megabytes of fixture, so each is built only when it runs, not
// when the test program starts.
struct BoundsCase {
  const char* name;
  RegistryCase (*build)();
};
void PrintTo(const BoundsCase& c, std::ostream* os) { *os << c.name; }
const BoundsCase kBoundsCases[] = {
    {"HugeUserValues", HugeUserValues}, {"HiveEntryBound", HiveEntryBound}, {"HiveShares", HiveShares}};

class RegistryScriptBoundsTest : public RegistryEngineTest,
                                 public ::testing::WithParamInterface<std::tuple<BoundsCase, LanguageMode>> {};

TEST_P(RegistryScriptBoundsTest, ReadBack) {
  UseMode(std::get<1>(GetParam()));
  ExpectReadBack(std::get<0>(GetParam()).build());
}

INSTANTIATE_TEST_SUITE_P(Bounds, RegistryScriptBoundsTest,
                         ::testing::Combine(::testing::ValuesIn(kBoundsCases), ::testing::ValuesIn(kLanguageModes)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + ModeSuffix(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace qm::agent
