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

namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }
bool Letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool Alnum(char c) { return Digit(c) || Letter(c); }
// \s of RE2: [\t\n\f\r ] (no vertical tab).
bool Space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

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
    while (k < n && Digit(s[k])) ++k;
    return k;
  };
  size_t j = digits(i);
  if (j == i) return std::string_view::npos;
  int extra = 0;
  while (extra < maxExtra && j + 1 < n && s[j] == '.' && Digit(s[j + 1])) {
    j = digits(j + 1);
    ++extra;
  }
  if (extra < 1) return std::string_view::npos;
  if (j < n && Letter(s[j])) {
    ++j;
    while (j < n && Alnum(s[j])) ++j;
  } else if (j + 1 < n && (s[j] == '+' || s[j] == '~' || s[j] == '-') &&
             (Alnum(s[j + 1]) || s[j + 1] == '.')) {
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
    while (j < n && Space(s[j])) ++j;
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

}  // namespace qm::patterns
