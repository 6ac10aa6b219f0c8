// Component collection: the whole collection on a folder tree, with the
// scripts answered by a stub or by the powershell stand-in, and the
// component run through the stand-in.
#include "internal/agent/components_windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "internal/agent/component_anchors.h"
#include "internal/agent/component_entries.h"
#include "internal/agent/component_errors.h"
#include "internal/agent/components_anchors_script.h"
#include "internal/agent/components_metadata_script.h"
#include "internal/base/json_write.h"
#include "internal/base/text.h"
#include "internal/platform/files.h"
#include "tests/agent/scratch_tree.h"
#include "tests/fake_ps.h"

namespace qm::agent {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;

// ------------------------------------------------------------ the tree

// Version resources of the files in the tree, by file name.
const struct {
  std::string_view name, product, company, version;
} kResources[] = {
    {"python.exe", "Python", "Python Software Foundation", "3.11.4150.1013"},
    {"sqlite3.dll", "SQLite", "SQLite Development Team", " 3.45.1 "},
    {"libcrypto-3-x64.dll", "OpenSSL", "The OpenSSL Project", "3.0.13"},
    {"libssl-3-x64.dll", "The OpenSSL Toolkit", "OpenSSL Software Foundation", "1.1.1w"},
    {"python311.dll", "Python Core", "Python Software Foundation", "3.11.4"},
};

std::string JSONAnchors(const std::vector<installationAnchor>& anchors) {
  std::string out;
  json::Writer w(out, {});
  w.BeginArray();
  for (const installationAnchor& a : anchors) {
    w.BeginObject();
    w.Member("name", a.Name);
    w.Member("publisher", a.Publisher);
    w.Member("root", a.Root);
    w.Member("marker", a.Marker);
    if (!a.Hive.empty()) w.Member("hive", a.Hive);
    w.EndObject();
  }
  w.EndArray();
  return out;
}

// Metadata rows for these paths, as the script writes them.
std::string JSONRows(const std::vector<std::string>& paths) {
  std::string out;
  json::Writer w(out, {});
  w.BeginArray();
  for (const std::string& p : paths) {
    w.BeginObject();
    w.Member("path", p);
    const std::string name = p.substr(p.rfind('\\') + 1);
    for (const auto& r : kResources) {
      if (r.name != name) continue;
      w.Member("product", r.product);
      w.Member("company", r.company);
      w.Member("version", r.version);
    }
    w.EndObject();
  }
  w.EndArray();
  return out;
}

// Those of the paths that a metadata request names, in order.
std::vector<std::string> Asked(const std::vector<std::string>& paths, const std::string& request) {
  std::vector<std::string> out;
  for (const std::string& p : paths) {
    const std::string one = componentMetadataRequest({p});  // ["p"]
    if (request.find(one.substr(1, one.size() - 2)) != std::string::npos) out.push_back(p);
  }
  return out;
}

// A text as the stand-in reads it from its environment (backslash escapes).
std::string FakeText(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

class CollectionTest : public ScratchTreeTest {
 protected:
  // The Nmap package holds a Zenmap that runs on its own python.exe, which
  // the folder scan finds as Python too; another package carries OpenSSL.
  void MakeTree() {
    nmap_ = Anchor("Nmap 7.95", "Nmap Project", "Nmap", "Nmap\\uninstall.exe");
    const std::string core = "Nmap\\zenmap\\lib\\python3.11\\site-packages\\";
    MakeFile(core + "zenmapCore\\Version.py", "VERSION = \"7.95\"\n");
    MakeFile(core + "zenmapGUI\\App.py", "");
    versionFile_ = P(core + "zenmapCore\\Version.py");
    MakeFile("Nmap\\zenmap\\bin\\python.exe");
    MakeFile("Nmap\\bin\\sqlite3.dll");
    tools_ = Anchor("Tools", "Acme", "Tools", "Tools\\tool.exe");
    MakeFile("Tools\\libcrypto-3-x64.dll");
  }
  // The distinct paths of the tree's files, in the order probing finds them.
  std::vector<std::string> TreePaths() const {
    return {P("Nmap\\zenmap\\bin\\python.exe"), P("Nmap\\bin\\sqlite3.dll"), P("Tools\\libcrypto-3-x64.dll")};
  }
  std::vector<std::string> TreeEntries() const {
    return {"Zenmap|7.95|Nmap Project|Nmap 7.95|Nmap\\zenmap\\bin\\python.exe|" + Rel(versionFile_),
            "SQLite|3.45.1|SQLite|Nmap 7.95|Nmap\\bin\\sqlite3.dll|PE ProductVersion",
            "Python|3.11.4150.1013|Python Software Foundation|Nmap 7.95|Nmap\\zenmap\\bin\\python.exe|"
            "PE ProductVersion",
            "OpenSSL|3.0.13|OpenSSL Project|Tools|Tools\\libcrypto-3-x64.dll|PE ProductVersion"};
  }

  installationAnchor nmap_, tools_;
  std::string versionFile_;
};

// ---------------------------------------------------- the whole collection

// Answers the two scripts without PowerShell and records what it was asked.
struct StubScripts {
  std::string anchors = "[]";
  std::chrono::milliseconds anchorsTime{0};
  std::function<Result<std::string>(const Deadline&, const std::string& request)> metadata;
  std::vector<std::string> stages;
  std::string request;

  componentScriptRunner Runner() {
    return [this](const Deadline& deadline, std::string_view stage, std::string_view script,
                  const std::optional<std::string>& input) -> Result<std::string> {
      stages.emplace_back(stage);
      if (stage == "installation_anchors") {
        EXPECT_EQ(script, kInstallationAnchorsScript);
        EXPECT_FALSE(input);
        std::this_thread::sleep_for(anchorsTime);
        return anchors;
      }
      EXPECT_EQ(stage, "file_metadata");
      EXPECT_EQ(script, kFileMetadataScript);
      request = input.value_or("<none>");
      return metadata(deadline, request);
    };
  }
};

TEST_F(CollectionTest, ConfirmedFilesBecomeEntries) {
  MakeTree();
  StubScripts stub;
  stub.anchors = JSONAnchors({nmap_, tools_});
  // Rows in another order, one path in other letter case.
  stub.metadata = [&](const Deadline&, const std::string&) -> Result<std::string> {
    std::vector<std::string> paths = TreePaths();
    paths[0] = text::ToLower(paths[0]);
    return JSONRows({paths[2], paths[0], paths[1]});
  };
  Result<std::vector<Software>> r = collectComponentsWith(Deadline::After(60s), stub.Runner());
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(Entries(r.value()), TreeEntries());
  EXPECT_EQ(stub.stages, (std::vector<std::string>{"installation_anchors", "file_metadata"}));
  EXPECT_EQ(stub.request, componentMetadataRequest(TreePaths()));  // python.exe once
}

TEST_F(CollectionTest, MetadataMustAnswerTheRequest) {
  MakeTree();
  const std::vector<std::string> paths = TreePaths();
  const std::string unexpected = "unexpected component metadata; retry full inventory";
  const std::string incomplete = "incomplete component metadata; retry full inventory";
  const struct {
    const char* what;
    std::string rows;
    std::string want;  // a prefix for decoding failures
  } cases[] = {
      {"extra row", JSONRows({paths[0], paths[1], paths[2], P("Tools\\tool.exe")}), unexpected},
      {"repeated row", JSONRows({paths[0], paths[1], text::ToLower(paths[1]), paths[2]}), unexpected},
      {"path of another file", JSONRows({paths[0], paths[1], paths[2] + "x"}), unexpected},
      {"missing row", JSONRows({paths[0], paths[2]}), incomplete},
      {"null", "null", incomplete},
      {"empty list", "[]", incomplete},
      {"object", "{}", "invalid component metadata: "},
      {"number for a text", R"([{"path":1}])", "invalid component metadata: "},
      {"no output", "", "invalid component metadata: "},
  };
  for (const auto& c : cases) {
    StubScripts stub;
    stub.anchors = JSONAnchors({nmap_, tools_});
    stub.metadata = [&](const Deadline&, const std::string&) -> Result<std::string> { return c.rows; };
    Result<std::vector<Software>> r = collectComponentsWith(Deadline::After(60s), stub.Runner());
    ASSERT_TRUE(r.err) << c.what;
    EXPECT_EQ(r.err.message().substr(0, c.want.size()), c.want) << c.what << ": " << r.err.message();
    EXPECT_EQ(bool(r.err.cause()), c.want.back() == ' ') << c.what;
    EXPECT_FALSE(r.hasValue());
  }
}

TEST_F(CollectionTest, EarlierFailuresAndTheDeadline) {
  MakeTree();
  StubScripts stub;
  stub.anchors = "{\"name\":\"Nmap\"}";
  Result<std::vector<Software>> r = collectComponentsWith(Deadline::After(60s), stub.Runner());
  ASSERT_TRUE(r.err);
  ASSERT_TRUE(r.err.cause());
  EXPECT_EQ(r.err.message(), "invalid component anchors: " + r.err.cause().message());

  // The anchors stage ends after the deadline; probing has nothing to do.
  stub = StubScripts{};
  stub.anchorsTime = 200ms;
  r = collectComponentsWith(Deadline::After(50ms), stub.Runner());
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.message(), "context deadline exceeded");
  EXPECT_EQ(stub.stages, std::vector<std::string>{"installation_anchors"});

  // Nothing found: no metadata stage, no entries.
  for (const std::string& anchors : {std::string("null"), JSONAnchors({tools_}) /* its marker only */}) {
    ASSERT_FALSE(platform::testing::WriteFileBytes(P("Tools\\libcrypto-3-x64.dll"), "no image"));
    stub = StubScripts{};
    stub.anchors = anchors;
    r = collectComponentsWith(Deadline::After(60s), stub.Runner());
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_TRUE(r.value().empty());
    EXPECT_EQ(stub.stages, std::vector<std::string>{"installation_anchors"});
  }
}

// A file that changes, vanishes or cannot be described meanwhile fails the
// collection when the machine registered its package, and costs only the
// package when a user did.
TEST_F(CollectionTest, ChangesDuringTheMetadataStage) {
  const std::string want = "component changed during collection; retry full inventory";
  const std::string tool = P("Tools\\libcrypto-3-x64.dll");
  const std::string marker = P("Tools\\tool.exe");
  const struct {
    std::string name;
    std::string removed;   // during the metadata stage
    std::string rowError;  // the metadata row of the tool's file
  } changes[] = {
      {"file gone", tool, ""}, {"marker gone", marker, ""}, {"emptied", "", ""}, {"unreadable", "", "unreadable"}};
  for (const auto& c : changes) {
    for (const std::string hive : {"", "S-1-5-21-1-1001"}) {
      MakeTree();
      tools_.Hive = hive;
      StubScripts stub;
      stub.anchors = JSONAnchors({tools_, nmap_});
      stub.metadata = [&](const Deadline&, const std::string& request) -> Result<std::string> {
        if (!c.removed.empty() && request.find("Tools") != std::string::npos) {
          EXPECT_FALSE(platform::testing::RemoveFile(c.removed));
        }
        if (c.name == "emptied") MakeFile("Tools\\libcrypto-3-x64.dll", "");
        std::string rows = JSONRows(Asked(TreePaths(), request));
        if (!c.rowError.empty() && rows.find("libcrypto") != std::string::npos) {
          std::string path = "\"path\":";
          json::Writer(path, {}).String(tool);
          rows.replace(rows.find(path), path.size(), path + ",\"error\":\"" + c.rowError + "\"");
        }
        return rows;
      };
      Result<std::vector<Software>> r = collectComponentsWith(Deadline::After(60s), stub.Runner());
      if (hive.empty()) {
        ASSERT_TRUE(r.err) << c.name;
        EXPECT_EQ(r.err.message(), want) << c.name;
        continue;
      }
      ASSERT_FALSE(r.err) << c.name << ": " << r.err.message();
      std::vector<std::string> machine = TreeEntries();
      machine.pop_back();  // the user's OpenSSL
      EXPECT_EQ(Entries(r.value()), machine) << c.name;
    }
  }
  tools_.Hive.clear();
}

// The user hives' files are described by a run of their own, after the
// machine's and under a deadline that ends well before the collection's:
// when that run fails or is ended by its deadline, only they are left out.
// The machine's run keeps every rule.
TEST_F(CollectionTest, UserFilesDescribedApart) {
  MakeTree();
  tools_.Hive = "S-1-5-21-1-1001";
  const std::vector<std::string> machinePaths = {P("Nmap\\zenmap\\bin\\python.exe"), P("Nmap\\bin\\sqlite3.dll")};
  const std::vector<std::string> userPaths = {P("Tools\\libcrypto-3-x64.dll")};
  std::vector<std::string> machineEntries = TreeEntries();
  machineEntries.pop_back();  // the user's OpenSSL
  const Error failed = Error::New(
      "component collection failed at file_metadata: PowerShell exception "
      "System.IO.IOException, script line 9; full inventory not sent");
  const Deadline collection = Deadline::After(60s);
  const struct {
    const char* name;
    bool machineFails;
    std::function<Result<std::string>(const Deadline&)> userRun;
    std::vector<std::string> want;  // entries, or the error alone
  } cases[] = {
      {"both described", false, [&](const Deadline&) -> Result<std::string> { return JSONRows(userPaths); },
       TreeEntries()},
      {"user run fails", false, [&](const Deadline&) -> Result<std::string> { return failed; }, machineEntries},
      // A user's file held open: the run lasts until its deadline ends it.
      {"user run ended by its deadline", false,
       [&](const Deadline& d) -> Result<std::string> {
         EXPECT_LE(d.When(), collection.When() - kUserMetadataReserve);
         d.Cancel();  // its time is up
         return componentRunError(d, "file_metadata", Error::New("killed"));
       },
       machineEntries},
      {"user run answers for other files", false,
       [&](const Deadline&) -> Result<std::string> { return JSONRows(machinePaths); }, machineEntries},
      {"machine run fails", true, nullptr, {failed.message()}},
  };
  for (const auto& c : cases) {
    StubScripts stub;
    stub.anchors = JSONAnchors({tools_, nmap_});
    std::vector<std::string> requests;
    stub.metadata = [&](const Deadline& d, const std::string& request) -> Result<std::string> {
      requests.push_back(request);
      if (requests.size() == 2) return c.userRun(d);
      EXPECT_EQ(d.When(), collection.When()) << c.name;
      if (c.machineFails) return failed;
      return JSONRows(machinePaths);
    };
    Result<std::vector<Software>> r = collectComponentsWith(collection, stub.Runner());
    EXPECT_FALSE(collection.Done()) << c.name;
    if (c.machineFails) {
      ASSERT_TRUE(r.err) << c.name;
      EXPECT_EQ(r.err.message(), c.want[0]) << c.name;
      EXPECT_EQ(requests, std::vector<std::string>{componentMetadataRequest(machinePaths)}) << c.name;
      continue;
    }
    ASSERT_FALSE(r.err) << c.name << ": " << r.err.message();
    EXPECT_EQ(Entries(r.value()), c.want) << c.name;
    EXPECT_EQ(requests,
              (std::vector<std::string>{componentMetadataRequest(machinePaths), componentMetadataRequest(userPaths)}))
        << c.name;
  }
  tools_.Hive.clear();
}

// --------------------------------------------- with the powershell stand-in

class CollectionProcessTest : public CollectionTest {
 protected:
  // The kinds of script the stand-in ran, in order.
  std::vector<std::string> Runs() const {
    Result<std::string> log = platform::ReadWholeFile(P("runs.log"));
    std::vector<std::string> out;
    if (log.err) return out;
    size_t at = 0, end;
    while ((end = log.value().find('\n', at)) != std::string::npos) {
      out.push_back(log.value().substr(at, end - at));
      at = end + 1;
    }
    return out;
  }
  void SetUp() override {
    CollectionTest::SetUp();
    Error err = testing::InstallFakePowerShell();
    ASSERT_FALSE(err) << err.message();
    env_.Set("FAKE_PS_RUN_LOG", P("runs.log"));
  }
  ScopedEnv env_;
};

TEST_F(CollectionProcessTest, AtMostTwoProcesses) {
  MakeTree();
  for (const char* name : {"libssl-3-x64.dll", "python311.dll", "bin\\sqlite3.dll", "lib\\python311.dll"}) {
    MakeFile(std::string("Tools\\") + name);
  }
  std::vector<std::string> paths = TreePaths();
  for (const char* name : {"libssl-3-x64.dll", "python311.dll", "bin\\sqlite3.dll", "lib\\python311.dll"}) {
    paths.push_back(P(std::string("Tools\\") + name));
  }
  {
    ScopedEnv env{{"FAKE_PS_ANCHORS_STDOUT", FakeText(JSONAnchors({nmap_, tools_}))},
                  {"FAKE_PS_METADATA_STDOUT", "\\xef\\xbb\\xbf" + FakeText(JSONRows(paths)) + "\\r\\n"}};
    Result<std::vector<Software>> r = collectComponentsWithin(Deadline::After(60s));
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.value().size(), 8u);
    EXPECT_EQ(Runs(), (std::vector<std::string>{"ANCHORS", "METADATA"}));
  }
  // Nothing found: the metadata script is not run.
  ASSERT_FALSE(platform::testing::WriteFileBytes(P("runs.log"), ""));
  ScopedEnv env{{"FAKE_PS_ANCHORS_STDOUT", "[]"}, {"FAKE_PS_METADATA_EXIT", "1"}};
  Result<std::vector<Software>> r = collectComponentsWithin(Deadline::After(60s));
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_TRUE(r.value().empty());
  EXPECT_EQ(Runs(), std::vector<std::string>{"ANCHORS"});
}

