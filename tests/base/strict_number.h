// JSON's number grammar as RFC 8259 writes it, as a regular expression:
// the reference the reader's own grammar is checked against.
#pragma once

#include <regex>
#include <string>

namespace qm::json {

// Runs of digits are shortened to two first (only the first digit and
// whether more follow matter to the grammar), which keeps the matcher's
// recursion shallow for long tokens.
inline bool StrictNumber(const std::string& s) {
  static const std::regex kNumber("-?(0|[1-9][0-9]*)(\\.[0-9]+)?([eE][+-]?[0-9]+)?");
  std::string shortened;
  size_t run = 0;
  for (char c : s) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run <= 2) shortened.push_back(c);
  }
  return std::regex_match(shortened, kNumber);
}

}  // namespace qm::json
