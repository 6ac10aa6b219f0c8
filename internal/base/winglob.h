// Windows file-name patterns, matched one path element at a time: '*'
// matches any run of characters without a backslash (the empty run
// included), '?' one character other than a backslash, "[...]" one
// character of a class with ranges ("a-z") and negation ('^'); every other
// character matches only itself, letter case included. The backslash only
// separates elements, it never escapes. Characters are UTF-8 code points;
// an invalid byte counts as one character.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::winglob {

// Whether the text holds any of '*', '?' and '['.
bool HasPatternChars(std::string_view s);

// One element of a pattern (no backslash inside), compiled. It refers to
// the text it was compiled from, which must outlive it.
class Element {
 public:
  // nullopt for a malformed class: unclosed, empty, or with a '-' or ']'
  // where a character is expected.
  static std::optional<Element> Compile(std::string_view element);

  // Whether the element matches the whole name. The work is bounded by the
  // product of both lengths.
  bool Match(std::string_view name) const;

 private:
  struct Token {
    enum Kind { Literal, AnyOne, AnyRun, Class };
    explicit Token(Kind k, std::string_view lit = {}) : kind(k), literal(lit) {}
    Kind kind;
    std::string_view literal;                           // Literal: the bytes of one character
    bool negated = false;                               // Class
    std::vector<std::pair<char32_t, char32_t>> ranges;  // Class
  };
  static bool MatchOne(const Token& t, std::string_view name, size_t i, size_t* len);

  std::vector<Token> tokens_;
};

// Whether every element of a whole pattern (elements between backslashes)
// that holds pattern characters compiles.
bool WellFormed(std::string_view pattern);

}  // namespace qm::winglob
