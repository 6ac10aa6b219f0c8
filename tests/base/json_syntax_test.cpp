// JSON's number grammar and the kinds of syntax faults.
#include "internal/base/json_syntax.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/base/strict_number.h"

namespace qm::json {
namespace {

TEST(JsonSyntax, NumberTokens) {
  const struct {
    std::string text;
    bool valid;
    // end counts bytes consumed. For a valid scan it is the length of the number prefix: "01"
    // stops at 1 because a leading zero takes no more digits. For an invalid scan it is where the
    // grammar failed: "1.e9" fails at 2, after the dot.
    size_t end;
  } cases[] = {
      {"0", true, 1},     {"-0", true, 2},    {"12", true, 2},    {"1.5", true, 3},  {"-1.5e+10", true, 8},
      {"1E-2", true, 4},  {"0.0e0", true, 5}, {"1e999", true, 5}, {"01", true, 1},   {"0x", true, 1},
      {"1.5.2", true, 3}, {"1e5e5", true, 3}, {"-", false, 1},    {"-a", false, 1},  {"-.5", false, 1},
      {".5", false, 0},   {"1.", false, 2},   {"1.e9", false, 2}, {"1e", false, 2},  {"1e+", false, 3},
      {"+1", false, 0},   {"", false, 0},     {"--1", false, 1},  {"1.]", false, 2},
  };
  for (const auto& c : cases) {
    NumberScan n = ScanNumber(c.text);
    EXPECT_EQ(n.valid, c.valid) << c.text;
    EXPECT_EQ(n.end, c.end) << c.text;
  }
  // IsNumberToken needs the whole text to be one number; the magnitude is irrelevant, so 1e999 and
  // a 30-digit integer pass.
  for (const char* whole : {"0", "-0.5", "1e999", "-1E+400", "123456789012345678901234567890"}) {
    EXPECT_TRUE(IsNumberToken(whole)) << whole;
  }
  // Each has a valid prefix followed by leftover bytes, or no number at all; "01" scans valid but
  // ends at 1 of its 2 bytes, and spaces are never part of a token.
  for (const char* part : {"01", "00", "-01e999", "-.5e999", "1.e999", "1e999.", "1e9-", "0e0e0", " 1", "1 "}) {
    EXPECT_FALSE(IsNumberToken(part)) << part;
  }
}

TEST(JsonSyntax, AgreesWithTheGrammarOnRandomTokens) {
  // The fixed seed makes the 40000 tokens the same on every run.
  std::mt19937 rng(20261217);
  const std::string alphabet = "0019-+.eE";
  const std::string tails[] = {"", "", "e999", "E+400", std::string(400, '7'), ".5e-999"};
  int valid = 0;
  for (int i = 0; i < 40000; ++i) {
    std::string t;
    // Each token has 1 to 7 bytes from the alphabet; '0' is listed twice, so it is drawn twice as
    // often as the other bytes, which makes leading-zero cases common.
    for (size_t n = 1 + rng() % 7; n > 0; --n) t.push_back(alphabet[rng() % alphabet.size()]);
    t += tails[rng() % std::size(tails)];
    // StrictNumber is the reference check against the grammar that IsNumberToken must agree with.
    const bool want = StrictNumber(t);
    valid += want;
    ASSERT_EQ(IsNumberToken(t), want) << t;
  }
  // The count guards against the generator drifting toward nearly all refusals.
  EXPECT_GT(valid, 1000);  // both answers are well represented
}

TEST(JsonSyntax, FaultKinds) {
  // The document, the parser's count of bytes read at the fault, the kind.
  const struct {
    std::string doc;
    size_t read;
    std::string kind;
  } cases[] = {
      {"{\"a\":1", 7, "unexpected end of input"},
      {"{\"a\":\"x", 8, "unexpected end of input"},
      {"{\"a\": tru}", 10, "invalid literal"},
      {"{\"a\": nul1}", 10, "invalid literal"},
      {"{\"a\":\"x\ty\"}", 8, "invalid string literal"},
      {"{\"a\":\"x\\qy\"}", 9, "invalid string literal"},
      {"{\"a\":-x}", 7, "invalid number literal"},
      {"{\"a\":1.}", 8, "invalid number literal"},
      {"{\"a\":01}", 7, "unexpected number literal"},
      {"{\"a\" 1e999}", 10, "unexpected number literal"},
      {"{\"a\":\"b\" \"c\"}", 12, "unexpected string literal"},
      {"{\"a\":true false}", 15, "unexpected literal"},
      {"{\"a\":1,}", 8, "unexpected '}'"},
      {"[1]]", 4, "unexpected ']'"},
      {"{\"a\":@}", 6, "invalid character"},
      {"{\"a\":\xC3\xA9}", 6, "invalid character"},
  };
  // FaultKind judges the byte at the count. In {"a":@} the count 6 lands on the @, giving an
  // invalid character; in {"a":1 the count 7 lies past the 6-byte text, so the input ended early.
  for (const auto& c : cases) EXPECT_EQ(FaultKind(c.doc, c.read), c.kind) << c.doc;
}

}  // namespace
}  // namespace qm::json
