// The error trap around component scripts, and the reading of the marker
// it writes: the details of a failure, and the marker's matcher against
// RE2 compiling the expression it stands for (same match, same place, same
// groups) where RE2 is at hand.
#include "internal/powershell/component_errors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "internal/powershell/powershell.h"

#ifdef QM_TEST_WITH_RE2
#include <re2/re2.h>

#include <random>
#include <vector>
#endif

namespace qm::agent {
namespace {

// The script sits between "try {" and a newline that closes it, so a last line without a line
// break still ends before the brace. The catch names the exception's type, or the thrown type
// itself when a script throws a [type]. It writes the marker with the line number to standard
// error, throws the marker as the error when that write fails, and exits with 1.
TEST(WrapComponentScriptTest, TrapAroundTheScript) {
  std::string script = "\n$a = 1\n";
  std::string wrapped = wrapComponentScript(script);
  EXPECT_EQ(wrapped,
            "try {\n"
            "\n$a = 1\n"
            "\n"
            "} catch {\n"
            " $kind=$_.Exception.PSObject.TypeNames[0]\n"
            " if ($_.TargetObject -is [type]) { $kind=$_.TargetObject.FullName }\n"
            " $marker='QUENMORA_COMPONENT_ERROR type={0};line={1}' -f $kind,[int]$_.InvocationInfo.ScriptLineNumber\n"
            " try { [Console]::Error.WriteLine($marker) } catch { throw $marker }\n"
            " exit 1\n"
            "}\n");
  // The trap adds a fixed 309 characters, 6 before the script and 303 after. Here that is 6 + 8 +
  // 303 = 317.
  EXPECT_EQ(wrapped.size(), 6 + script.size() + 303);
  // The encoded component script is exactly the wrapped text run through the plain encoding, so
  // the trap travels inside the -EncodedCommand argument.
  EXPECT_EQ(encodedComponentScript(script), encodedPowerShellScript(wrapped));
}

// The type takes 1 to 160 characters of letters, digits, '_' and '.', and the line takes up to 8
// digits. Of "1234567890" only "12345678" is kept. The first marker wins. A 161st type character,
// '+', '`' or an empty group leaves no match, and the fixed no-marker text comes back.
TEST(ComponentFailureDetailsTest, Marker) {
  const std::string noMarker = "PowerShell process failed (no diagnostic marker)";
  const std::string type160(160, 'A');
  struct Case {
    std::string stderrBytes, want;
  } cases[] = {
      {"Get-Item : denied\r\nAt line:3\r\nQUENMORA_COMPONENT_ERROR type=System.IO.FileNotFoundException;line=14\r\n",
       "PowerShell exception System.IO.FileNotFoundException, script line 14"},
      {"QUENMORA_COMPONENT_ERROR type=A;line=1234567890", "PowerShell exception A, script line 12345678"},
      {"QUENMORA_COMPONENT_ERROR type=First;line=1\nQUENMORA_COMPONENT_ERROR type=Second;line=2\n",
       "PowerShell exception First, script line 1"},
      {"x QUENMORA_COMPONENT_ERROR type=" + type160 + ";line=7", "PowerShell exception " + type160 + ", script line 7"},
      {"QUENMORA_COMPONENT_ERROR type=" + type160 + "A;line=7", noMarker},
      {"QUENMORA_COMPONENT_ERROR type=Outer+Inner;line=3", noMarker},
      {"QUENMORA_COMPONENT_ERROR type=List`1;line=3", noMarker},
      {"QUENMORA_COMPONENT_ERROR type=;line=3", noMarker},
      {"QUENMORA_COMPONENT_ERROR type=X;line=", noMarker},
      {"", noMarker},
  };
  for (const Case& c : cases) EXPECT_EQ(componentFailureDetails(c.stderrBytes), c.want) << c.stderrBytes;
}

// The cancelled deadline is checked before the exit error, so the message reports the timeout even
// though standard error holds a valid marker.
TEST(ComponentRunErrorTest, TimeoutWinsOverAMarker) {
  // A run that failed with a marker while its deadline was cancelled.
  Deadline done = Deadline::After(std::chrono::seconds(60));
  done.Cancel();
  EXPECT_EQ(componentRunError(done, "probe", Error::ExitFailure(1, "QUENMORA_COMPONENT_ERROR type=X;line=2")).message(),
            "component collection failed at probe: timeout/cancelled; full inventory not sent");
}

#ifdef QM_TEST_WITH_RE2
// The expression that componentErrorMarker's matcher must behave like.
constexpr const char* kMarkerExpr = "QUENMORA_COMPONENT_ERROR type=([A-Za-z0-9_.]{1,160});line=([0-9]{1,8})";

// re is the expression inside one more group, for the whole match.
void ExpectSameAsRE2(const RE2& re, const std::string& input) {
  re2::StringPiece whole, g1, g2;
  // PartialMatch finds the leftmost match anywhere in the input. Because re adds an outer group,
  // whole receives the full match along with both inner groups.
  bool want = RE2::PartialMatch(input, re, &whole, &g1, &g2);
  // A match is compared field by field: where it starts, where it ends, and both groups.
  std::optional<markerMatch> got = componentErrorMarker.Find(input);
  ASSERT_EQ(got.has_value(), want) << input;
  if (!want) return;
  // The start offset is the distance from the input's first byte to the match RE2 found. The end
  // is that offset plus the match's length.
  EXPECT_EQ(got->begin, static_cast<size_t>(whole.data() - input.data())) << input;
  EXPECT_EQ(got->end, got->begin + whole.size()) << input;
  EXPECT_EQ(got->group1, std::string_view(g1.data(), g1.size())) << input;
  EXPECT_EQ(got->group2, std::string_view(g2.data(), g2.size())) << input;
}

TEST(ComponentErrorMarkerTest, AgreesWithRE2) {
  // The added parentheses make the whole match RE2's first group, so the marker's two groups
  // arrive as the second and third.
  RE2 re(std::string("(") + kMarkerExpr + ")");
  ASSERT_TRUE(re.ok());
  const std::string p = "QUENMORA_COMPONENT_ERROR type=";
  // Hand-picked edges include an overlong type followed by a valid marker later on, which must be
  // found. They also cover a doubled space, lower case, and a marker prefix repeated inside the
  // type. Further cases are eleven zeros, where only eight digits count, a non-ASCII letter in the
  // type, and NUL bytes around the marker.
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
  for (const std::string& input : table) ExpectSameAsRE2(re, input);

  // Generated: pieces of the marker, class characters and near misses.
  // clang-format off
  const std::vector<std::string> pieces = {p,   "QUENMORA_COMPONENT_ERROR", " type=", ";line=", ";", "line=",
                                           "A", "z.", "_9", "0", "12345", "+", "`", " ", "\r\n", "\xC3\xA9",
                                           std::string(80, 'q'), std::string(7, '7')};
  // clang-format on
  std::mt19937 rng(20261216);
  // 20000 inputs, each of 1 to 10 random pieces; the fixed seed makes every run draw the same
  // inputs.
  for (int i = 0; i < 20000; ++i) {
    std::string input;
    int n = std::uniform_int_distribution<int>(1, 10)(rng);
    for (int j = 0; j < n; ++j) input += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(rng)];
    ExpectSameAsRE2(re, input);
    // Stops at the first disagreement so that one fault does not print thousands of failures.
    if (::testing::Test::HasFailure()) break;
  }
}
#endif  // QM_TEST_WITH_RE2

}  // namespace
}  // namespace qm::agent
