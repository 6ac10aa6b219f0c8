// SHA-256 (FIPS 180-4): portable rounds, and the x86-64 SHA extensions
// when the processor has them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  void Update(std::string_view data);
  Digest Finish();

  static Digest Sum(std::string_view data);
  static std::string Hex(const Digest& d);

  // The processor's SHA extensions are used when present; tests turn them
  // off to check the portable rounds too. Returns the previous setting.
  static bool UseHardware(bool on);

 private:
  void Block(const std::uint8_t* p);
  std::uint32_t h_[8];
  std::uint8_t buf_[64];
  size_t bufLen_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace qm
