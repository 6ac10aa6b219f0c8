// Component collection: the whole collection on a folder tree, with the
// scripts answered by a stub.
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
#include "tests/components/component_collection.h"
#include "tests/scratch_tree.h"
#include "tests/fake_ps.h"

namespace qm::agent {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;

// ---------------------------------------------------- the whole collection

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
    // Only the user hives' run makes a missing file a row: the machine's
    // run ends with the script's own exception.
    EXPECT_EQ(stub.metadataScripts, (std::vector<std::string>{"machine", "user"})) << c.name;
  }
  tools_.Hive.clear();
}

}  // namespace
}  // namespace qm::agent
