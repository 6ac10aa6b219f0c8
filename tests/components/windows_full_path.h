// What .NET Framework's Path.GetFullPath gives for a drive path, written
// step by step from Microsoft's documentation ("File path formats on
// Windows systems": canonicalize separators, evaluate relative components,
// trim characters; the exceptions of Path.GetFullPath; MAX_PATH), for
// tests that check a script's model of it. It is itself checked against
// the table of documented cases, tools/ps_fixture/full_paths.json.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::agent {

// The full path of "X:\..." or "X:/...", or nothing where GetFullPath
// throws (a character it refuses, a colon past the drive, a wildcard, a
// result of MAX_PATH (260) characters or more).
inline std::optional<std::string> WindowsFullPath(std::string_view path) {
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || std::string_view("\"<>|*?").find(c) != std::string_view::npos) {
      return std::nullopt;
    }
  }
  if (path.find(':', 2) != std::string_view::npos) return std::nullopt;
  // Canonicalize separators: "/" is "\", a run of them one.
  std::string canonical;
  for (char c : path) {
    if (c == '/') c = '\\';
    if (c == '\\' && !canonical.empty() && canonical.back() == '\\') continue;
    canonical += c;
  }
  const bool endsWithSeparator = canonical.back() == '\\';
  // Evaluate relative components, never past the root "X:\".
  std::vector<std::string> kept;
  size_t at = 3;
  while (at < canonical.size()) {
    size_t end = canonical.find('\\', at);
    if (end == std::string::npos) end = canonical.size();
    std::string segment = canonical.substr(at, end - at);
    at = end + 1;
    if (segment == ".") continue;
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    // Trim characters: a segment that ends in a single period loses it.
    if (segment.size() >= 2 && segment.back() == '.' && segment[segment.size() - 2] != '.') segment.pop_back();
    kept.push_back(segment);
  }
  std::string full = canonical.substr(0, 3);
  for (size_t i = 0; i < kept.size(); ++i) full += (i ? "\\" : "") + kept[i];
  if (endsWithSeparator) {
    if (!kept.empty()) full += '\\';
  } else {
    // Trim characters: without a final separator, trailing periods and
    // spaces go.
    while (full.size() > 3 && (full.back() == '.' || full.back() == ' ')) full.pop_back();
  }
  if (full.size() >= 260) return std::nullopt;
  return full;
}

}  // namespace qm::agent
