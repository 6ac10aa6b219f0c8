// Whole files, read through each target's own open and read.
#include <gtest/gtest.h>

#include <optional>

#include "internal/base/winpath.h"
#include "internal/platform/files.h"
#include "internal/platform/testing/scratch_fs.h"

namespace qm::platform {
namespace {

TEST(ReadWholeFileTest, TheWholeContentOrAnError) {
  Result<std::string> folder = testing::NewScratchFolder();
  ASSERT_FALSE(folder.err) << folder.err.message();
  struct Remove {
    std::string dir;
    ~Remove() { testing::RemoveScratchFolder(dir); }
  } remove{folder.value()};
  auto path = [&](std::string_view rel) { return winpath::Join({folder.value(), rel}); };
  // More than one read of the file layer takes.
  std::string big;
  for (int i = 0; big.size() < 200 * 1024; ++i) big += std::to_string(i) + "\n";
  ASSERT_FALSE(testing::MakeDirs(path("Dir")));
  ASSERT_FALSE(testing::WriteFileBytes(path("Dir\\File.txt"), "hello, files"));
  ASSERT_FALSE(testing::WriteFileBytes(path("Dir\\Empty"), ""));
  ASSERT_FALSE(testing::WriteFileBytes(path("Dir\\Big"), big));

  struct Case {
    std::string path;
    std::optional<std::string> want;  // none: an error
  } cases[] = {
      {path("dir\\file.txt"), "hello, files"},  // letter case ignored
      {path("Dir\\Empty"), ""},
      {path("Dir\\Big"), big},
      {path("Dir"), std::nullopt},
      {path("Dir\\Missing"), std::nullopt},
      {"\\\\server\\share\\x", std::nullopt},
  };
  for (const Case& c : cases) {
    Result<std::string> r = ReadWholeFile(c.path);
    if (!c.want) {
      EXPECT_TRUE(r.err) << c.path;
      continue;
    }
    ASSERT_FALSE(r.err) << c.path << ": " << r.err.message();
    EXPECT_EQ(r.value().size(), c.want->size()) << c.path;
    EXPECT_TRUE(r.value() == *c.want) << c.path;
  }
}

}  // namespace
}  // namespace qm::platform
