// The script text of a PowerShell -EncodedCommand argument, for the
// programs that stand in for powershell.exe in tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/text.h"

namespace qm::testing {

// Base64 of UTF-16LE back to UTF-8; characters outside the Base64 alphabet
// are skipped and the text ends at the first "=".
inline std::string DecodedCommand(std::string_view base64) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : base64) {
    if (c == '=') break;
    size_t v = kAlphabet.find(c);
    if (v == std::string_view::npos) continue;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  std::u16string units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(
        static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return text::FromUTF16(units);
}

}  // namespace qm::testing
