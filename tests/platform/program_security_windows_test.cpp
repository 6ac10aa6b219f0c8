// The facts Windows gives about a program and the folders above it.
#include "internal/platform/program_security.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/base/winpath.h"
#include "internal/platform/testing/scratch_fs.h"

namespace qm::platform {
namespace {

TEST(ProgramSecurityTest, ReadsTheFileAndEveryFolderUpToTheVolumeRoot) {
  Result<std::string> base = testing::NewScratchFolder();
  ASSERT_FALSE(base.err) << base.err.message();
  const std::string file = base.value() + "\\osquery\\osqueryi.exe";
  ASSERT_FALSE(testing::MakeDirs(winpath::Dir(file)));
  ASSERT_FALSE(testing::WriteFileBytes(file, "MZ"));
  Result<ProgramFacts> facts = SystemProgramSecurity().Read(file);
  testing::RemoveScratchFolder(base.value());
  ASSERT_FALSE(facts.err) << facts.err.message();
  const std::vector<ProgramPathFacts>& chain = facts.value().chain;
  ASSERT_GE(chain.size(), 3u);
  EXPECT_EQ(chain[0].path, file);
  EXPECT_EQ(chain.back().path, "C:\\");
  for (size_t i = 0; i < chain.size(); ++i) {
    SCOPED_TRACE(chain[i].path);
    if (i > 0) {
      EXPECT_EQ(chain[i].path, winpath::Dir(chain[i - 1].path));
    }
    EXPECT_FALSE(chain[i].link);
    EXPECT_EQ(chain[i].ownerSid.rfind("S-1-", 0), 0u);
    for (const AccessEntry& e : chain[i].access) {
      EXPECT_EQ(e.sid.rfind("S-1-", 0), 0u);
    }
  }
  EXPECT_FALSE(facts.value().accountSid.empty());

  // A file that is not there cannot be judged.
  EXPECT_TRUE(SystemProgramSecurity().Read(file).err);
}

}  // namespace
}  // namespace qm::platform
