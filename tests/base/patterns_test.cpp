// Each fixed pattern's matcher against RE2 compiling the expression it
// stands for: same match, same place, same groups.
#include "internal/base/patterns.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>

namespace qm::patterns {
namespace {

constexpr const char* kMarkerExpr = "QUENMORA_COMPONENT_ERROR type=([A-Za-z0-9_.]{1,160});line=([0-9]{1,8})";

// re is the expression inside one more group, for the whole match.
void ExpectSameAsRE2(const RE2& re, const ComponentErrorMarker& m, const std::string& input) {
  re2::StringPiece whole, g1, g2;
  bool want = RE2::PartialMatch(input, re, &whole, &g1, &g2);
  std::optional<Match> got = m.Find(input);
  ASSERT_EQ(got.has_value(), want) << input;
  if (!want) return;
  EXPECT_EQ(got->begin, static_cast<size_t>(whole.data() - input.data())) << input;
  EXPECT_EQ(got->end, got->begin + whole.size()) << input;
  EXPECT_EQ(got->group1, std::string_view(g1.data(), g1.size())) << input;
  EXPECT_EQ(got->group2, std::string_view(g2.data(), g2.size())) << input;
}

TEST(ComponentErrorMarkerTest, AgreesWithRE2) {
  RE2 re(std::string("(") + kMarkerExpr + ")");
  ASSERT_TRUE(re.ok());
  ComponentErrorMarker m;
  const std::string p = "QUENMORA_COMPONENT_ERROR type=";
  std::vector<std::string> table = {
      "",
      p,
      p + "System.IO.FileNotFoundException;line=14\r\n",
      "noise\r\n" + p + "A;line=1234567890",
      p + "First;line=1\n" + p + "Second;line=2",
      p + std::string(160, 'x') + ";line=1",
      p + std::string(161, 'x') + ";line=1",
      p + std::string(161, 'x') + ";line=1 " + p + "ok;line=2",
      p + "Outer+Inner;line=3",
      p + "List`1;line=3",
      p + ";line=3",
      p + "X;line=",
      p + "X;line=x9",
      p + "X;Line=9",
      "QUENMORA_COMPONENT_ERROR  type=X;line=9",
      "quenmora_component_error type=X;line=9",
      "QUENMORA_COMPONENT_ERROR type=" + p + "X;line=9",
      "QUENMORA_COMPONENT_ERROR type=QUENMORA_COMPONENT_ERROR;line=5",
      p + "a.b_c.9;line=00000000000",
      p + "\xC3\xA9;line=1",
      std::string("\0", 1) + p + "Z;line=1" + std::string("\0", 1),
  };
  for (const std::string& input : table) ExpectSameAsRE2(re, m, input);

  // Generated: pieces of the marker, class characters and near misses.
  const std::vector<std::string> pieces = {p,   "QUENMORA_COMPONENT_ERROR", " type=", ";line=", ";", "line=",
                                           "A", "z.", "_9", "0", "12345", "+", "`", " ", "\r\n", "\xC3\xA9",
                                           std::string(80, 'q'), std::string(7, '7')};
  std::mt19937 rng(20261216);
  for (int i = 0; i < 20000; ++i) {
    std::string input;
    int n = std::uniform_int_distribution<int>(1, 10)(rng);
    for (int j = 0; j < n; ++j) input += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(rng)];
    ExpectSameAsRE2(re, m, input);
    if (::testing::Test::HasFailure()) break;
  }
}

constexpr const char* kComponentVersion =
    R"(^[0-9]+(?:\.[0-9]+){1,4}(?:[a-zA-Z][a-zA-Z0-9]*|[+~-][a-zA-Z0-9.]+)?$)";
constexpr const char* kVersionLiteral =
    R"((?m)^\s*VERSION\s*=\s*["']([0-9]+(?:\.[0-9]+){1,3}(?:[a-zA-Z][a-zA-Z0-9]*|[+~-][a-zA-Z0-9.]+)?)["']\s*(?:#.*)?$)";

std::vector<std::string> AllWithRE2(const RE2& re, const std::string& s) {
  std::vector<std::string> out;
  size_t pos = 0;
  re2::StringPiece m[2];
  while (pos <= s.size() && re.Match(s, pos, s.size(), RE2::UNANCHORED, m, 2)) {
    out.emplace_back(m[1].data(), m[1].size());
    size_t end = static_cast<size_t>(m[0].data() - s.data()) + m[0].size();
    pos = end > pos ? end : pos + 1;
  }
  return out;
}

std::vector<std::string> AllWithMatcher(const std::string& s) {
  std::vector<std::string> out;
  for (std::string_view v : FindVersionLiterals(s)) out.emplace_back(v);
  return out;
}

TEST(VersionPatterns, ComponentVersionTable) {
  RE2 re(kComponentVersion);
  ASSERT_TRUE(re.ok());
  for (const char* s : {"3.0.13", "1.1.1w", "3.11.4150.1013", "7.95", "1.2.3.4.5", "1.2.3.4.5.6", "7", "",
                        "3, 0, 13, 0", " 7.95", "7.95 ", "7.95\n", "1.2-rc.1", "1.2+", "1.2~a", "1.2a-b",
                        "1..2", ".1.2", "1.2.", "1.2.a", "10.0.22631-beta.2"}) {
    EXPECT_EQ(MatchComponentVersion(s), RE2::FullMatch(s, re)) << '"' << s << '"';
  }
}

TEST(VersionPatterns, VersionLiteralTable) {
  RE2 re(kVersionLiteral);
  ASSERT_TRUE(re.ok());
  const char* cases[] = {
      "VERSION = \"7.95\"",
      "VERSION = '7.95' # release",
      "VERSION= \"7.90rc1\"",
      "VERSION = \"7.95\"\r\n",
      "VERSION_DATE = \"2024\"",
      "VERSION = \"7\"",
      "VERSION = \"7.95\"\nVERSION = \"7.96\"\n",
      "VERSION = \"7.95.0.1.2\"",
      "  VERSION = \"7.95\"  \n  garbage",
      "x VERSION = \"7.95\"",
      "\n\n  VERSION\n=\n'7.95\"\n\n# comment\nnext",
      "VERSION = \"7.95\" x",
      "VERSION = \"7.95\"\n\n\n   ",
      "VERSION = \"1.2\"   \n \n VERSION = '1.3' #\n",
      "VERSION = \"1.2-\"",
      "VERSION = \"1.2-a.\"\v",
      "VERSION = \"1.2\"\f\r",
  };
  for (const char* c : cases) EXPECT_EQ(AllWithMatcher(c), AllWithRE2(re, c)) << c;
}

TEST(VersionPatterns, GeneratedInputsAgreeWithRE2) {
  RE2 re(kVersionLiteral);
  RE2 full(kComponentVersion);
  std::mt19937 rng(7);
  const std::vector<std::string> atoms = {"VERSION", "VERSION", "=", "\"", "'", "1", "23", ".", ".", "a", "rc1",
                                          "+", "-", "~", " ", "\t", "\n", "\r", "\f", "\v", "#", "x", "_"};
  for (int round = 0; round < 20000; ++round) {
    auto pick = [&](std::initializer_list<const char*> l) { return std::string(l.begin()[rng() % l.size()]); };
    auto some = [&](int most) {
      std::string r;
      for (int i = static_cast<int>(rng() % (most + 1)); i > 0; --i) r += atoms[rng() % atoms.size()];
      return r;
    };
    std::string s;
    if (rng() % 2) {
      s = some(14);
    } else {
      // Mostly well-formed assignments with noise around them.
      for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k) {
        s += pick({"", " ", "\n", "\t ", "x"}) + "VERSION" + pick({"", " ", "\n"}) + "=" +
             pick({"", " ", "\n "}) + pick({"\"", "'"}) + pick({"7.95", "1.2.3.4", "7", "1.2.3.4.5", "7.90rc1", "1.2-a.b", "1.2+", "2.0~x"}) +
             pick({"\"", "'", ""}) + pick({"", " ", "\r", " \n ", "\n\n", "\v"}) + pick({"", "#c", " x", "\n#"}) +
             pick({"", "\n", "\r\n"}) + some(3);
      }
    }
    ASSERT_EQ(AllWithMatcher(s), AllWithRE2(re, s)) << s;
    ASSERT_EQ(MatchComponentVersion(s), RE2::FullMatch(s, full)) << s;
  }
}

}  // namespace
}  // namespace qm::patterns
