// The file queries of the platform layer on a tree built by the test.
#include <gtest/gtest.h>

#include <algorithm>

#include "internal/base/winpath.h"
#include "internal/platform/files.h"
#include "internal/platform/testing/scratch_fs.h"
#include "tests/scratch_folder.h"

#ifndef _WIN32
#include <sys/stat.h>

#include "internal/platform/posix/hostpath.h"
#endif

namespace qm::platform {
namespace {

class FilesTest : public ScratchFolderTest {
 protected:
  void SetUp() override {
    ScratchFolderTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(testing::MakeDirs(P("Dir\\Sub")));
    ASSERT_FALSE(testing::WriteFileBytes(P("Dir\\File.txt"), "hello, files"));
    ASSERT_FALSE(testing::WriteFileBytes(P("Dir\\Empty"), ""));
  }
  std::string P(std::string_view rel) const { return winpath::Join({base_, rel}); }
};

TEST_F(FilesTest, StatusQueries) {
  Result<FileStatus> st = Lstat(P("Dir\\File.txt"));
  ASSERT_FALSE(st.err) << st.err.message();
  EXPECT_EQ(st.value().type, FileType::Regular);
  EXPECT_EQ(st.value().size, 12u);
  EXPECT_EQ(Lstat(P("dir\\FILE.TXT")).value().type, FileType::Regular);  // letter case ignored
  EXPECT_EQ(Lstat(P("Dir\\Sub")).value().type, FileType::Directory);
  EXPECT_EQ(Stat(P("Dir")).value().type, FileType::Directory);
  EXPECT_TRUE(Lstat(P("Dir\\Missing")).err);
  EXPECT_TRUE(Stat(P("Dir\\Missing\\x")).err);
  EXPECT_TRUE(Lstat("\\\\server\\share\\x").err);
}

TEST_F(FilesTest, Links) {
  if (testing::MakeSymlink(P("Link"), P("Dir"))) GTEST_SKIP() << "cannot make links here";
  EXPECT_EQ(Lstat(P("Link")).value().type, FileType::Link);
  EXPECT_EQ(Stat(P("Link")).value().type, FileType::Directory);
  EXPECT_EQ(Stat(P("Link\\File.txt")).value().size, 12u);
  EXPECT_TRUE(OpenRegularNoFollow(P("Link")).err);
  EXPECT_FALSE(OpenRegularNoFollow(P("Link\\File.txt")).err);  // only the last element is not followed
#ifndef _WIN32                                                 // Wine shows a link to a file as a plain file
  ASSERT_FALSE(testing::MakeSymlink(P("FileLink"), P("Dir\\File.txt")));
  EXPECT_EQ(Lstat(P("FileLink")).value().type, FileType::Link);
  Result<FileStatus> followed = Stat(P("FileLink"));
  EXPECT_EQ(followed.value().type, FileType::Regular);
  EXPECT_EQ(followed.value().size, 12u);
  EXPECT_TRUE(OpenRegularNoFollow(P("FileLink")).err);
#endif
}

TEST_F(FilesTest, Reading) {
  Result<std::unique_ptr<ReadOnlyFile>> f = OpenRead(P("Dir\\File.txt"));
  ASSERT_FALSE(f.err) << f.err.message();
  EXPECT_EQ(f.value()->ReadAtMost(5).value(), "hello");
  EXPECT_EQ(f.value()->ReadAtMost(100).value(), ", files");
  EXPECT_EQ(f.value()->ReadAtMost(100).value(), "");
  EXPECT_TRUE(OpenRead(P("Dir")).err);
  EXPECT_TRUE(OpenRead(P("Dir\\Missing")).err);
}

TEST_F(FilesTest, OpeningOnlyRegularFiles) {
  Result<std::unique_ptr<ReadOnlyFile>> f = OpenRegularNoFollow(P("DIR\\file.TXT"));
  ASSERT_FALSE(f.err) << f.err.message();
  EXPECT_EQ(f.value()->ReadAtMost(5).value(), "hello");
  EXPECT_FALSE(OpenRegularNoFollow(P("Dir\\Empty")).err);
  for (const std::string& refused :
       {P("Dir"), P("Dir\\Sub"), P("Dir\\Missing"), P("Dir\\Missing\\x"), std::string("\\\\server\\share\\x")}) {
    EXPECT_TRUE(OpenRegularNoFollow(refused).err) << refused;
  }
#ifndef _WIN32
  // A pipe is refused at once instead of waiting for a writer.
  std::optional<std::string> host = posix::HostPath(P("Dir\\Pipe"));
  ASSERT_TRUE(host);
  ASSERT_EQ(::mkfifo(host->c_str(), 0600), 0);
  EXPECT_TRUE(OpenRegularNoFollow(P("Dir\\Pipe")).err);
#endif
}

TEST_F(FilesTest, Listing) {
  Result<std::vector<std::string>> names = ReadDirNames(P("Dir"));
  ASSERT_FALSE(names.err) << names.err.message();
  std::sort(names.value().begin(), names.value().end());
  EXPECT_EQ(names.value(), (std::vector<std::string>{"Empty", "File.txt", "Sub"}));
  names = ReadDirNames(P("Dir\\Sub"));
  EXPECT_FALSE(names.err);
  EXPECT_TRUE(names.value().empty());
  EXPECT_TRUE(ReadDirNames(P("Dir\\Missing")).err);
  EXPECT_TRUE(ReadDirNames(P("Dir\\File.txt")).err);
}

}  // namespace
}  // namespace qm::platform
