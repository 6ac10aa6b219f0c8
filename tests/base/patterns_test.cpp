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

}  // namespace
}  // namespace qm::patterns
