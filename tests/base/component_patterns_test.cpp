// The hand-written matchers give the same answers as RE2 with their
// patterns, on chosen texts and on many generated ones.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <string>
#include <vector>

#include "internal/base/component_patterns.h"

namespace qm::patterns {
namespace {

// Texts made from pieces that the pattern cares about, so that near misses
// are common.
std::vector<std::string> Generated(const std::vector<std::string>& pieces, unsigned seed) {
  // The fixed seed makes every run produce the same 20000 texts, so a failure reproduces.
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    // n runs from 0 to 6 pieces, so the empty text and single pieces appear often.
    int n = static_cast<int>(rng() % 7);
    for (int j = 0; j < n; ++j) s += pieces[rng() % pieces.size()];
    out.push_back(s);
  }
  return out;
}

TEST(ComponentPatterns, NumericComponentVersionAgreesWithRE2) {
  // RE2's \d covers only ASCII digits, so the non-ASCII bytes among the chosen texts must be
  // refused.
  RE2 re("^\\d+(?:\\.\\d+)*$");
  ASSERT_TRUE(re.ok());
  std::vector<std::string> texts = {"3", "3.0.0", "10.20.30", "", ".", "3.", ".3", "3..0", "3.0a",
                                    "3 ", " 3", "3\n", "\xd9\xa3", "1.1.1w", "0.0"};
  std::vector<std::string> gen = Generated({"0", "7", "12", ".", "..", "a", " ", "\n", "-"}, 1);
  texts.insert(texts.end(), gen.begin(), gen.end());
  for (const std::string& t : texts) {
    // With ^ and $ in the pattern, PartialMatch acts as a whole-text match; RE2's $ without
    // multi-line mode matches only at the very end, so "3\n" must fail.
    EXPECT_EQ(MatchNumericComponentVersion(t), RE2::PartialMatch(t, re)) << '"' << t << '"';
  }
}

TEST(ComponentPatterns, ComponentArchitectureAgreesWithRE2) {
  // The tags are lowercase only, so "(X64)" must not match. RE2's \s covers space, \t, \n, \f and
  // \r but not \v.
  RE2 re("(\\s*\\((?:x64|x86|arm64|32-bit|64-bit)\\)\\s*$)");
  ASSERT_TRUE(re.ok());
  std::vector<std::string> texts = {"sqlite (x64)", "python (64-bit) 3.11", "a(arm64)", "(x86)",
                                    "a \t(32-bit) \r\n", "a (X64)", "a (x64", "a x64)", "a (x64) b",
                                    "a ((x64))", "a (x64)(x86)", "a\v(x64)", "a\xc2\xa0(x64)", ""};
  std::vector<std::string> gen =
      Generated({"(", ")", "x64", "x86", "arm64", "32-bit", "64-bit", " ", "\t", "\v", "a", "(x64)"}, 2);
  texts.insert(texts.end(), gen.begin(), gen.end());
  for (const std::string& t : texts) {
    re2::StringPiece input(t), match;
    // RE2 returns the leftmost match, which is the first offset from which the suffix runs to the
    // end. For example, "a \t(32-bit) \r\n" matches from 1, the space, while "a\v(x64)" matches
    // from 2, the parenthesis.
    const bool want = re.Match(input, 0, t.size(), RE2::UNANCHORED, &match, 1);
    const size_t got = FindComponentArchitecture(t);
    // ASSERT stops at the first disagreement, because comparing offsets after one would be
    // meaningless.
    ASSERT_EQ(got != std::string::npos, want) << '"' << t << '"';
    if (want) {
      EXPECT_EQ(got, static_cast<size_t>(match.data() - t.data())) << '"' << t << '"';
      // The match always reaches the end of the text, so its length must equal the size minus the
      // start.
      EXPECT_EQ(match.size(), t.size() - got);
    }
  }
}

TEST(ComponentPatterns, NmapReleaseNameAgreesWithRE2) {
  // Matching is case-sensitive and needs at least one digit, so "Nmap7" and "nmap" fail, and
  // "nmap7\n" fails because $ matches only at the end of the text.
  RE2 re("^nmap[0-9]+$");
  ASSERT_TRUE(re.ok());
  std::vector<std::string> texts = {"nmap795", "nmap", "nmap7", "nmap79564bit", "xnmap7", "Nmap7", "nmap7\n"};
  std::vector<std::string> gen = Generated({"nmap", "n", "map", "7", "95", "x", "\n"}, 3);
  texts.insert(texts.end(), gen.begin(), gen.end());
  for (const std::string& t : texts) {
    EXPECT_EQ(MatchNmapReleaseName(t), RE2::PartialMatch(t, re)) << '"' << t << '"';
  }
}

}  // namespace
}  // namespace qm::patterns
