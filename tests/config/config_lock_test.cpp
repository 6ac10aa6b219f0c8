#include "internal/config/config_lock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/config/config.h"
#include "internal/config/config_folder.h"
#include "internal/platform/config_store.h"
#include "internal/platform/files.h"
#include "internal/platform/testing/scratch_fs.h"
#include "tests/scratch_folder.h"

namespace qm::agent {
namespace {

class ConfigLockTest : public ScratchFolderTest {
 protected:
  void SetUp() override {
    ScratchFolderTest::SetUp();
    if (HasFatalFailure()) return;
    path_ = base_ + "\\Agent\\config.json";
    ASSERT_FALSE(writeConfig(path_, {"https://h", "", "", ""}));
  }
  std::string path_;
};

TEST_F(ConfigLockTest, OneHolderAtATimeAndABoundedWait) {
  Result<configLock> first = lockConfig(path_, std::chrono::milliseconds(0));
  ASSERT_FALSE(first.err) << first.err.message();
  EXPECT_TRUE(first.value().held());

  // A second lock, of this process or another, waits no longer than asked.
  Result<configLock> second = lockConfig(path_, std::chrono::milliseconds(300));
  EXPECT_EQ(second.err.message(), "configuração " + path_ + " em uso por outra execução do agente (esperou 300 ms)");
  EXPECT_EQ(lockConfig(path_, std::chrono::seconds(1)).err.message(),
            "configuração " + path_ + " em uso por outra execução do agente (esperou 1 s)");

  // Reading needs no lock.
  EXPECT_FALSE(readConfig(path_).err);

  first.value().release();
  EXPECT_FALSE(first.value().held());
  Result<configLock> third = lockConfig(path_, std::chrono::milliseconds(0));
  EXPECT_FALSE(third.err) << third.err.message();

  // The lock file stays beside the configuration for the next run.
  Result<std::vector<std::string>> names = platform::ReadDirNames(base_ + "\\Agent");
  ASSERT_FALSE(names.err);
  std::sort(names.value().begin(), names.value().end());
  EXPECT_EQ(names.value(), (std::vector<std::string>{".quenmora-config.lock", "config.json"}));
}

TEST_F(ConfigLockTest, NoFolderIsMadeForALock) {
  const std::string missing = base_ + "\\None\\config.json";
  Result<configLock> lock = lockConfig(missing, std::chrono::milliseconds(0));
  EXPECT_EQ(lock.err.message().rfind("abrir configuração " + missing + ": ", 0), 0u) << lock.err.message();
  EXPECT_TRUE(platform::Lstat(base_ + "\\None").err);
}

TEST_F(ConfigLockTest, ALockFileWithAnotherNameIsRefused) {
  // Made beforehand as a second name of another file: whatever the agent
  // did to it would reach that file.
  const std::string lockPath = base_ + "\\Agent\\.quenmora-config.lock";
  ASSERT_FALSE(platform::testing::WriteFileBytes(base_ + "\\other", ""));
  ASSERT_FALSE(platform::testing::MakeHardLink(lockPath, base_ + "\\other"));
  EXPECT_EQ(lockConfig(path_, std::chrono::milliseconds(0)).err.message(),
            "arquivo de configuração " + lockPath + " recusado: tem outros nomes (link físico)");
}

// The running system's files, in a folder that is the default one, left
// open to users as ProgramData hands it down, by a run that may change
// access lists; the lists it is asked to set are recorded, not applied.
class DefaultFolderSecurity : public platform::FolderSecurity {
 public:
  mutable std::vector<std::string> set;
  Result<platform::ConfigFolderFacts> Read(const std::string& dir, const std::string& file) const override {
    Result<platform::ConfigFolderFacts> facts = platform::SystemFolderSecurity().Read(dir, file);
    if (facts.err) return facts;
    facts.value().folders = {{dir, true, false, facts.value().accountSid, false, {{"S-1-5-32-545", 0x1200af, true}}}};
    facts.value().mayChangeAccess = true;
    return facts;
  }
  Error SetAccessList(const std::string& path, const std::string& sddl) const override {
    set.push_back(path + " " + sddl);
    return {};
  }
  Result<std::unique_ptr<platform::SecuredFile>> OpenFile(const std::string& path, platform::FileOpening how,
                                                          bool changeAccess) const override {
    return platform::SystemFolderSecurity().OpenFile(path, how, changeAccess);
  }
};

TEST_F(ConfigLockTest, WhatSomeoneElseLeftUnderTheLocksNameInTheDefaultFolderIsMovedAside) {
  const std::string folder = base_ + "\\Agent";
  const std::string lockPath = folder + "\\.quenmora-config.lock";
  const std::string other = base_ + "\\other";
  ASSERT_FALSE(platform::testing::WriteFileBytes(other, "theirs"));
  // Made before the folder was closed: a second name of another file, then
  // a folder.
  for (const bool asFolder : {false, true}) {
    SCOPED_TRACE(asFolder ? "a folder" : "a hard link");
    Result<std::vector<std::string>> before = platform::ReadDirNames(folder);
    ASSERT_FALSE(before.err);
    for (const std::string& name : before.value()) {
      if (name != "config.json") {
        ASSERT_FALSE(platform::RenameOver(folder + "\\" + name, base_ + "\\" + name));
      }
    }
    ASSERT_FALSE(asFolder ? platform::testing::MakeDirs(lockPath + "\\inside")
                          : platform::testing::MakeHardLink(lockPath, other));

    // Elsewhere it is refused, and stays.
    DefaultFolderSecurity security;
    EXPECT_TRUE(lockConfig(path_, std::chrono::milliseconds(0), security, base_ + "\\Elsewhere").err);

    Result<configLock> lock = lockConfig(path_, std::chrono::milliseconds(0), security, folder);
    ASSERT_FALSE(lock.err) << lock.err.message();
    // The folder is closed before anything is moved or made.
    ASSERT_FALSE(security.set.empty());
    EXPECT_EQ(
        security.set.front(),
        folder + " " +
            platform::OwnerOnlySDDL(platform::SystemFolderSecurity().Read(folder, path_).value().accountSid, true));
    Result<std::vector<std::string>> names = platform::ReadDirNames(folder);
    ASSERT_FALSE(names.err);
    std::sort(names.value().begin(), names.value().end());
    ASSERT_EQ(names.value().size(), 3u);
    EXPECT_EQ(names.value()[0], ".quenmora-config.lock");
    EXPECT_EQ(names.value()[1].rfind(".quenmora-config.lock-alheio-", 0), 0u) << names.value()[1];
    EXPECT_EQ(names.value()[2], "config.json");
    // What was moved is intact, and the new lock is the agent's own.
    EXPECT_EQ(platform::ReadWholeFile(other).value(), "theirs");
    Result<std::unique_ptr<platform::SecuredFile>> made =
        platform::SystemFolderSecurity().OpenFile(lockPath, platform::FileOpening::Existing, false);
    ASSERT_FALSE(made.err) << made.err.message();
    EXPECT_TRUE(made.value()->Facts().regular);
    EXPECT_EQ(made.value()->Facts().linkCount, 1u);
    lock.value().release();
  }
}

}  // namespace
}  // namespace qm::agent
