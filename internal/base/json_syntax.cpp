#include "internal/base/json_syntax.h"

namespace qm::json {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsStructural(char c) { return c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':'; }

// One token of a document: it ends before `stop`, which follows the
// refused byte when it breaks the grammar.
struct Token {
  size_t stop;
  bool valid;
  const char* kind;  // "string literal", "number literal", "literal"; null: structural or stray byte
};

// A string from its opening quote: the escapes and characters a strict
// lexer refuses are judged here only by where the string ends, since a
// fault inside a string is one kind whatever its cause.
Token ScanString(std::string_view doc, size_t at) {
  for (size_t i = at + 1; i < doc.size(); ++i) {
    if (doc[i] == '\\') {
      ++i;
      continue;
    }
    if (doc[i] == '"') return {i + 1, true, "string literal"};
  }
  return {doc.size(), false, "string literal"};
}

Token ScanLiteral(std::string_view doc, size_t at) {
  static constexpr std::string_view kWords[] = {"true", "false", "null"};
  for (std::string_view word : kWords) {
    if (word[0] != doc[at]) continue;
    for (size_t k = 1; k < word.size(); ++k) {
      if (at + k >= doc.size() || doc[at + k] != word[k]) return {at + k + 1, false, "literal"};
    }
    return {at + word.size(), true, "literal"};
  }
  return {at + 1, false, nullptr};
}

Token TokenAt(std::string_view doc, size_t at) {
  const char c = doc[at];
  if (c == '"') return ScanString(doc, at);
  if (c == '-' || IsDigit(c)) {
    NumberScan n = ScanNumber(doc.substr(at));
    return {at + n.end + (n.valid ? 0 : 1), n.valid, "number literal"};
  }
  if (IsStructural(c)) return {at + 1, true, nullptr};
  return ScanLiteral(doc, at);
}

}  // namespace

NumberScan ScanNumber(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    size_t from = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    return i > from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return {false, i};
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return {false, i};
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return {false, i};
  }
  return {true, i};
}

bool IsNumberToken(std::string_view s) {
  NumberScan n = ScanNumber(s);
  return n.valid && n.end == s.size();
}

std::string FaultKind(std::string_view doc, size_t bytesRead) {
  // The parser counts the end of the input as one more byte read.
  if (bytesRead == 0 || bytesRead > doc.size()) return "unexpected end of input";
  const size_t fault = bytesRead - 1;
  size_t at = 0;
  while (at < doc.size()) {
    if (IsSpace(doc[at])) {
      ++at;
      continue;
    }
    const Token t = TokenAt(doc, at);
    if (!t.valid && t.stop > doc.size()) return "unexpected end of input";
    if (!t.valid || fault < t.stop) {
      // A whole token ends at its last byte; a fault before that lies
      // inside it (a raw control character in a string).
      const bool whole = t.valid && fault == t.stop - 1;
      if (!t.kind) return whole ? std::string("unexpected '") + doc[at] + "'" : "invalid character";
      return std::string(whole ? "unexpected " : "invalid ") + t.kind;
    }
    at = t.stop;
  }
  return "unexpected end of input";
}

}  // namespace qm::json
