/*
 * Checks Error's message building and cause chain: Errorf's %w wraps another Error and keeps its
 * exit code and stderr reachable, ExitFailure formats its status, and a %s precision never cuts a
 * UTF-8 character in half.
 */
#include "internal/base/error.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(Error, WrapKeepsCauseAndMessage) {
  Error inner = Error::ExitFailure(3, "boom");
  Error outer = Errorf("coleta Windows falhou: %w (PowerShell stderr: %.4s)", {&inner, "boomboom"});
  // %w inserts the inner error's message, and %.4s keeps only the first four bytes of "boomboom",
  // giving "boom".
  EXPECT_EQ(outer.message(), "coleta Windows falhou: exit status 3 (PowerShell stderr: boom)");
  EXPECT_EQ(outer.cause().message(), "exit status 3");
  ASSERT_TRUE(outer.AsExit());
  EXPECT_EQ(outer.AsExit()->code, 3u);
  EXPECT_EQ(*outer.AsExit()->stderrBytes, "boom");
  EXPECT_FALSE(outer.IsDeadline());

  Error plain = Errorf("a %s b %d c %q", {"x", std::int64_t{-7}, "q\""});
  EXPECT_EQ(plain.message(), "a x b -7 c \"q\\\"\"");
  EXPECT_FALSE(plain.cause());
}

TEST(Error, ExitStatusForms) {
  EXPECT_EQ(Error::ExitFailure(1, "").message(), "exit status 1");
  EXPECT_EQ(Error::ExitFailure(65535, "").message(), "exit status 65535");
  // Codes up to 65535 print in decimal; from 65536 on they print as lowercase hex with a 0x
  // prefix.
  EXPECT_EQ(Error::ExitFailure(65536, "").message(), "exit status 0x10000");
  EXPECT_EQ(Error::ExitFailure(0xC0000005u, "").message(), "exit status 0xc0000005");
}

TEST(Error, PrecisionNeverSplitsACharacter) {
  // Each é is two bytes, yet three whole é come out, so the precision counts characters here, not
  // bytes.
  EXPECT_EQ(Sprintf("%.3s|", {"ééééé"}), "ééé|");
  EXPECT_EQ(Sprintf("%.250s", {""}), "");
}

}  // namespace
}  // namespace qm
