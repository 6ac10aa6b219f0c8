// The last line of each of the agent's PowerShell scripts, written once:
// it prints the script's JSON ($json) in ASCII, every other UTF-16 unit as
// a \uXXXX escape, so that no console code page can alter it (Constrained
// Language mode cannot set the output encoding). The operators are the
// case-sensitive ones: -split and -match ignore letter case, and under
// case folding U+212A KELVIN SIGN is "k", U+0130 may be "i", so those
// letters passed through raw. And the means to build a script's fixed text
// from its body and this line at compile time, in the form it is shipped.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace qm::agent {

inline constexpr std::string_view kAsciiJsonLine =
    R"PS(-join @(foreach ($piece in ($json -csplit '([^\x00-\x7F])')) { if ($piece -cmatch '^[^\x00-\x7F]$') { '\u{0:x4}' -f [int][char]$piece } else { $piece } })
)PS";

// The shipped form of a script's text: each line without its indentation,
// and no line that is blank or holds only a comment; the text's first line
// feed stays. PowerShell reads the same statements from it, and the
// command line that carries a script costs 8/3 characters per character
// of it, against Windows' limit of 32,767. The scripts hold no here-string
// or other text that runs over a line, where this would change a value.
// Emits each shipped character to `emit`.
template <typename Emit>
constexpr void ShipScriptText(std::string_view text, Emit&& emit) {
  std::size_t at = 0;
  if (!text.empty() && text[0] == '\n') {
    emit('\n');
    at = 1;
  }
  while (at < text.size()) {
    std::size_t end = at;
    while (end < text.size() && text[end] != '\n') ++end;
    std::size_t begin = at;
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    if (begin < end && text[begin] != '#') {
      for (std::size_t i = begin; i < end; ++i) emit(text[i]);
      if (end < text.size()) emit('\n');
    }
    at = end + 1;
  }
}

// The texts Parts, joined into one fixed text and shipped as above:
// JoinedScript<...>::text.
template <const std::string_view&... Parts>
struct JoinedScript {
 private:
  static constexpr auto kJoined = [] {
    std::array<char, (Parts.size() + ... + 0)> out{};
    std::size_t at = 0;
    for (std::string_view part : {Parts...}) {
      for (char c : part) out[at++] = c;
    }
    return out;
  }();
  static constexpr std::string_view kJoinedText{kJoined.data(), kJoined.size()};
  static constexpr std::size_t kShippedSize = [] {
    std::size_t n = 0;
    ShipScriptText(kJoinedText, [&n](char) { ++n; });
    return n;
  }();
  static constexpr auto kChars = [] {
    std::array<char, kShippedSize> out{};
    std::size_t at = 0;
    ShipScriptText(kJoinedText, [&](char c) { out[at++] = c; });
    return out;
  }();

 public:
  static constexpr std::string_view text{kChars.data(), kChars.size()};
};

}  // namespace qm::agent
