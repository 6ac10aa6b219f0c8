// Component collection through the powershell stand-in: the whole
// collection, and the component run.
#include "internal/components/components_windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "internal/components/component_anchors.h"
#include "internal/components/component_entries.h"
#include "internal/powershell/component_errors.h"
#include "internal/components/components_anchors_script.h"
#include "internal/components/components_metadata_script.h"
#include "internal/base/json_write.h"
#include "internal/base/text.h"
#include "internal/platform/files.h"
#include "internal/platform/process.h"
#include "tests/components/component_collection.h"
#include "tests/scratch_tree.h"
#include "tests/fake_ps.h"

namespace qm::agent {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;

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

// The stand-in takes the agent's own scripts only as the agent builds
// them: one cut on the way, as Wine cuts a command line past Windows'
// limit, fails loudly in the agent's own error line.
TEST(ComponentPowerShellTest, TheStandInRefusesAScriptNotAsBuilt) {
  testing::FakeMachine machine;
  ASSERT_FALSE(machine.err) << machine.err.message();
  ScopedEnv env{{"FAKE_PS_ANCHORS_STDOUT", "[]"}};
  Result<std::string> r = componentPowerShell(Deadline::After(60s), "installation_anchors", kInstallationAnchorsScript);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value(), "[]");

  const std::string_view cut = kInstallationAnchorsScript.substr(0, kInstallationAnchorsScript.size() / 2);
  r = componentPowerShell(Deadline::After(60s), "installation_anchors", cut);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.message(),
            "component collection failed at installation_anchors: PowerShell exception "
            "FakePowerShell.ScriptNotAsBuilt, script line 1; full inventory not sent");

  // Base64 cut short of its last quartet.
  Result<std::string> program = powerShellProgram();
  ASSERT_FALSE(program.err) << program.err.message();
  std::string encoded = encodedComponentScript(kInstallationAnchorsScript);
  encoded.resize(encoded.size() - 3);
  r = platform::runProcess(program.value(), powerShellArguments(encoded), Deadline::After(60s));
  ASSERT_TRUE(r.err);
  auto exit = r.err.AsExit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 96u);
  EXPECT_NE(exit->stderrBytes->find("is not whole Base64"), std::string::npos) << *exit->stderrBytes;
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
