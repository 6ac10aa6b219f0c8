// The removal of a configuration folder, on a tree built by the test: what
// stands in the folder goes, and nothing a link there leads to.
#include <gtest/gtest.h>

#include "internal/base/winpath.h"
#include "internal/platform/config_store.h"
#include "internal/platform/files.h"
#include "internal/platform/testing/scratch_fs.h"
#include "tests/scratch_folder.h"

namespace qm::platform {
namespace {

class RemoveFolderTreeTest : public ScratchFolderTest {
 protected:
  void SetUp() override {
    ScratchFolderTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(testing::MakeDirs(P("Agent\\Sub\\Deeper")));
    ASSERT_FALSE(testing::WriteFileBytes(P("Agent\\config.json"), "{}"));
    ASSERT_FALSE(testing::WriteFileBytes(P("Agent\\Sub\\Deeper\\note.txt"), "x"));
    // What a link could lead to: someone else's files beside the folder.
    ASSERT_FALSE(testing::MakeDirs(P("Outside\\Inner")));
    ASSERT_FALSE(testing::WriteFileBytes(P("Outside\\kept.txt"), "not the agent's"));
    ASSERT_FALSE(testing::WriteFileBytes(P("Outside\\Inner\\kept.txt"), "not the agent's"));
  }
  std::string P(std::string_view rel) const { return winpath::Join({base_, rel}); }
  bool Exists(std::string_view rel) const { return !Lstat(P(rel)).err; }
  bool OutsideWhole() const {
    return ReadWholeFile(P("Outside\\kept.txt")).value() == "not the agent's" &&
           ReadWholeFile(P("Outside\\Inner\\kept.txt")).value() == "not the agent's";
  }
};

TEST_F(RemoveFolderTreeTest, RemovesTheFolderAndAllItHolds) {
  ASSERT_FALSE(RemoveFolderTree(P("Agent")));
  EXPECT_FALSE(Exists("Agent"));
  EXPECT_TRUE(OutsideWhole());
}

TEST_F(RemoveFolderTreeTest, ALinkInsideIsRemovedItselfNeverFollowed) {
  if (testing::MakeSymlink(P("Agent\\Sub\\ToFolder"), P("Outside"))) GTEST_SKIP() << "cannot make links here";
  ASSERT_FALSE(testing::MakeSymlink(P("Agent\\ToFile"), P("Outside\\kept.txt")));
  ASSERT_FALSE(RemoveFolderTree(P("Agent")));
  EXPECT_FALSE(Exists("Agent"));
  EXPECT_TRUE(OutsideWhole());
}

TEST_F(RemoveFolderTreeTest, ALinkAtTheFolderIsRefusedAndLeft) {
  if (testing::MakeSymlink(P("Planted"), P("Outside"))) GTEST_SKIP() << "cannot make links here";
  Error e = RemoveFolderTree(P("Planted"));
  EXPECT_EQ(e.message(), "remove " + P("Planted") + ": a link, a junction or no folder");
  Result<FileStatus> link = Lstat(P("Planted"));
  ASSERT_FALSE(link.err);
  EXPECT_EQ(link.value().type, FileType::Link);
  EXPECT_TRUE(OutsideWhole());
}

TEST_F(RemoveFolderTreeTest, AFileInPlaceOfTheFolderIsRefusedAndAMissingOneIsNoError) {
  EXPECT_TRUE(RemoveFolderTree(P("Outside\\kept.txt")));
  EXPECT_TRUE(OutsideWhole());
  EXPECT_FALSE(RemoveFolderTree(P("Missing")));
}

}  // namespace
}  // namespace qm::platform
