// Matchers for the two version patterns of component discovery. Each is a
// linear scan that gives exactly what its regular expression (RE2 syntax,
// quoted beside it) gives; tests check them against RE2.
#pragma once

#include <string_view>
#include <vector>

namespace qm::patterns {

// ^[0-9]+(?:\.[0-9]+){1,4}(?:[a-zA-Z][a-zA-Z0-9]*|[+~-][a-zA-Z0-9.]+)?$
// True when the whole text is such a version.
bool MatchComponentVersion(std::string_view s);

// (?m)^\s*VERSION\s*=\s*["']([0-9]+(?:\.[0-9]+){1,3}(?:[a-zA-Z][a-zA-Z0-9]*|[+~-][a-zA-Z0-9.]+)?)["']\s*(?:#.*)?$
// Group 1 of every non-overlapping match, leftmost first.
std::vector<std::string_view> FindVersionLiterals(std::string_view s);

}  // namespace qm::patterns
