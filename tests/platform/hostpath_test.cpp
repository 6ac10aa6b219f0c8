// The development host's mapping of Windows paths.
#include "internal/platform/posix/hostpath.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "internal/platform/testing/scratch_fs.h"

namespace qm::platform::posix {
namespace {

TEST(HostPath, Mapping) {
  Result<std::string> folder = testing::NewScratchFolder();
  ASSERT_FALSE(folder.err);
  const std::string sim = getenv("QUENMORA_SIM_ROOT");
  ASSERT_FALSE(testing::MakeDirs("C:\\Apps\\Foo Bar"));
  ASSERT_FALSE(testing::WriteFileBytes("C:\\Apps\\Foo Bar\\X.dll", ""));
  const struct {
    const char* in;
    std::optional<std::string> want;
  } cases[] = {
      {"C:\\Apps\\Foo Bar\\X.dll", sim + "/c/Apps/Foo Bar/X.dll"},
      {"c:/APPS/foo bar/x.DLL", sim + "/c/Apps/Foo Bar/X.dll"},  // each element without case
      {"C:\\apps\\Missing\\Sub\\f", sim + "/c/Apps/Missing/Sub/f"},
      {"C:\\Apps\\Foo Bar\\missing.dll", sim + "/c/Apps/Foo Bar/missing.dll"},  // its folder as spelled
      {"C:\\Apps\\foo bar\\Missing\\x.DLL", sim + "/c/Apps/Foo Bar/Missing/x.DLL"},
      {"C:\\Apps\\Foo Bar\\x.DLL\\sub", sim + "/c/Apps/Foo Bar/X.dll/sub"},
      {"C:\\Apps\\..\\..\\apps", sim + "/c/Apps"},  // cleaned first: no way out of the drive
      {"D:\\x", sim + "/d/x"},
      {"\\\\server\\share\\x", std::nullopt},
      {"\\\\?\\C:\\Apps", std::nullopt},
      {"//server/share", std::nullopt},
      {"rel\\dir\\f.json", std::string("rel/dir/f.json")},
      {"/tmp/c.json", std::string("/tmp/c.json")},
  };
  for (const auto& c : cases) EXPECT_EQ(HostPath(c.in), c.want) << c.in;
  testing::RemoveScratchFolder(folder.value());

  unsetenv("QUENMORA_SIM_ROOT");
  EXPECT_EQ(HostPath("C:\\Apps"), std::nullopt);
  EXPECT_EQ(HostPath("/tmp/x"), std::optional<std::string>("/tmp/x"));
}

}  // namespace
}  // namespace qm::platform::posix
