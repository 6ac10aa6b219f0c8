// The facts Windows gives about the configuration's folders, and the lists
// set through it. Wine keeps no access list as given (it derives them from
// Unix modes), so what is checked is what the code reads and what it asks
// for, not what reads back.
#include "internal/platform/folder_security.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/agent/config.h"
#include "internal/agent/config_folder.h"
#include "internal/base/winpath.h"
#include "internal/platform/testing/scratch_fs.h"

namespace qm::platform {
namespace {

class FolderSecurityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::string> folder = testing::NewScratchFolder();
    ASSERT_FALSE(folder.err) << folder.err.message();
    base_ = folder.value();
  }
  void TearDown() override { testing::RemoveScratchFolder(base_); }
  std::string base_;
};

TEST_F(FolderSecurityTest, ReadsEveryFolderUpToTheVolumeRoot) {
  const std::string dir = base_ + "\\a\\Agent";
  ASSERT_FALSE(testing::MakeDirs(base_ + "\\a"));
  const std::string file = dir + "\\config.json";
  Result<ConfigFolderFacts> facts = SystemFolderSecurity().Read(dir, file);
  ASSERT_FALSE(facts.err) << facts.err.message();
  const std::vector<FolderFacts>& f = facts.value().folders;
  ASSERT_GE(f.size(), 3u);
  EXPECT_EQ(f[0].path, dir);
  EXPECT_FALSE(f[0].exists);
  EXPECT_EQ(f.back().path, "C:\\");
  for (size_t i = 1; i < f.size(); ++i) {
    SCOPED_TRACE(f[i].path);
    EXPECT_EQ(f[i].path, winpath::Dir(f[i - 1].path));
    EXPECT_TRUE(f[i].exists);
    EXPECT_FALSE(f[i].link);
    EXPECT_EQ(f[i].ownerSid.rfind("S-1-", 0), 0u);
  }
  EXPECT_FALSE(facts.value().accountSid.empty());
  EXPECT_EQ(facts.value().file, file);
  EXPECT_FALSE(facts.value().fileExists);

  // What the folders decide once they exist: the scratch folder is the
  // running account's (or, for an elevated administrator, its group's).
  ASSERT_FALSE(testing::MakeDirs(dir));
  ASSERT_FALSE(testing::WriteFileBytes(file, "{}"));
  facts = SystemFolderSecurity().Read(dir, file);
  ASSERT_FALSE(facts.err) << facts.err.message();
  EXPECT_TRUE(facts.value().folders[0].exists);
  EXPECT_TRUE(facts.value().fileExists);
  EXPECT_FALSE(agent::checkConfigFolders(facts.value())) << agent::checkConfigFolders(facts.value()).message();

  // The current folder, for a bare file name, is named in full.
  Result<ConfigFolderFacts> here = SystemFolderSecurity().Read("", "config.json");
  ASSERT_FALSE(here.err) << here.err.message();
  EXPECT_TRUE(winpath::IsAbs(here.value().folders[0].path)) << here.value().folders[0].path;
  EXPECT_TRUE(winpath::IsAbs(here.value().file)) << here.value().file;
}

// The system, with each list it is asked to set recorded.
class Recording : public FolderSecurity {
 public:
  mutable ConfigFolderFacts facts;
  mutable std::vector<agent::accessChange> set;
  mutable std::vector<std::string> results;
  Result<ConfigFolderFacts> Read(const std::string& dir, const std::string& file) const override {
    Result<ConfigFolderFacts> r = SystemFolderSecurity().Read(dir, file);
    facts = r.value();
    return r;
  }
  Error SetAccessList(const std::string& path, const std::string& sddl) const override {
    set.push_back({path, sddl});
    Error e = SystemFolderSecurity().SetAccessList(path, sddl);
    results.push_back(e.message());
    return e;
  }
};

TEST_F(FolderSecurityTest, ReadingSetsTheListsDecidedOnAFolderMadeByOthers) {
  // Made as an administrator would, with what the folder above hands down.
  const std::string dir = base_ + "\\Agent";
  const std::string file = dir + "\\config.json";
  ASSERT_FALSE(testing::MakeDirs(dir));
  ASSERT_FALSE(testing::WriteFileBytes(file, R"({"api_base_url":"https://h","enrollment_token":"e"})"));
  Recording system;
  Result<agent::Config> cfg = agent::readConfig(file, system);
  ASSERT_FALSE(cfg.err) << cfg.err.message();
  EXPECT_EQ(cfg.value().EnrollmentToken, "e");
  const std::vector<agent::accessChange> want = agent::configAccessChanges(system.facts);
  // Wine runs every program as an elevated administrator.
  EXPECT_EQ(want.size(), system.facts.mayChangeAccess ? 2u : 0u);
  ASSERT_EQ(system.set.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(system.set[i].path, want[i].path);
    EXPECT_EQ(system.set[i].sddl, want[i].sddl);
    EXPECT_EQ(system.results[i], "") << want[i].path;
  }
  // A path that is not there is an error, never a silent success.
  Error missing = SystemFolderSecurity().SetAccessList(dir + "\\none", OwnerOnlySDDL(system.facts.accountSid, false));
  EXPECT_EQ(missing.message().rfind("open " + dir + "\\none: ", 0), 0u) << missing.message();
}

}  // namespace
}  // namespace qm::platform