TEST_F(CollectionProcessTest, MetadataStageFailures) {
  MakeTree();
  ScopedEnv anchors{{"FAKE_PS_ANCHORS_STDOUT", FakeText(JSONAnchors({nmap_, tools_}))}};
  {
    // The script found a file gone and threw.
    ScopedEnv env{
        {"FAKE_PS_METADATA_STDERR", "QUENMORA_COMPONENT_ERROR type=System.IO.FileNotFoundException;line=14\\r\\n"},
        {"FAKE_PS_METADATA_EXIT", "1"}};
    Result<std::vector<Software>> r = collectComponentsWithin(Deadline::After(60s));
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.message(),
              "component collection failed at file_metadata: PowerShell exception System.IO.FileNotFoundException, "
              "script line 14; full inventory not sent");
  }
  {
    // Another process changed a file meanwhile; the rows still describe it.
    ScopedEnv env{{"FAKE_PS_METADATA_STDOUT", FakeText(JSONRows(TreePaths()))},
                  {"FAKE_PS_METADATA_EMPTY_FILE", P("Nmap\\bin\\sqlite3.dll")}};
    Result<std::vector<Software>> r = collectComponentsWithin(Deadline::After(60s));
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.message(), "component changed during collection; retry full inventory");
  }
  {
    // The metadata script outlives the deadline.
    ScopedEnv env{{"FAKE_PS_METADATA_SLEEP_MS", "60000"}};
    StubScripts stub;
    stub.anchors = JSONAnchors({nmap_, tools_});
    stub.metadata = [](const Deadline& d, const std::string& request) {
      return componentPowerShell(d, "file_metadata", kFileMetadataScript, request);
    };
    Result<std::vector<Software>> r = collectComponentsWith(Deadline::After(1s), stub.Runner());
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.message(),
              "component collection failed at file_metadata: timeout/cancelled; full inventory not sent");
  }
}

