// The last line of each of the agent's PowerShell scripts, written once:
// it prints the script's JSON ($json) in ASCII, every other UTF-16 unit as
// a \uXXXX escape, so that no console code page can alter it (Constrained
// Language mode cannot set the output encoding). The operators are the
// case-sensitive ones: -split and -match ignore letter case, and under
// case folding U+212A KELVIN SIGN is "k", U+0130 may be "i", so those
// letters passed through raw. And the means to build a script's fixed text
// from its body and this line at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace qm::agent {

inline constexpr std::string_view kAsciiJsonLine =
    R"PS(-join @(foreach ($piece in ($json -csplit '([^\x00-\x7F])')) { if ($piece -cmatch '^[^\x00-\x7F]$') { '\u{0:x4}' -f [int][char]$piece } else { $piece } })
)PS";

// The texts Parts, joined into one fixed text: JoinedScript<...>::text.
template <const std::string_view&... Parts>
struct JoinedScript {
 private:
  static constexpr auto kChars = [] {
    std::array<char, (Parts.size() + ... + 0)> out{};
    std::size_t at = 0;
    for (std::string_view part : {Parts...}) {
      for (char c : part) out[at++] = c;
    }
    return out;
  }();

 public:
  static constexpr std::string_view text{kChars.data(), kChars.size()};
};

}  // namespace qm::agent
