#include "internal/service/enrollment.h"

#include <gtest/gtest.h>

namespace qm::agent {
namespace {

TEST(ValidDeviceToken, AtLeast32BytesThatGoOutAsReceived) {
  const std::string t32(32, 't');
  struct Case {
    std::string token;  // already trimmed
    bool valid;
  };
  const Case cases[] = {
      {t32, true},
      {std::string(31, 't'), false},
      {"", false},
      {"tttttttttttttttt tttttttttttttttt", true},  // a space inside
      {"<&>\"\\!~" + t32, true},
      {std::string(65536, 't'), true},  // the file's bound is checked apart
      {t32 + "\t" + t32, false},
      {t32 + "\r\nX-Injected: 1", false},
      {t32 + std::string(1, '\0'), false},
      {t32 + "\x7f", false},
      {t32 + "\xc3\xa9", false},  // é would go out as ISO-8859-1
      {t32 + "\xc2\x85", false},  // U+0085
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token.substr(0, 80));
    EXPECT_EQ(validDeviceToken(c.token), c.valid);
  }
}

}  // namespace
}  // namespace qm::agent