// --------------------------------------------- the component run

std::vector<std::string> LengthPrefixed(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args) out.push_back(std::to_string(a.size()) + ":" + a);
  return out;
}

TEST(ComponentPowerShellTest, FiveArgumentsAndCleanedOutput) {
  testing::FakeMachine machine;
  ASSERT_FALSE(machine.err) << machine.err.message();
  ScopedEnv env{{"FAKE_PS_COMPONENT_ARGS", "1"}};
  const std::string script = "\nGet-Item 'C:\\x'\n";
  Result<std::string> r = componentPowerShell(Deadline::After(60s), "anchors", script);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(testing::Lines(r.value()), LengthPrefixed({"-NoLogo", "-NoProfile", "-NonInteractive", "-EncodedCommand",
                                                       encodedComponentScript(script)}));
}

TEST(ComponentPowerShellTest, Input) {
  testing::FakeMachine machine;
  ASSERT_FALSE(machine.err) << machine.err.message();
  ScopedEnv env{{"FAKE_PS_COMPONENT_ECHO_STDIN", "1"}};
  Result<std::string> r = componentPowerShell(Deadline::After(60s), "metadata", "\n", std::string("\r\n[\"a\"]\r\n"));
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value(), "[\"a\"]");
  // No input: the script reads nothing and does not wait.
  r = componentPowerShell(Deadline::After(60s), "metadata", "\n");
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value(), "");
}

