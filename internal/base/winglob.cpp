#include "internal/base/winglob.h"

#include "internal/base/text.h"

namespace qm::winglob {

bool HasPatternChars(std::string_view s) { return s.find_first_of("*?[") != std::string_view::npos; }

std::optional<Element> Element::Compile(std::string_view p) {
  Element e;
  std::vector<Token>& out = e.tokens_;
  size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '*') {
      if (out.empty() || out.back().kind != Token::AnyRun) out.emplace_back(Token::AnyRun);
      ++i;
    } else if (c == '?') {
      out.emplace_back(Token::AnyOne);
      ++i;
    } else if (c == '[') {
      Token t(Token::Class);
      ++i;
      if (i < p.size() && p[i] == '^') {
        t.negated = true;
        ++i;
      }
      // A character of a class: anything but '-' and ']'.
      auto classChar = [&](char32_t* cp) {
        if (i >= p.size() || p[i] == '-' || p[i] == ']') return false;
        text::Rune r = text::DecodeRune(p, i);
        *cp = r.cp;
        i += r.len;
        return true;
      };
      for (;;) {
        if (i < p.size() && p[i] == ']' && !t.ranges.empty()) {
          ++i;
          break;
        }
        char32_t lo, hi;
        if (!classChar(&lo)) return std::nullopt;
        hi = lo;
        if (i < p.size() && p[i] == '-') {
          ++i;
          if (!classChar(&hi)) return std::nullopt;
        }
        t.ranges.emplace_back(lo, hi);
      }
      out.push_back(std::move(t));
    } else {
      const size_t len = text::DecodeRune(p, i).len;
      out.emplace_back(Token::Literal, p.substr(i, len));
      i += len;
    }
  }
  return e;
}

// Whether token t matches the character of name at i; on a match *len is
// the character's length in bytes.
bool Element::MatchOne(const Token& t, std::string_view name, size_t i, size_t* len) {
  if (t.kind == Token::Literal) {
    *len = t.literal.size();
    return name.substr(i, t.literal.size()) == t.literal;
  }
  const text::Rune r = text::DecodeRune(name, i);
  *len = r.len;
  if (t.kind == Token::AnyOne) return name[i] != '\\';
  bool in = false;
  for (const auto& [lo, hi] : t.ranges) {
    if (lo <= r.cp && r.cp <= hi) {
      in = true;
      break;
    }
  }
  return in != t.negated;
}

// A run resumes one character further after a failed attempt, so the work
// stays bounded by the product of both lengths.
bool Element::Match(std::string_view name) const {
  size_t t = 0, n = 0;
  size_t starT = std::string_view::npos, starN = 0;
  while (t < tokens_.size() || n < name.size()) {
    if (t < tokens_.size()) {
      if (tokens_[t].kind == Token::AnyRun) {
        starT = t++;
        starN = n;
        continue;
      }
      size_t len = 0;
      if (n < name.size() && MatchOne(tokens_[t], name, n, &len)) {
        ++t;
        n += len;
        continue;
      }
    }
    // Give the last run one more character, when it may take it.
    if (starT == std::string_view::npos || starN >= name.size() || name[starN] == '\\') return false;
    starN += text::DecodeRune(name, starN).len;
    t = starT + 1;
    n = starN;
  }
  return true;
}

bool WellFormed(std::string_view pattern) {
  size_t start = 0;
  while (start <= pattern.size()) {
    size_t end = pattern.find('\\', start);
    if (end == std::string_view::npos) end = pattern.size();
    std::string_view elem = pattern.substr(start, end - start);
    if (HasPatternChars(elem) && !Element::Compile(elem)) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace qm::winglob
