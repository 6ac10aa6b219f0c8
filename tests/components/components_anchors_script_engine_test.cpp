// The installation anchors script in a real PowerShell, run as component
// discovery runs it, its output read back by parseInstallationAnchors.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/components/component_anchors.h"
#include "internal/components/components_anchors_script.h"
#include "tests/components/full_language_anchors_script.h"
#include "tests/script_engine.h"
#include "tests/components/windows_full_path.h"

namespace qm::agent {
namespace {

using Records = std::vector<std::vector<std::string>>;  // name, publisher, root, marker

struct AnchorsCase {
  std::string name;
  Fixture fixture;
  std::vector<std::string> files;  // made under kScratch
  Records want;
  std::string wantError = {};
  std::vector<std::string> hives = {};  // each anchor's hive, when given
};
void PrintTo(const AnchorsCase& c, std::ostream* os) { *os << c.name; }

Fixture Entry(std::string name, std::vector<std::pair<const char*, Fixture>> values) {
  Fixture f = {{"DisplayName", std::move(name)}, {"Publisher", "P"}};
  for (auto& [k, v] : values) f[k] = std::move(v);
  return f;
}

std::vector<std::string> Anchor(const std::string& name, const std::string& root, const std::string& marker) {
  return {name, "P", At(root), At(marker)};
}

AnchorsCase Forms() {
  Fixture keys = Fixture::object();
  auto add = [&](const std::string& key, Fixture entry) { keys[UninstallKey(kMachine, key)] = std::move(entry); };
  add("Quoted",
      Entry("Quoted", {{"DisplayIcon", "\"" + At("Apps\\Quoted\\q.exe") + "\" --flag"}, {"InstallLocation", ""}}));
  add("Indexed",
      Entry("Indexed", {{"InstallLocation", At("Apps\\Indexed\\")}, {"DisplayIcon", At("Apps\\Indexed\\i.exe,-101")}}));
  add("Args", Entry("Args", {{"UninstallString", At("Apps\\With Args\\uninst.exe") + " /S"}}));
  add("Env",
      Entry("Env", {{"DisplayIcon", "%QmApps%\\Env\\e.exe,0"}, {"InstallLocation", {{"expand", "%QmApps%\\Env"}}}}));
  add("QuotedRoot", Entry("QuotedRoot", {{"InstallLocation", "\"" + At("Apps\\Quoted Root") + "\""},
                                         {"DisplayIcon", At("Apps\\Quoted Root\\x.exe")}}));
  add("Dotted", Entry("Dotted", {{"InstallLocation", At("Apps\\.\\Dots\\..\\Dotted\\\\")},
                                 {"DisplayIcon", At("Apps\\Dotted\\d.exe")}}));
  add("Unc", Entry("Unc", {{"DisplayIcon", "\\\\server\\share\\u.exe"}, {"InstallLocation", "\\\\server\\share"}}));
  add("Relative",
      Entry("Relative",
            {{"DisplayIcon", "\"bin\\r.exe\""}, {"UninstallString", "bin\\r.exe /S"}, {"InstallLocation", "bin"}}));
  add("Msi", Entry("Msi", {{"UninstallString", "MsiExec.exe /X{12345678-1234-1234-1234-123456789012}"}}));
  add("MarkerOutside", Entry("MarkerOutside", {{"InstallLocation", At("Apps\\Inside")},
                                               {"DisplayIcon", At("Other\\o.exe")},
                                               {"UninstallString", "\"" + At("Apps\\Inside\\u.exe") + "\""}}));
  add("SharedRoot", Entry("SharedRoot", {{"InstallLocation", At("Program Files")},
                                         {"DisplayIcon", At("Program Files\\Shared\\s.exe")}}));
  add("DriveRoot", Entry("DriveRoot", {{"InstallLocation", "C:\\"}, {"DisplayIcon", At("Apps\\Top\\t.exe")}}));
  add("WindowsKits", Entry("WindowsKits", {{"InstallLocation", At("Windows Kits\\10")},
                                           {"DisplayIcon", At("Windows Kits\\10\\k.exe")}}));
  add("OtherDrive", Entry("OtherDrive", {{"DisplayIcon", "D:\\Setup\\s.exe"}}));
  add("Gone", Entry("Gone", {{"DisplayIcon", At("Apps\\Gone\\g.exe")}}));
  keys[UninstallKey(kMachine, "NoPublisher")] = {{"DisplayName", "NoPublisher"},
                                                 {"DisplayIcon", At("Apps\\Quoted\\q.exe")}};
  add("System", Entry("System", {{"DisplayIcon", At("Apps\\Quoted\\q.exe")}, {"SystemComponent", 1}}));
  add("Colon", Entry("Colon", {{"InstallLocation", At("Apps\\Colon:x")}, {"DisplayIcon", At("Apps\\Colon\\c.exe")}}));
  add("Control", Entry("Control", {{"InstallLocation", At("Apps\\Ctl\tx")}, {"DisplayIcon", At("Apps\\Ctl\\c.exe")}}));
  add("Pipe", Entry("Pipe", {{"DisplayIcon", At("Apps\\Pi|pe\\p.exe")}}));
  // Windows drops a segment's single trailing period: the root is Foo.
  add("Period", Entry("Period", {{"InstallLocation", At("Apps\\Foo.\\")}, {"DisplayIcon", At("Apps\\Foo\\f.exe")}}));
  // The same package in both views gives two anchors.
  keys[UninstallKey(kMachine32, "Indexed")] = keys[UninstallKey(kMachine, "Indexed")];
  return {
      "Forms",
      {{"keys", keys}, {"drives", {{"C", "Fixed"}, {"D", "CDRom"}}}},
      {"Apps\\Quoted\\q.exe", "Apps\\Indexed\\i.exe", "Apps\\With Args\\uninst.exe", "Apps\\Env\\e.exe",
       "Apps\\Quoted Root\\x.exe", "Apps\\Dotted\\d.exe", "Other\\o.exe", "Apps\\Inside\\u.exe",
       "Program Files\\Shared\\s.exe", "Apps\\Top\\t.exe", "Windows Kits\\10\\k.exe", "Apps\\Colon\\c.exe",
       "Apps\\Ctl\\c.exe", "Apps\\Foo\\f.exe"},
      {Anchor("Quoted", "Apps\\Quoted", "Apps\\Quoted\\q.exe"),
       Anchor("Indexed", "Apps\\Indexed", "Apps\\Indexed\\i.exe"),
       Anchor("Args", "Apps\\With Args", "Apps\\With Args\\uninst.exe"), Anchor("Env", "Apps\\Env", "Apps\\Env\\e.exe"),
       Anchor("QuotedRoot", "Apps\\Quoted Root", "Apps\\Quoted Root\\x.exe"),
       Anchor("Dotted", "Apps\\Dotted", "Apps\\Dotted\\d.exe"),
       Anchor("MarkerOutside", "Apps\\Inside", "Apps\\Inside\\u.exe"),
       Anchor("Colon", "Apps\\Colon", "Apps\\Colon\\c.exe"), Anchor("Control", "Apps\\Ctl", "Apps\\Ctl\\c.exe"),
       Anchor("Period", "Apps\\Foo", "Apps\\Foo\\f.exe"), Anchor("Indexed", "Apps\\Indexed", "Apps\\Indexed\\i.exe")}};
}

// Per-user installs of ordinary and cloud accounts; a standard user cannot
// open the service accounts' hives, which must not cost the readable ones.
AnchorsCase Hives() {
  Fixture keys = Fixture::object();
  std::vector<std::string> files;
  for (const std::string& hive : {std::string(".DEFAULT"), kCloudUserHive, std::string("S-1-5-18"),
                                  std::string("S-1-5-20"), kUserHive, kUserHive + "_Classes"}) {
    std::string marker = "Users\\" + hive + "\\app.exe";
    keys[UninstallKey(UserSoftware(hive), "App")] = Entry(hive, {{"DisplayIcon", At(marker)}});
    files.push_back(marker);
  }
  return {"UserHives",
          {{"keys", keys}, {"denied", {"HKEY_USERS\\S-1-5-19"}}},
          files,
          {Anchor(kCloudUserHive, "Users\\" + kCloudUserHive, "Users\\" + kCloudUserHive + "\\app.exe"),
           Anchor(kUserHive, "Users\\" + kUserHive, "Users\\" + kUserHive + "\\app.exe")},
          "",
          {kCloudUserHive, kUserHive}};
}

// 5,001 keys in one user's own Uninstall key stop nothing: the machine's
// anchors and another user's still come out, the flooding hive gives at
// most 500, and a hive's entries past its first 2000 are not looked at.
AnchorsCase Flood() {
  Fixture keys = Fixture::object();
  keys[UninstallKey(kMachine, "Native")] = Entry("Native", {{"DisplayIcon", At("Native\\n.exe")}});
  for (int i = 0; i < 5001; ++i) {
    const std::string name = "F" + std::to_string(i);
    keys[UninstallKey(UserSoftware(kUserHive), name)] = Entry(name, {{"DisplayIcon", At("Flood\\f.exe")}});
  }
  for (int i = 0; i < 2000; ++i) {
    keys[UninstallKey(UserSoftware(kCloudUserHive), "N" + std::to_string(i))] = {{"DisplayName", "No publisher"}};
  }
  keys[UninstallKey(UserSoftware(kCloudUserHive), "Late")] = Entry("Late", {{"DisplayIcon", At("Late\\l.exe")}});
  keys[UninstallKey(UserSoftware(kOtherUserHive), "Theirs")] = Entry("Theirs", {{"DisplayIcon", At("Theirs\\t.exe")}});
  keys[UninstallKey(kMachine32, "Wow")] = Entry("Wow", {{"DisplayIcon", At("Wow\\w.exe")}});
  Records want = {Anchor("Native", "Native", "Native\\n.exe"), Anchor("Wow", "Wow", "Wow\\w.exe")};
  std::vector<std::string> hives = {"", ""};
  for (int i = 0; i < 500; ++i) {
    want.push_back(Anchor("F" + std::to_string(i), "Flood", "Flood\\f.exe"));
    hives.push_back(kUserHive);
  }
  want.push_back(Anchor("Theirs", "Theirs", "Theirs\\t.exe"));
  hives.push_back(kOtherUserHive);
  return {"UserFlood",
          {{"keys", keys}},
          {"Native\\n.exe", "Flood\\f.exe", "Late\\l.exe", "Theirs\\t.exe", "Wow\\w.exe"},
          want,
          "",
          hives};
}

// The machine's names and publishers pass unchanged, however long; a
// user's are cut to 255 characters.
AnchorsCase LongNames() {
  const std::string machineName(300, 'M'), machineBy(300, 'B'), userName(300, 'U'), userBy(300, 'V');
  Fixture keys = Fixture::object();
  keys[UninstallKey(kMachine, "Long")] = {
      {"DisplayName", machineName}, {"Publisher", machineBy}, {"DisplayIcon", At("Long\\l.exe")}};
  keys[UninstallKey(UserSoftware(kUserHive), "Long")] = {
      {"DisplayName", userName}, {"Publisher", userBy}, {"DisplayIcon", At("Mine\\m.exe")}};
  return {"LongNames",
          {{"keys", keys}},
          {"Long\\l.exe", "Mine\\m.exe"},
          {{machineName, machineBy, At("Long"), At("Long\\l.exe")},
           {userName.substr(0, 255), userBy.substr(0, 255), At("Mine"), At("Mine\\m.exe")}},
          "",
          {"", kUserHive}};
}

std::vector<AnchorsCase> Cases() {
  Fixture many = Fixture::object();
  for (int i = 0; i <= 5000; ++i) {
    many[UninstallKey(kMachine, "App" + std::to_string(i))] = Entry("App", {{"DisplayIcon", At("Many\\m.exe")}});
  }
  Fixture bothViews = Fixture::object();
  for (int i = 0; i <= 5000; ++i) {
    bothViews[UninstallKey(i < 4999 ? kMachine : kMachine32, "App" + std::to_string(i))] =
        Entry("App", {{"DisplayIcon", At("Many\\m.exe")}});
  }
  return {
      Forms(),
      Hives(),
      Flood(),
      // HKEY_USERS cannot be listed and the native view throws: what the
      // 32-bit view holds still comes out.
      {"MachineViewLeft",
       {{"keys",
         {{UninstallKey(kMachine, "Native"), Entry("Native", {{"DisplayIcon", At("Native\\n.exe")}})},
          {UninstallKey(kMachine32, "Wow"), Entry("Wow", {{"DisplayIcon", At("Wow\\w.exe")}})},
          {UninstallKey(UserSoftware(kUserHive), "Mine"), Entry("Mine", {{"DisplayIcon", At("Wow\\w.exe")}})}}},
        {"denied", {"HKEY_USERS"}},
        {"throws", {UninstallRoot(kMachine)}}},
       {"Native\\n.exe", "Wow\\w.exe"},
       {Anchor("Wow", "Wow", "Wow\\w.exe")}},
      {"NoAnchor", {{"keys", Fixture::object()}}, {}, {}},
      // The machine's own anchors keep their bound and its error, the
      // 32-bit view's counted with the native one's.
      {"MachineBeyond5000", {{"keys", many}}, {"Many\\m.exe"}, {}, "too many component anchors"},
      {"MachineBeyond5000InBothViews", {{"keys", bothViews}}, {"Many\\m.exe"}, {}, "too many component anchors"},
      LongNames(),
  };
}

class AnchorsScriptEngineTest : public ScriptEngineTest,
                                public ::testing::WithParamInterface<std::tuple<AnchorsCase, LanguageMode>> {};

TEST_P(AnchorsScriptEngineTest, ReadBack) {
  const AnchorsCase& c = std::get<0>(GetParam());
  UseMode(std::get<1>(GetParam()));
  testing::ScopedEnv vars{{"QmApps", At("Apps")}, {"ProgramFiles", At("Program Files")}, {"WINDIR", At("Windows")}};
  for (const std::string& f : c.files) MakeFile(f);
  Serve(c.fixture);
  Result<std::string> out = ComponentRun("installation_anchors", kInstallationAnchorsScript);
  ASSERT_FALSE(out.err) << out.err.message();
  Result<std::vector<installationAnchor>> anchors = parseInstallationAnchors(out.value());
  if (!c.wantError.empty()) {
    ASSERT_TRUE(anchors.err);
    EXPECT_EQ(anchors.err.message(), c.wantError);
    return;
  }
  ASSERT_FALSE(anchors.err) << anchors.err.message() << "\n" << out.value();
  Records got;
  std::vector<std::string> hives;
  for (const installationAnchor& a : anchors.value()) {
    got.push_back({a.Name, a.Publisher, a.Root, a.Marker});
    hives.push_back(a.Hive);
  }
  EXPECT_EQ(got, c.want);
  if (!c.hives.empty()) {
    EXPECT_EQ(hives, c.hives);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AnchorsScriptEngineTest,
                         ::testing::Combine(::testing::ValuesIn(Cases()), ::testing::ValuesIn(kLanguageModes)),
                         [](const auto& info) {
                           return std::get<0>(info.param).name + ModeSuffix(std::get<1>(info.param));
                         });

// The script the agent carried before fails at its first .NET call in
// Constrained Language mode, where the trap still names the refusal; the
// script it carries now finds in that mode what the old one found in Full
// Language mode.
TEST_F(ScriptEngineTest, FormerScriptFailsConstrainedWhereTheCurrentOneFindsTheSameAnchors) {
  const AnchorsCase c = Forms();
  testing::ScopedEnv vars{{"QmApps", At("Apps")}, {"ProgramFiles", At("Program Files")}, {"WINDIR", At("Windows")}};
  for (const std::string& f : c.files) MakeFile(f);
  Serve(c.fixture);
  Result<std::string> former = ComponentRun("installation_anchors", kFullLanguageAnchorsScript);
  ASSERT_FALSE(former.err) << former.err.message();

  UseMode(LanguageMode::Constrained);
  Result<std::string> refused = ComponentRun("installation_anchors", kFullLanguageAnchorsScript);
  ASSERT_TRUE(refused.err);
  EXPECT_EQ(refused.err.message(),
            "component collection failed at installation_anchors: PowerShell exception "
            "System.Management.Automation.PSNotSupportedException, script line 5; full inventory not sent");
  Result<std::string> current = ComponentRun("installation_anchors", kInstallationAnchorsScript);
  ASSERT_FALSE(current.err) << current.err.message();

  Result<std::vector<installationAnchor>> want = parseInstallationAnchors(former.value());
  Result<std::vector<installationAnchor>> got = parseInstallationAnchors(current.value());
  ASSERT_FALSE(want.err || got.err);
  Records wantRecords, gotRecords;
  for (const installationAnchor& a : want.value()) wantRecords.push_back({a.Name, a.Publisher, a.Root, a.Marker});
  for (const installationAnchor& a : got.value()) gotRecords.push_back({a.Name, a.Publisher, a.Root, a.Marker});
  EXPECT_EQ(gotRecords, wantRecords);
  EXPECT_EQ(gotRecords, c.want);
}

// WMI that is broken or hangs: Full Language mode asks each drive's
// DriveInfo and finds the anchor; Constrained Language mode, which lists
// the fixed drives through WMI, gives up within the stage and says so,
// where it once found no fixed drive, and so no component, without error.
TEST_F(ScriptEngineTest, BrokenOrHangingWmiIsAnErrorOnlyWhereTheScriptAsksIt) {
  MakeFile("Apps\\Wmi\\w.exe");
  for (const auto& [wmi, type] :
       {std::pair<std::string, std::string>{"fails", "System.Runtime.InteropServices.COMException"},
        {"hangs", "System.TimeoutException"}}) {
    SCOPED_TRACE(wmi);
    Serve({{"wmi", wmi},
           {"keys", {{UninstallKey(kMachine, "Wmi"), Entry("Wmi", {{"DisplayIcon", At("Apps\\Wmi\\w.exe")}})}}}});
    UseMode(LanguageMode::Full);
    Result<std::string> full = ComponentRun("installation_anchors", kInstallationAnchorsScript);
    ASSERT_FALSE(full.err) << full.err.message();
    Result<std::vector<installationAnchor>> anchors = parseInstallationAnchors(full.value());
    ASSERT_FALSE(anchors.err) << anchors.err.message();
    ASSERT_EQ(anchors.value().size(), 1u) << full.value();
    EXPECT_EQ(anchors.value()[0].Root, At("Apps\\Wmi"));

    UseMode(LanguageMode::Constrained);
    Result<std::string> constrained = ComponentRun("installation_anchors", kInstallationAnchorsScript);
    ASSERT_TRUE(constrained.err) << constrained.value();
    EXPECT_NE(
        constrained.err.message().find("component collection failed at installation_anchors: PowerShell exception " +
                                       type + ", script line "),
        std::string::npos)
        << constrained.err.message();
  }
}

// The documented cases, in the model that the differential test below
// trusts.
TEST(WindowsFullPathModel, AgreesWithTheDocumentedCases) {
  std::ifstream in(QM_FULL_PATHS);
  const nlohmann::json cases = nlohmann::json::parse(in);
  ASSERT_GT(cases.size(), 10u);
  for (const nlohmann::json& c : cases) {
    const std::optional<std::string> got = WindowsFullPath(c["path"].get<std::string>());
    if (c["full"].is_null()) {
      EXPECT_FALSE(got) << c["path"] << ": " << c["rule"];
    } else {
      EXPECT_EQ(got.value_or("(refused)"), c["full"].get<std::string>()) << c["path"] << ": " << c["rule"];
    }
  }
}

// Generated drive paths: segments with ".", "..", trailing periods and
// spaces, names of periods, doubled and forward separators, lengths near
// MAX_PATH.
std::vector<std::string> GeneratedPaths() {
  const std::vector<std::string> segments = {"a",  "Foo", "x.",  "y..", "...",  ".",
                                             "..", "b ",  "c. ", " d",  "e. .", ".f"};
  const std::vector<std::string> separators = {"\\", "/", "\\\\", "\\/"};
  const std::vector<std::string> ends = {"", "\\", "/"};
  std::vector<std::string> paths;
  size_t n = 0;
  auto sep = [&] { return separators[n++ % separators.size()]; };
  for (const std::string& end : ends) {
    for (const std::string& s1 : segments) {
      paths.push_back("C:" + sep() + s1 + end);
      for (const std::string& s2 : segments) {
        paths.push_back("C:" + sep() + s1 + sep() + s2 + end);
        for (const std::string& s3 : segments) paths.push_back("C:" + sep() + s1 + sep() + s2 + sep() + s3 + end);
      }
    }
  }
  for (size_t length = 250; length <= 265; ++length) {
    const std::string name(length - 3, 'n');
    for (const std::string& path :
         {"C:\\" + name, "C:\\" + name + ".", "C:\\" + name + "\\", "C:\\x\\..\\" + name,
          "C:\\" + name.substr(0, length - 8) + "\\b.\\c", "C:/" + name.substr(0, length - 6) + "//x. "}) {
      paths.push_back(path);
    }
  }
  return paths;
}

// Constrained Language mode's replacement for GetFullPath, run alone in
// that mode over the generated paths, gives what the documented model
// gives.
TEST_F(ScriptEngineTest, ConstrainedFullPathFollowsTheDocumentedRules) {
  const std::string_view script = kInstallationAnchorsScript;
  const size_t begin = script.find("function FullDrivePath(");
  ASSERT_NE(begin, std::string_view::npos);
  // The function ends at the brace that closes its body; the script is
  // shipped without indentation, so braces are counted (none of its
  // quoted texts holds one).
  size_t end = script.find('{', begin);
  ASSERT_NE(end, std::string_view::npos);
  for (int depth = 0; end < script.size(); ++end) {
    if (script[end] == '{') ++depth;
    if (script[end] == '}' && --depth == 0) break;
  }
  ASSERT_LT(end, script.size());
  const std::string driver = "$fullLanguage = $false\n" + std::string(script.substr(begin, end + 1 - begin)) + "\n" +
                             "$paths = (@($input) -join \"`n\") | ConvertFrom-Json\n"
                             "$out = foreach ($path in $paths) { FullDrivePath $path }\n"
                             "ConvertTo-Json -InputObject @($out) -Compress\n";
  const std::vector<std::string> paths = GeneratedPaths();
  UseMode(LanguageMode::Constrained);
  Serve(Fixture::object());
  Result<std::string> out = ComponentRun("full_paths", driver, nlohmann::json(paths).dump());
  ASSERT_FALSE(out.err) << out.err.message();
  const nlohmann::json got = nlohmann::json::parse(out.value());
  ASSERT_EQ(got.size(), paths.size());
  int differ = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string want = WindowsFullPath(paths[i]).value_or("");
    if (got[i].get<std::string>() != want && ++differ <= 10) {
      ADD_FAILURE() << paths[i] << ": script " << got[i] << ", documented rules \"" << want << "\"";
    }
  }
  EXPECT_EQ(differ, 0) << "of " << paths.size();
}

}  // namespace
}  // namespace qm::agent
