#include "internal/components/component_patterns.h"

namespace qm::agent::patterns {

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

namespace {

bool Letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool Alnum(char c) { return IsDigit(c) || Letter(c); }

// Parses [0-9]+(?:\.[0-9]+){1,maxExtra} followed by the optional suffix
// (?:[a-zA-Z][a-zA-Z0-9]*|[+~-][a-zA-Z0-9.]+) starting at i. Taking as
// much as possible is exact here: whatever must follow (the end of the
// text, or a quote) can never start a number part or a suffix, and a
// shorter number part would leave a "." that nothing else accepts.
// Returns the end, or npos.
size_t ParseVersion(std::string_view s, size_t i, int maxExtra) {
  const size_t n = s.size();
  auto digits = [&](size_t j) {
    size_t k = j;
    while (k < n && IsDigit(s[k])) ++k;
    return k;
  };
  size_t j = digits(i);
  if (j == i) return std::string_view::npos;
  int extra = 0;
  while (extra < maxExtra && j + 1 < n && s[j] == '.' && IsDigit(s[j + 1])) {
    j = digits(j + 1);
    ++extra;
  }
  if (extra < 1) return std::string_view::npos;
  if (j < n && Letter(s[j])) {
    ++j;
    while (j < n && Alnum(s[j])) ++j;
  } else if (j + 1 < n && (s[j] == '+' || s[j] == '~' || s[j] == '-') && (Alnum(s[j + 1]) || s[j + 1] == '.')) {
    j += 2;
    while (j < n && (Alnum(s[j]) || s[j] == '.')) ++j;
  }
  return j;
}

}  // namespace

bool MatchComponentVersion(std::string_view s) { return ParseVersion(s, 0, 4) == s.size(); }

std::vector<std::string_view> FindVersionLiterals(std::string_view s) {
  std::vector<std::string_view> found;
  const size_t n = s.size();
  const size_t npos = std::string_view::npos;
  // The first position at or after the last start that is not \s.
  size_t nonSpace = 0;
  bool haveNonSpace = false;
  auto skipSpace = [&](size_t j) {
    while (j < n && IsSpace(s[j])) ++j;
    return j;
  };
  for (size_t p = 0; p <= n;) {
    // Only line starts can begin a match.
    if (p > 0 && s[p - 1] != '\n') {
      size_t nl = s.find('\n', p);
      if (nl == npos) break;
      p = nl + 1;
      continue;
    }
    if (!haveNonSpace || nonSpace < p) {
      nonSpace = skipSpace(p);
      haveNonSpace = true;
    }
    size_t v = nonSpace;
    size_t end = npos;
    size_t groupStart = 0, groupEnd = 0;
    if (s.substr(v, 7) == "VERSION") {
      size_t j = skipSpace(v + 7);
      if (j < n && s[j] == '=') {
        j = skipSpace(j + 1);
        if (j < n && (s[j] == '"' || s[j] == '\'')) {
          groupStart = j + 1;
          groupEnd = ParseVersion(s, groupStart, 3);
          if (groupEnd != npos && groupEnd < n && (s[groupEnd] == '"' || s[groupEnd] == '\'')) {
            // \s*(?:#.*)?$ with the longest white-space run tried first.
            size_t q = groupEnd + 1;
            size_t r = skipSpace(q);
            if (r < n && s[r] == '#') {
              size_t nl = s.find('\n', r);
              end = nl == npos ? n : nl;
            } else if (r == n) {
              end = n;
            } else {
              for (size_t x = r; x > q; --x) {
                if (s[x - 1] == '\n') {
                  end = x - 1;
                  break;
                }
              }
            }
          }
        }
      }
    }
    if (end != npos) {
      found.push_back(s.substr(groupStart, groupEnd - groupStart));
      p = end;
      // The next match may begin right here when this is a line start.
      if (p < n && !(p == 0 || s[p - 1] == '\n')) {
        size_t nl = s.find('\n', p);
        if (nl == npos) break;
        p = nl + 1;
      } else if (p == n) {
        break;
      }
      continue;
    }
    // Every line start up to v skips to the same v and fails the same way:
    // go on after v.
    size_t nl = s.find('\n', v);
    if (nl == npos) break;
    p = nl + 1;
  }
  return found;
}

}  // namespace qm::agent::patterns
