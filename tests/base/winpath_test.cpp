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

// The rules file probing relies on.
TEST(WinPath, CleanForProbing) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"C:/Apps//Foo/./bin/", "C:\\Apps\\Foo\\bin"},
      {"C:\\Apps\\Foo\\..\\Bar\\x.dll", "C:\\Apps\\Bar\\x.dll"},
      {"C:\\..\\..\\x", "C:\\x"},
      {"C:\\", "C:\\"},
      {"C:\\a\\..", "C:\\"},
      {"\\\\srv\\share\\dir\\..\\f", "\\\\srv\\share\\f"},
      {"C:\\Apps\\Foo\\..foo.dll", "C:\\Apps\\Foo\\..foo.dll"},
  };
  for (const auto& c : cases) EXPECT_EQ(Clean(c.in), c.want) << c.in;
}

TEST(WinPath, IsAbs) {
  const struct {
    const char* in;
    bool want;
  } cases[] = {
      {"C:\\", true},         {"C:\\a\\b", true}, {"c:/a", true}, {"\\\\srv\\share\\x", true},
      {"\\\\?\\C:\\x", true}, {"C:", false},      {"C:a", false}, {"\\a", false},
      {"a\\b", false},        {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAbs(c.in), c.want) << c.in;
}

TEST(WinPath, Rel) {
  const struct {
    const char* base;
    const char* target;
    const char* want;  // nullptr: fails
  } cases[] = {
      {"C:\\Apps\\Foo", "C:\\apps\\foo\\bin\\x.dll", "bin\\x.dll"},  // letter case ignored
      {"C:\\Apps\\Foo", "C:\\Apps\\Foo", "."},
      {"C:\\Apps\\Foo", "c:\\APPS\\FOO\\", "."},
      {"C:\\Apps\\Foo", "C:\\Apps\\Foo\\..\\Bar\\x.dll", "..\\Bar\\x.dll"},
      {"C:\\Apps\\Foo", "C:\\Apps\\Foo\\..foo.dll", "..foo.dll"},
      {"C:\\Apps\\Foo", "C:\\Apps", ".."},
      {"C:\\Apps\\Foo\\Sub", "C:\\x", "..\\..\\..\\x"},
      {"C:\\Apps\\Foo", "D:\\Apps\\Foo\\x.dll", nullptr},              // another drive
      {"C:\\Apps\\Foo", "Apps\\Foo\\x.dll", nullptr},                  // rooted and not rooted
      {"\\\\srv\\share\\Foo", "\\\\SRV\\Share\\Foo\\x.dll", "x.dll"},  // volumes compare without case
      {"\\\\srv\\share\\Foo", "C:\\Foo\\x.dll", nullptr},
      {"a\\b", "a\\c", "..\\c"},
      {"..\\a", "b", nullptr},  // cannot climb out of ".."
  };
  for (const auto& c : cases) {
    std::optional<std::string> got = Rel(c.base, c.target);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.base << " -> " << c.target << " gave " << got.value_or("");
    } else {
      EXPECT_EQ(got.value_or("<fails>"), c.want) << c.base << " -> " << c.target;
    }
  }
}

TEST(WinPath, Dir) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"C:\\a\\b", "C:\\a"},
      {"C:\\a", "C:\\"},
      {"C:\\", "C:\\"},
      {"C:\\a\\b\\", "C:\\a\\b"},
      {"\\\\srv\\share\\f", "\\\\srv\\share\\"},
      {"\\\\srv\\share\\", "\\\\srv\\share\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(Dir(c.in), c.want) << c.in;
}

TEST(WinPath, JoinForProbing) {
  EXPECT_EQ(Join({"C:\\Apps\\Foo", ".", "libeay32.dll"}), "C:\\Apps\\Foo\\libeay32.dll");
  EXPECT_EQ(Join({"C:\\Apps\\Foo", "zenmap\\bin", "python.exe"}), "C:\\Apps\\Foo\\zenmap\\bin\\python.exe");
  EXPECT_EQ(Join({"C:\\", "x"}), "C:\\x");
}

}  // namespace
}  // namespace qm::winpath
