// The hand-written matchers give the same answers as RE2 with their
// patterns, on chosen texts and on many generated ones.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <string>
#include <vector>

#include "internal/components/component_patterns.h"

namespace qm::agent::patterns {
namespace {

// Texts made from pieces that the pattern cares about, so that near misses
// are common.
std::vector<std::string> Generated(const std::vector<std::string>& pieces, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    int n = static_cast<int>(rng() % 7);
    for (int j = 0; j < n; ++j) s += pieces[rng() % pieces.size()];
    out.push_back(s);
  }
  return out;
}

TEST(ComponentPatterns, NumericComponentVersionAgreesWithRE2) {
  RE2 re("^\\d+(?:\\.\\d+)*$");
  ASSERT_TRUE(re.ok());
  // clang-format off
  std::vector<std::string> texts = {"3", "3.0.0", "10.20.30", "", ".", "3.", ".3", "3..0", "3.0a",
                                    "3 ", " 3", "3\n", "\xd9\xa3", "1.1.1w", "0.0"};
  // clang-format on
  std::vector<std::string> gen = Generated({"0", "7", "12", ".", "..", "a", " ", "\n", "-"}, 1);
  texts.insert(texts.end(), gen.begin(), gen.end());
  for (const std::string& t : texts) {
    EXPECT_EQ(MatchNumericComponentVersion(t), RE2::PartialMatch(t, re)) << '"' << t << '"';
  }
}

TEST(ComponentPatterns, ComponentArchitectureAgreesWithRE2) {
  RE2 re("(\\s*\\((?:x64|x86|arm64|32-bit|64-bit)\\)\\s*$)");
  ASSERT_TRUE(re.ok());
  // clang-format off
  std::vector<std::string> texts = {"sqlite (x64)", "python (64-bit) 3.11", "a(arm64)", "(x86)",
                                    "a \t(32-bit) \r\n", "a (X64)", "a (x64", "a x64)", "a (x64) b",
                                    "a ((x64))", "a (x64)(x86)", "a\v(x64)", "a\xc2\xa0(x64)", ""};
  // clang-format on
  std::vector<std::string> gen =
      Generated({"(", ")", "x64", "x86", "arm64", "32-bit", "64-bit", " ", "\t", "\v", "a", "(x64)"}, 2);
  texts.insert(texts.end(), gen.begin(), gen.end());
  for (const std::string& t : texts) {
    re2::StringPiece input(t), match;
    const bool want = re.Match(input, 0, t.size(), RE2::UNANCHORED, &match, 1);
    const size_t got = FindComponentArchitecture(t);
    ASSERT_EQ(got != std::string::npos, want) << '"' << t << '"';
    if (want) {
      EXPECT_EQ(got, static_cast<size_t>(match.data() - t.data())) << '"' << t << '"';
      EXPECT_EQ(match.size(), t.size() - got);
    }
  }
}

TEST(ComponentPatterns, NmapReleaseNameAgreesWithRE2) {
  RE2 re("^nmap[0-9]+$");
  ASSERT_TRUE(re.ok());
  std::vector<std::string> texts = {"nmap795", "nmap", "nmap7", "nmap79564bit", "xnmap7", "Nmap7", "nmap7\n"};
  std::vector<std::string> gen = Generated({"nmap", "n", "map", "7", "95", "x", "\n"}, 3);
  texts.insert(texts.end(), gen.begin(), gen.end());
  for (const std::string& t : texts) {
    EXPECT_EQ(MatchNmapReleaseName(t), RE2::PartialMatch(t, re)) << '"' << t << '"';
  }
}

constexpr const char* kComponentVersion = R"(^[0-9]+(?:\.[0-9]+){1,4}(?:[a-zA-Z][a-zA-Z0-9]*|[+~-][a-zA-Z0-9.]+)?$)";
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
  for (const char* s :
       {"3.0.13", "1.1.1w",      "3.11.4150.1013", "7.95",  "1.2.3.4.5", "1.2.3.4.5.6", "7",
        "",       "3, 0, 13, 0", " 7.95",          "7.95 ", "7.95\n",    "1.2-rc.1",    "1.2+",
        "1.2~a",  "1.2a-b",      "1..2",           ".1.2",  "1.2.",      "1.2.a",       "10.0.22631-beta.2"}) {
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
  const std::vector<std::string> atoms = {"VERSION", "VERSION", "=", "\"", "'",  "1",  "23", ".",  ".", "a", "rc1", "+",
                                          "-",       "~",       " ", "\t", "\n", "\r", "\f", "\v", "#", "x", "_"};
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
        s += pick({"", " ", "\n", "\t ", "x"}) + "VERSION" + pick({"", " ", "\n"}) + "=" + pick({"", " ", "\n "}) +
             pick({"\"", "'"}) + pick({"7.95", "1.2.3.4", "7", "1.2.3.4.5", "7.90rc1", "1.2-a.b", "1.2+", "2.0~x"}) +
             pick({"\"", "'", ""}) + pick({"", " ", "\r", " \n ", "\n\n", "\v"}) + pick({"", "#c", " x", "\n#"}) +
             pick({"", "\n", "\r\n"}) + some(3);
      }
    }
    ASSERT_EQ(AllWithMatcher(s), AllWithRE2(re, s)) << s;
    ASSERT_EQ(MatchComponentVersion(s), RE2::FullMatch(s, full)) << s;
  }
}

}  // namespace
}  // namespace qm::agent::patterns
