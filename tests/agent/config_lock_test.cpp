#include "internal/agent/config_lock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/agent/config.h"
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

}  // namespace
}  // namespace qm::agent
