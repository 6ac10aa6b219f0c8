#include "internal/base/winglob.h"

#include <gtest/gtest.h>

namespace qm::winglob {
namespace {

TEST(WinGlob, Match) {
  const struct {
    const char* element;
    const char* name;
    bool want;
  } cases[] = {
      {"libcrypto*.dll", "libcrypto-3-x64.dll", true},
      {"libcrypto*.dll", "LIBCRYPTO-3-X64.DLL", false},  // letter case counts
      {"libcrypto*.dll", "libcrypto.dll", true},         // the empty run
      {"python3*.dll", "python3.dll.dll", true},
      {"python3?.dll", "python3x.dll", true},
      {"python3?.dll", "python3.dll", false},
      {"python3?.dll", "python3xy.dll", false},
      {"a?b",
       "a\xc3\xa9"
       "b",
       true},  // one character of two bytes
      {"a?b",
       "a\xff"
       "b",
       true},                  // an invalid byte is one character
      {"a?b", "a\\b", false},  // never a backslash
      {"a*b", "a\\b", false},
      {"python3[0-9]*.dll", "python311.dll", true},
      {"python3[0-9]*.dll", "python3x.dll", false},
      {"python3[^0-9].dll", "python3_.dll", true},
      {"python3[^0-9].dll", "python31.dll", false},
      {"python3[x_].dll", "python3_.dll", true},
      {"[\xc3\xa0-\xc3\xbf]", "\xc3\xa9", true},  // ranges of code points
      {"[a-c]", "\xc3\xa9", false},
      {"*a*b*c", "xaybzc", true},
      {"*a*b*c", "xaybzcb", false},
      {"**.dll", "x.dll", true},
      {"", "", true},
      {"", "x", false},
      {"x", "", false},
  };
  for (const auto& c : cases) {
    std::optional<Element> e = Element::Compile(c.element);
    ASSERT_TRUE(e) << c.element;
    EXPECT_EQ(e->Match(c.name), c.want) << c.element << " | " << c.name;
  }
}

TEST(WinGlob, Malformed) {
  for (const char* bad : {"python3[.dll", "python3[].dll", "[^]", "[-a]", "[a-]", "[a-]]", "["}) {
    EXPECT_FALSE(Element::Compile(bad)) << bad;
  }
  EXPECT_TRUE(Element::Compile("a]b"));  // a ']' outside a class is itself
  EXPECT_TRUE(WellFormed("C:\\Pkg\\bin\\python3*.dll"));
  EXPECT_TRUE(WellFormed("C:\\[ab]\\x"));
  EXPECT_FALSE(WellFormed("C:\\b[in\\python3.dll"));
  EXPECT_FALSE(WellFormed("C:\\bin\\python3[.dll"));
}

TEST(WinGlob, PatternChars) {
  EXPECT_FALSE(HasPatternChars("C:\\Pkg\\libeay32.dll"));
  for (const char* s : {"*", "a?", "[ab]", "]["}) EXPECT_TRUE(HasPatternChars(s)) << s;
}

}  // namespace
}  // namespace qm::winglob
