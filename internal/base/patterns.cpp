#include "internal/base/patterns.h"

namespace qm::patterns {

namespace {
bool IsTypeChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::optional<Match> ComponentErrorMarker::Find(std::string_view s) const {
  constexpr std::string_view kLine = ";line=";
  for (size_t at = s.find(kPrefix); at != std::string_view::npos; at = s.find(kPrefix, at + 1)) {
    // The type class excludes ';', so the type is the whole run of class
    // characters: backtracking to a shorter run cannot reach a ';'.
    size_t typeBegin = at + kPrefix.size();
    size_t i = typeBegin;
    while (i < s.size() && i - typeBegin <= kMaxType && IsTypeChar(s[i])) ++i;
    size_t typeLen = i - typeBegin;
    if (typeLen == 0 || typeLen > kMaxType) continue;
    if (s.substr(i, kLine.size()) != kLine) continue;
    size_t lineBegin = i + kLine.size();
    size_t j = lineBegin;
    while (j < s.size() && j - lineBegin < kMaxLine && IsDigit(s[j])) ++j;
    if (j == lineBegin) continue;
    return Match{at, j, s.substr(typeBegin, typeLen), s.substr(lineBegin, j - lineBegin)};
  }
  return std::nullopt;
}

}  // namespace qm::patterns
