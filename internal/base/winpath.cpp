#include "internal/base/winpath.h"

namespace qm::winpath {

namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// True when s begins with prefix, separators matching either slash and
// letters matching in either case, and the prefix ends s or an element.
bool HasPrefixFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (IsSeparator(prefix[i])) {
      if (!IsSeparator(s[i])) return false;
    } else if (Upper(prefix[i]) != Upper(s[i])) {
      return false;
    }
  }
  return s.size() == prefix.size() || IsSeparator(s[prefix.size()]);
}

// Length of "\\host\share" style volume names: up to the second separator
// after the prefix.
size_t UncLen(std::string_view path, size_t prefixLen) {
  int count = 0;
  for (size_t i = prefixLen; i < path.size(); ++i) {
    if (IsSeparator(path[i]) && ++count == 2) return i;
  }
  return path.size();
}

std::string FromSlash(std::string s) {
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

}  // namespace

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

size_t VolumeNameLen(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return 2;
  if (path.empty() || !IsSeparator(path[0])) return 0;
  if (HasPrefixFold(path, "\\\\.\\UNC")) return UncLen(path, 8);
  if (HasPrefixFold(path, "\\\\.") || HasPrefixFold(path, "\\\\?") || HasPrefixFold(path, "\\??")) {
    if (path.size() == 3) return 3;
    std::string_view rest = path.substr(4);
    for (size_t i = 0; i < rest.size(); ++i) {
      if (IsSeparator(rest[i])) return 4 + i;
    }
    return path.size();
  }
  if (path.size() >= 2 && IsSeparator(path[1])) return UncLen(path, 2);
  return 0;
}

std::string Clean(std::string_view original) {
  const size_t volLen = VolumeNameLen(original);
  std::string_view path = original.substr(volLen);
  if (path.empty()) {
    if (volLen > 1 && IsSeparator(original[0]) && IsSeparator(original[1])) {
      return FromSlash(std::string(original));  // a UNC volume alone
    }
    return std::string(original) + ".";
  }
  const bool rooted = IsSeparator(path[0]);
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out.push_back('\\');
    r = dotdot = 1;
  }
  while (r < n) {
    if (IsSeparator(path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || IsSeparator(path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || IsSeparator(path[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && !IsSeparator(out[w])) --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('\\');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('\\');
      for (; r < n && !IsSeparator(path[r]); ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) out.push_back('.');
  if (volLen == 0) {
    // A relative path whose first element holds a ':' would read as a
    // drive; "\??\" would read as a device path. Keep both relative.
    for (char c : out) {
      if (IsSeparator(c)) break;
      if (c == ':') {
        out.insert(0, ".\\");
        break;
      }
    }
    if (out.size() >= 3 && IsSeparator(out[0]) && out[1] == '?' && out[2] == '?') out.insert(0, "\\.");
  }
  return FromSlash(std::string(original.substr(0, volLen)) + out);
}

std::string Join(std::initializer_list<std::string_view> elems) {
  std::string b;
  char last = 0;
  for (std::string_view e : elems) {
    if (b.empty()) {
      // the first non-empty element, unchanged
    } else if (IsSeparator(last)) {
      while (!e.empty() && IsSeparator(e[0])) e.remove_prefix(1);
      if (b.size() == 1 && e.substr(0, 2) == "??" && (e.size() == 2 || IsSeparator(e[2]))) b += ".\\";
    } else if (last == ':') {
      // "C:" + "f" stays relative to the drive's current folder
    } else {
      b.push_back('\\');
      last = '\\';
    }
    if (!e.empty()) {
      b.append(e);
      last = e.back();
    }
  }
  if (b.empty()) return "";
  return Clean(b);
}

}  // namespace qm::winpath
