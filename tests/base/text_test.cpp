#include "internal/base/text.h"

#include <gtest/gtest.h>

namespace qm::text {
namespace {

TEST(Text, TrimSpaceUsesUnicodeWhiteSpace) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {" \t\n\v\f\r abc \r\n", "abc"},
      {"\u00a0\u3000x\u2028\u0085", "x"},
      {"\u1680\u2000\u200a\u202f\u205fy\u2029", "y"},
      {"\u200bz", "\u200bz"},     // zero width space is not white space
      {"\ufeff a", "\ufeff a"},   // nor is the byte-order mark
      {"a b", "a b"},             // inner space stays
      {" \xff ", "\xff"},         // an invalid byte is not white space
      {"\xc2", "\xc2"},           // a truncated sequence stays whole
      {" \xe3\x80", "\xe3\x80"},  // truncated U+3000 is no space
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << Quote(c.in);
}

TEST(Text, ToLowerIsSimpleMappingWithReplacement) {
  EXPECT_EQ(ToLower("ABC xyz"), "abc xyz");
  EXPECT_EQ(ToLower("ÀÉÎ ΣΑ Ж"), "àéî σα ж");
  EXPECT_EQ(ToLower("\u0130"), "i");         // İ maps to i in the simple mapping
  EXPECT_EQ(ToLower("\u212a"), "k");         // Kelvin sign
  EXPECT_EQ(ToLower("ß"), "ß");              // no simple lower-case change
  EXPECT_EQ(ToLower("a\xffZ"), "a\uFFFDz");  // an invalid byte counts as U+FFFD
  EXPECT_EQ(ToLower("\xe2\x82"), "\uFFFD\uFFFD");
  EXPECT_EQ(ToLower("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // encoded surrogate
}

TEST(Text, DecodeRuneRejectsWhatUTF8Forbids) {
  struct Case {
    std::string in;
    char32_t cp;
    size_t len;
    bool valid;
  } cases[] = {
      {"a", 'a', 1, true},
      {"\xc3\xa9", 0xE9, 2, true},
      {"\xe2\x82\xac", 0x20AC, 3, true},
      {"\xf0\x9f\x98\x80", 0x1F600, 4, true},
      {"\xc0\x80", kReplacement, 1, false},          // overlong
      {"\xe0\x80\x80", kReplacement, 1, false},      // overlong
      {"\xed\xa0\x80", kReplacement, 1, false},      // surrogate
      {"\xf4\x90\x80\x80", kReplacement, 1, false},  // above U+10FFFF
      {"\xf0\x9f\x98", kReplacement, 1, false},      // truncated
      {"\x80", kReplacement, 1, false},
  };
  for (const auto& c : cases) {
    Rune r = DecodeRune(c.in, 0);
    EXPECT_EQ(r.cp, c.cp) << Quote(c.in);
    EXPECT_EQ(r.len, c.len) << Quote(c.in);
    EXPECT_EQ(r.valid, c.valid) << Quote(c.in);
  }
}

TEST(Text, TruncateCountsCodePointsNeverSplitting) {
  EXPECT_EQ(TruncateCodePoints("héllo", 2), "hé");
  EXPECT_EQ(TruncateCodePoints("😀😀😀", 2), "😀😀");
  EXPECT_EQ(TruncateCodePoints("a\xff\xfe"
                               "b",
                               3),
            "a\xff\xfe");  // invalid bytes count one each
  EXPECT_EQ(TruncateCodePoints("abc", 10), "abc");
  EXPECT_EQ(TruncateCodePoints("abc", 0), "");
}

TEST(Text, QuoteLikeTheClassicFormatter) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"auto", R"("auto")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"\xff", R"("\xff")"},
      {"ção 日本", "\"ção 日本\""},  // printable non-ASCII as itself
      {"\u00a0", R"("\u00a0")"},     // a space other than U+0020
      {"\u2028", R"("\u2028")"},
      {"\u200b", R"("\u200b")"},  // format character
      {"\U000e0001", R"("\U000e0001")"},
      {"😀", "\"😀\""},
      {"C:\\ProgramData", R"("C:\\ProgramData")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want);
}

TEST(Text, UTF16RoundTripAndReplacement) {
  EXPECT_EQ(ToUTF16("a😀"), (std::u16string{u'a', 0xD83D, 0xDE00}));
  EXPECT_EQ(ToUTF16("\xff"), std::u16string(1, 0xFFFD));
  EXPECT_EQ(FromUTF16(std::u16string{u'a', 0xD83D, 0xDE00}), "a😀");
  EXPECT_EQ(FromUTF16(std::u16string{0xD800, u'x'}), "\uFFFDx");  // lone surrogate
  EXPECT_EQ(FromUTF16(std::u16string{0xDC00}), "\uFFFD");
}

TEST(Text, Base64Standard) {
  EXPECT_EQ(Base64(""), "");
  EXPECT_EQ(Base64("f"), "Zg==");
  EXPECT_EQ(Base64("fo"), "Zm8=");
  EXPECT_EQ(Base64("foo"), "Zm9v");
  EXPECT_EQ(Base64(std::string("\xfb\xff\xbf", 3)), "+/+/");
  EXPECT_EQ(Base64(std::string("a\0b\0c\0", 6)), "YQBiAGMA");
}

}  // namespace
}  // namespace qm::text
