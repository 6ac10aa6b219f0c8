#include "internal/base/component_patterns.h"

namespace qm::patterns {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Length of the run of digits starting at i.
size_t Digits(std::string_view s, size_t i) {
  size_t j = i;
  while (j < s.size() && IsDigit(s[j])) ++j;
  return j - i;
}

}  // namespace

bool MatchNumericComponentVersion(std::string_view s) {
  size_t i = 0;
  for (;;) {
    size_t n = Digits(s, i);
    if (n == 0) return false;
    i += n;
    if (i == s.size()) return true;
    if (s[i] != '.') return false;
    ++i;
  }
}

size_t FindComponentArchitecture(std::string_view s) {
  size_t end = s.size();
  while (end > 0 && IsSpace(s[end - 1])) --end;
  if (end == 0 || s[end - 1] != ')') return std::string_view::npos;
  std::string_view body = s.substr(0, end - 1);
  for (std::string_view arch : {"x64", "x86", "arm64", "32-bit", "64-bit"}) {
    if (body.size() > arch.size() && body.substr(body.size() - arch.size()) == arch &&
        body[body.size() - arch.size() - 1] == '(') {
      size_t start = body.size() - arch.size() - 1;
      while (start > 0 && IsSpace(s[start - 1])) --start;
      return start;
    }
  }
  return std::string_view::npos;
}

bool MatchNmapReleaseName(std::string_view s) {
  constexpr std::string_view kPrefix = "nmap";
  if (s.substr(0, kPrefix.size()) != kPrefix) return false;
  size_t n = Digits(s, kPrefix.size());
  return n > 0 && kPrefix.size() + n == s.size();
}

}  // namespace qm::patterns