TEST(ComponentPowerShellTest, Failures) {
  testing::FakeMachine machine;
  ASSERT_FALSE(machine.err) << machine.err.message();
  struct Case {
    const char* stderrText;
    const char* exitCode;
    std::string want;
  } cases[] = {
      {"noise\\r\\nQUENMORA_COMPONENT_ERROR type=System.UnauthorizedAccessException;line=9\\r\\n", "1",
       "component collection failed at anchors: PowerShell exception System.UnauthorizedAccessException, "
       "script line 9; full inventory not sent"},
      {"", "5",
       "component collection failed at anchors: PowerShell process failed (no diagnostic marker); "
       "full inventory not sent"},
  };
  for (const Case& c : cases) {
    ScopedEnv env{{"FAKE_PS_COMPONENT_STDERR", c.stderrText}, {"FAKE_PS_COMPONENT_EXIT", c.exitCode}};
    Result<std::string> r = componentPowerShell(Deadline::After(60s), "anchors", "\n");
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.message(), c.want);
    EXPECT_FALSE(r.err.cause());
  }

  // Not found or not started: no standard error to search.
  const std::string notStarted =
      "component collection failed at metadata: PowerShell process failed (no diagnostic marker); "
      "full inventory not sent";
  EXPECT_EQ(componentRunError(Deadline::After(60s), "metadata", Error::New("exec: not found")).message(), notStarted);
#ifndef _WIN32
  // The development host's system folder follows SystemRoot: one without
  // PowerShell, and one that names no folder of the machine.
  for (const char* root : {"C:\\Nowhere", "Windows"}) {
    ScopedEnv env{{"SystemRoot", root}};
    Result<std::string> r = componentPowerShell(Deadline::After(60s), "metadata", "\n");
    ASSERT_TRUE(r.err) << root;
    EXPECT_EQ(r.err.message(), notStarted) << root;
  }
#endif
}

TEST(ComponentPowerShellTest, TimeoutWinsOverAMarker) {
  testing::FakeMachine machine;
  ASSERT_FALSE(machine.err) << machine.err.message();
  ScopedEnv env{{"FAKE_PS_COMPONENT_STDERR", "QUENMORA_COMPONENT_ERROR type=System.Exception;line=2\\n"},
                {"FAKE_PS_COMPONENT_SLEEP_MS", "60000"},
                {"FAKE_PS_COMPONENT_EXIT", "1"}};
  Result<std::string> r = componentPowerShell(Deadline::After(1s), "probe", "\n");
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.message(), "component collection failed at probe: timeout/cancelled; full inventory not sent");
}

}  // namespace
}  // namespace qm::agent
