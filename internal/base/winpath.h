// Windows path rules as plain text operations, the same on every host.
// Both '\' and '/' separate elements; results use '\'.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace qm::winpath {

bool IsSeparator(char c);

// Length of the leading volume name: "C:", "\\host\share", "\\.\C:",
// "\\?\C:", "\\.\UNC\host\share"; 0 when there is none.
size_t VolumeNameLen(std::string_view path);

// The shortest equivalent path by lexical processing: separators become
// '\', repeated separators collapse, "." elements go, ".." removes the
// element before it (and is dropped at the root), a trailing separator is
// dropped except at a volume root. An empty path becomes ".".
std::string Clean(std::string_view path);

// Joins the non-empty elements with '\' and cleans the result; a drive
// name ending in ':' is not followed by a separator ("C:" + "f" = "C:f").
std::string Join(std::initializer_list<std::string_view> elems);

}  // namespace qm::winpath
