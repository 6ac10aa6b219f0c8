// The fixed patterns of component discovery, each a small linear matcher.
// The agent carries no regular-expression engine; every matcher below
// states the RE2 pattern it implements, and a test compares the two.
//
// In these patterns \d is an ASCII digit, \s an ASCII white-space byte
// (tab, line feed, form feed, carriage return, space), matching is
// case-sensitive and $ means the very end of the text.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace qm::agent::patterns {

// numericComponentVersion: ^\d+(?:\.\d+)*$
bool MatchNumericComponentVersion(std::string_view s);

// componentArchitecture: \s*\((?:x64|x86|arm64|32-bit|64-bit)\)\s*$
// Returns where the (only possible) match starts; it always runs to the end
// of s. npos when there is no match.
size_t FindComponentArchitecture(std::string_view s);

// nmapReleaseName: ^nmap[0-9]+$
bool MatchNmapReleaseName(std::string_view s);

// componentVersion: ^[0-9]+(?:\.[0-9]+){1,4}(?:[a-zA-Z][a-zA-Z0-9]*|[+~-][a-zA-Z0-9.]+)?$
// True when the whole text is such a version.
bool MatchComponentVersion(std::string_view s);

// versionLiteral:
// (?m)^\s*VERSION\s*=\s*["']([0-9]+(?:\.[0-9]+){1,3}(?:[a-zA-Z][a-zA-Z0-9]*|[+~-][a-zA-Z0-9.]+)?)["']\s*(?:#.*)?$ Group
// 1 of every non-overlapping match, leftmost first.
std::vector<std::string_view> FindVersionLiterals(std::string_view s);

}  // namespace qm::agent::patterns
