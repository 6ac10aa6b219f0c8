// The agent's fixed text patterns. Each is a small linear matcher that
// finds exactly what its regular expression (RE2 syntax, leftmost-first,
// unanchored) would find; the expression is written beside it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace qm::patterns {

// A match: where it lies in the searched text, and its groups.
struct Match {
  size_t begin = 0;
  size_t end = 0;
  std::string_view group1;
  std::string_view group2;
};

// QUENMORA_COMPONENT_ERROR type=([A-Za-z0-9_.]{1,160});line=([0-9]{1,8})
//
// The marker line that a wrapped component script writes to standard
// error: group 1 is the exception type, group 2 the script line.
class ComponentErrorMarker {
 public:
  static constexpr std::string_view kPrefix = "QUENMORA_COMPONENT_ERROR type=";
  static constexpr size_t kMaxType = 160;
  static constexpr size_t kMaxLine = 8;
  // The leftmost match in s, if any.
  std::optional<Match> Find(std::string_view s) const;
};

}  // namespace qm::patterns
