#include "internal/base/winpath.h"

#include <gtest/gtest.h>

namespace qm::winpath {
namespace {

TEST(WinPath, Clean) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {"C:", "C:."},
      {"C:\\", "C:\\"},
      {"C:\\a\\b\\", "C:\\a\\b"},
      {"C:/a//b/./c/..", "C:\\a\\b"},
      {"C:\\..\\a", "C:\\a"},
      {"c:\\a\\..\\..\\b", "c:\\b"},
      {"a\\..\\..\\b", "..\\b"},
      {"\\\\host\\share", "\\\\host\\share"},
      {"\\\\host\\share\\", "\\\\host\\share\\"},
      {"\\\\host\\share\\x\\..\\..", "\\\\host\\share\\"},
      {"//host/share/x", "\\\\host\\share\\x"},
      {"\\\\.\\C:\\x\\..", "\\\\.\\C:\\"},
      {"a\\..\\c:", ".\\c:"},
      {"\\a\\..\\??\\c:\\x", "\\.\\??\\c:\\x"},
      {"C:\\a\\b", "C:\\a\\b"},  // already clean
      {"C:\\a\\.b\\..c", "C:\\a\\.b\\..c"},
      {"C:\\a\\.\\b", "C:\\a\\b"},
      {"C:\\a\\\\b", "C:\\a\\b"},
      {"/:\\x", "\\:\\x"},
  };
  for (const auto& c : cases) EXPECT_EQ(Clean(c.in), c.want) << c.in;
}

TEST(WinPath, Join) {
  EXPECT_EQ(Join({"C:\\ProgramData", "Quenmora", "Agent", "config.json"}),
            "C:\\ProgramData\\Quenmora\\Agent\\config.json");
  EXPECT_EQ(Join({"C:\\ProgramData\\", "Quenmora"}), "C:\\ProgramData\\Quenmora");
  EXPECT_EQ(Join({"C:", "f"}), "C:f");
  EXPECT_EQ(Join({"C:", "\\f"}), "C:\\f");
  EXPECT_EQ(Join({"", "a", "", "b"}), "a\\b");
  EXPECT_EQ(Join({"\\", "??", "x"}), "\\.\\??\\x");
  EXPECT_EQ(Join({"", ""}), "");
  EXPECT_EQ(Join({"D:\\data\\", "\\\\x"}), "D:\\data\\x");
}

}  // namespace
}  // namespace qm::winpath
