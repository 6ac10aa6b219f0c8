#include "installer/config_purge.h"

#include <gtest/gtest.h>

#include "internal/platform/files.h"
#include "internal/platform/testing/scratch_fs.h"
#include "tests/installer/installer_fakes.h"
#include "tests/scratch_folder.h"

namespace qm::installer {
namespace {

using testing::FakeSecurity;

TEST(PurgeRequested, OnlyAnAdministratorsUninstallationThatAsksForIt) {
  struct {
    purgeRequest r;
    bool want;
  } cases[] = {
      {{"ALL", "", "1", "1"}, true},
      // Not asked for, or asked for with another value.
      {{"ALL", "", "", "1"}, false},
      {{"ALL", "", "0", "1"}, false},
      {{"ALL", "", "yes", "1"}, false},
      // The removal of the older version by an upgrade: the new version
      // goes on with the device's identity.
      {{"ALL", "{9DEC49D6-6B32-58EA-9C71-3E2C8F8729AD}", "1", "1"}, false},
      // An installation, a repair, or the removal of a feature by name.
      {{"", "", "1", "1"}, false},
      {{"Agent", "", "1", "1"}, false},
      {{"all", "", "1", "1"}, false},
      // A run that is not privileged.
      {{"ALL", "", "1", ""}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(purgeRequested(c.r), c.want)
        << c.r.remove << " | " << c.r.upgradingCode << " | " << c.r.purge << " | " << c.r.privileged;
  }
}

class PurgeConfigFolderTest : public ScratchFolderTest {
 protected:
  void SetUp() override {
    ScratchFolderTest::SetUp();
    if (HasFatalFailure()) return;
    agent_ = base_ + "\\Quenmora\\Agent";
    ASSERT_FALSE(platform::testing::MakeDirs(agent_ + "\\sub"));
    ASSERT_FALSE(platform::testing::WriteFileBytes(agent_ + "\\config.json", "{\"device_token\": \"t\"}"));
    ASSERT_FALSE(platform::testing::WriteFileBytes(agent_ + "\\sub\\x", "x"));
    // The facts FakeSecurity gives stand while this file does.
    ASSERT_FALSE(platform::testing::WriteFileBytes(agent_ + "\\" + FakeSecurity::kMadeBefore, ""));
  }
  bool Exists(const std::string& path) const { return !platform::Lstat(path).err; }
  std::string agent_;
};

TEST_F(PurgeConfigFolderTest, RemovesTheAgentsFolderThatPassesItsChecks) {
  ASSERT_FALSE(purgeConfigFolder(agent_, FakeSecurity(agent_, "S-1-5-32-544", false)));
  EXPECT_FALSE(Exists(agent_));
  EXPECT_TRUE(Exists(base_ + "\\Quenmora"));
}

TEST_F(PurgeConfigFolderTest, AFolderTheAgentWouldRefuseIsLeftWithTheReason) {
  struct {
    std::string owner;
    bool link;
    std::string reason;
  } cases[] = {
      {"S-1-5-32-544", true, "é um link ou junção"},
      {"S-1-5-21-7-8-9-1001", false, "o dono não é SYSTEM, Administradores nem o usuário atual"},
  };
  for (const auto& c : cases) {
    Error e = purgeConfigFolder(agent_, FakeSecurity(agent_, c.owner, c.link));
    EXPECT_EQ(e.message(), "pasta de configuração " + agent_ + " recusada: " + c.reason);
    EXPECT_TRUE(Exists(agent_ + "\\config.json")) << c.owner;
    EXPECT_TRUE(Exists(agent_ + "\\sub\\x")) << c.owner;
  }
}

TEST_F(PurgeConfigFolderTest, ALinkInPlaceOfTheFolderIsNeverFollowed) {
  // The system's own facts: on the development host they name no folder
  // to check, so the removal itself must refuse the link.
  const std::string outside = base_ + "\\Outside";
  ASSERT_FALSE(platform::testing::MakeDirs(outside));
  ASSERT_FALSE(platform::testing::WriteFileBytes(outside + "\\config.json", "someone else's"));
  const std::string planted = base_ + "\\Planted";
  if (platform::testing::MakeSymlink(planted, outside)) GTEST_SKIP() << "cannot make links here";
  EXPECT_TRUE(purgeConfigFolder(planted, platform::SystemFolderSecurity()));
  EXPECT_EQ(platform::ReadWholeFile(outside + "\\config.json").value(), "someone else's");
  EXPECT_TRUE(Exists(planted));
}

}  // namespace
}  // namespace qm::installer
