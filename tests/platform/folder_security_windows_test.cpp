// The facts Windows gives about the configuration's folders, and the lists
// set through it. Wine keeps no access list as given (it derives them from
// Unix modes), so what is checked is what the code reads and what it asks
// for, not what reads back.
#include "internal/platform/folder_security.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/config/config.h"
#include "internal/config/config_folder.h"
#include "internal/base/winpath.h"
#include "internal/platform/testing/scratch_fs.h"
#include "tests/scratch_folder.h"

namespace qm::platform {
namespace {

using FolderSecurityTest = ScratchFolderTest;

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

// The system, with each list it is asked to set recorded, and its result.
class Recording : public FolderSecurity {
 public:
  struct Set {
    std::string path;
    std::string sddl;
    std::string result;
  };
  mutable ConfigFolderFacts facts;
  mutable std::vector<Set> set;
  Result<ConfigFolderFacts> Read(const std::string& dir, const std::string& file) const override {
    Result<ConfigFolderFacts> r = SystemFolderSecurity().Read(dir, file);
    facts = r.value();
    return r;
  }
  Error SetAccessList(const std::string& path, const std::string& sddl) const override {
    Error e = SystemFolderSecurity().SetAccessList(path, sddl);
    set.push_back({path, sddl, e.message()});
    return e;
  }
  Result<std::unique_ptr<SecuredFile>> OpenFile(const std::string& path, FileOpening how,
                                                bool changeAccess) const override {
    Result<std::unique_ptr<SecuredFile>> f = SystemFolderSecurity().OpenFile(path, how, changeAccess);
    if (f.err) return f.err;
    return std::unique_ptr<SecuredFile>(new File(*this, path, std::move(f.value())));
  }

 private:
  // The file as opened, its list recorded as it is set through it.
  class File : public SecuredFile {
   public:
    File(const Recording& owner, std::string path, std::unique_ptr<SecuredFile> real)
        : owner_(owner), path_(std::move(path)), real_(std::move(real)) {}
    const FileFacts& Facts() const override { return real_->Facts(); }
    Error SetAccessList(const std::string& sddl) override {
      Error e = real_->SetAccessList(sddl);
      owner_.set.push_back({"handle of " + path_, sddl, e.message()});
      return e;
    }
    Result<std::string> ReadAtMost(size_t n) override { return real_->ReadAtMost(n); }
    Result<bool> TryLock() override { return real_->TryLock(); }

   private:
    const Recording& owner_;
    std::string path_;
    std::unique_ptr<SecuredFile> real_;
  };
};

TEST_F(FolderSecurityTest, ReadingSetsTheListsOfWhatIsTheAgentsOwnOnly) {
  // Made as an administrator would, with what the folder above hands down.
  const std::string dir = base_ + "\\Agent";
  const std::string file = dir + "\\config.json";
  ASSERT_FALSE(testing::MakeDirs(dir));
  ASSERT_FALSE(testing::WriteFileBytes(file, R"({"api_base_url":"https://h","enrollment_token":"e"})"));
  // The default folder gets its list; any other folder keeps its own. The
  // file gets its list through the handle it is read from.
  for (const std::string& agentFolder : {dir, base_ + "\\Elsewhere"}) {
    SCOPED_TRACE(agentFolder);
    Recording system;
    Result<agent::Config> cfg = agent::readConfig(file, system, agentFolder);
    ASSERT_FALSE(cfg.err) << cfg.err.message();
    EXPECT_EQ(cfg.value().EnrollmentToken, "e");
    const agent::accessPlan plan = agent::configAccessPlan(system.facts, agentFolder);
    // Wine runs every program as an elevated administrator.
    ASSERT_TRUE(system.facts.mayChangeAccess);
    std::vector<std::string> want;
    if (agentFolder == dir) want.push_back(dir + " " + OwnerOnlySDDL(system.facts.accountSid, true));
    want.push_back("handle of " + file + " " + OwnerOnlySDDL(system.facts.accountSid, false));
    std::vector<std::string> got;
    for (const Recording::Set& s : system.set) {
      got.push_back(s.path + " " + s.sddl);
      EXPECT_EQ(s.result, "") << s.path;
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(plan.folder.empty(), agentFolder != dir);
  }
  // A folder the agent makes has its list from its creation: nothing is
  // set on it afterwards (OwnerOnlyAccess checks what it carries).
  Recording system;
  ASSERT_FALSE(
      agent::writeConfig(base_ + "\\New\\config.json", {"https://h", "", "", ""}, system, base_ + "\\Elsewhere"));
  EXPECT_TRUE(system.set.empty());
  // A path that is not there is an error, never a silent success.
  Error missing = SystemFolderSecurity().SetAccessList(dir + "\\none", OwnerOnlySDDL(system.facts.accountSid, false));
  EXPECT_EQ(missing.message().rfind("open " + dir + "\\none: ", 0), 0u) << missing.message();
}

TEST_F(FolderSecurityTest, AFileIsSeenThroughTheHandleThatOpenedIt) {
  const std::string file = base_ + "\\config.json";
  ASSERT_FALSE(testing::WriteFileBytes(file, "{}"));
  Result<std::unique_ptr<SecuredFile>> f = SystemFolderSecurity().OpenFile(file, FileOpening::Existing, false);
  ASSERT_FALSE(f.err) << f.err.message();
  const FileFacts& facts = f.value()->Facts();
  EXPECT_FALSE(facts.link);
  EXPECT_TRUE(facts.regular);
  EXPECT_EQ(facts.linkCount, 1u);
  EXPECT_EQ(facts.ownerSid.rfind("S-1-", 0), 0u) << facts.ownerSid;
  ASSERT_FALSE(testing::MakeHardLink(base_ + "\\second", file));
  EXPECT_EQ(SystemFolderSecurity().OpenFile(file, FileOpening::Existing, false).value()->Facts().linkCount, 2u);
  // Missing: an error, unless it is to be made.
  EXPECT_TRUE(SystemFolderSecurity().OpenFile(base_ + "\\none", FileOpening::Existing, false).err);
  Result<std::unique_ptr<SecuredFile>> made =
      SystemFolderSecurity().OpenFile(base_ + "\\none", FileOpening::CreateOwnerOnly, true);
  ASSERT_FALSE(made.err) << made.err.message();
  EXPECT_TRUE(made.value()->Facts().regular);
  // A folder is no file.
  EXPECT_TRUE(SystemFolderSecurity().OpenFile(base_, FileOpening::Existing, false).err);
}

}  // namespace
}  // namespace qm::platform
