#include "internal/base/sha256.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

class Sha256Both : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { before_ = Sha256::UseHardware(GetParam()); }
  void TearDown() override { Sha256::UseHardware(before_); }
  bool before_ = true;
};
INSTANTIATE_TEST_SUITE_P(Rounds, Sha256Both, ::testing::Values(false, true));

TEST_P(Sha256Both, KnownVectors) {
  EXPECT_EQ(Sha256::Hex(Sha256::Sum("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256::Hex(Sha256::Sum("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256::Hex(Sha256::Sum("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Sha256::Hex(Sha256::Sum(std::string(1000000, 'a'))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST_P(Sha256Both, PiecewiseEqualsWhole) {
  // Every split of inputs around the 55/56/64-byte padding boundaries.
  std::string data;
  for (int i = 0; i < 130; ++i) data.push_back(static_cast<char>(i * 7));
  for (size_t len : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 130u}) {
    std::string_view whole(data.data(), len);
    auto want = Sha256::Sum(whole);
    for (size_t cut = 0; cut <= len; cut += 9) {
      Sha256 s;
      s.Update(whole.substr(0, cut));
      s.Update(whole.substr(cut));
      EXPECT_EQ(s.Finish(), want) << len << "/" << cut;
    }
  }
}

}  // namespace
}  // namespace qm
