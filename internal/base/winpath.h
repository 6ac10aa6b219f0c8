// Windows path rules as plain text operations, the same on every host.
// Both '\' and '/' separate elements; results use '\'.
#pragma once

#include <initializer_list>
#include <optional>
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

// True for a drive volume followed by a separator ("C:\...") and for every
// path that begins with two separators (UNC and device paths).
bool IsAbs(std::string_view path);

// The relative path that leads from base to target, comparing volume names
// and elements of the cleaned paths without regard to letter case: "." for
// the same path, one ".." for each element of base left over after the
// common part. Fails (nullopt) when the volumes differ, when one path is
// rooted and the other is not, or when base has a ".." left over.
std::optional<std::string> Rel(std::string_view base, std::string_view target);

// The folder of a path, cleaned: "C:\a\b" gives "C:\a", "C:\a" gives
// "C:\", and "C:\" gives "C:\" itself.
std::string Dir(std::string_view path);

}  // namespace qm::winpath
