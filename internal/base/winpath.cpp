#include "internal/base/winpath.h"

#include "internal/base/text.h"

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

namespace {
// True for a drive path that cleaning leaves as it is ("C:\a\b"): rooted,
// backslashes only, no empty, "." or ".." element, no trailing separator
// but at the root. The common case, answered without building anything.
bool CleanDrivePath(std::string_view p) {
  if (p.size() < 3 || p[0] == '/' || p[1] != ':' || p[2] != '\\') return false;
  if (p.size() == 3) return true;
  if (p.back() == '\\') return false;
  size_t start = 3;  // the start of the current element
  for (size_t i = 3; i <= p.size(); ++i) {
    if (i < p.size() && p[i] == '/') return false;
    if (i == p.size() || p[i] == '\\') {
      std::string_view elem = p.substr(start, i - start);
      if (elem.empty() || elem == "." || elem == "..") return false;
      start = i + 1;
    }
  }
  return true;
}
}  // namespace

std::string Clean(std::string_view original) {
  if (CleanDrivePath(original)) return std::string(original);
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

namespace qm::winpath {

namespace {

// Letter case does not tell two path elements apart.
bool SameElement(std::string_view a, std::string_view b) { return a == b || text::ToLower(a) == text::ToLower(b); }

// The element of a cleaned, volume-less path that starts at i, and where the
// next one starts.
std::string_view ElementAt(std::string_view p, size_t i, size_t* next) {
  size_t end = p.find('\\', i);
  if (end == std::string_view::npos) end = p.size();
  *next = end < p.size() ? end + 1 : end;
  return p.substr(i, end - i);
}

}  // namespace

bool IsAbs(std::string_view path) {
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return true;
  return VolumeNameLen(path) == 2 && path.size() > 2 && IsSeparator(path[2]);
}

std::optional<std::string> Rel(std::string_view basePath, std::string_view targetPath) {
  const std::string baseClean = Clean(basePath);
  const std::string targClean = Clean(targetPath);
  if (SameElement(baseClean, targClean)) return std::string(".");
  const size_t baseVolLen = VolumeNameLen(baseClean);
  const size_t targVolLen = VolumeNameLen(targClean);
  std::string_view baseVol = std::string_view(baseClean).substr(0, baseVolLen);
  std::string_view targVol = std::string_view(targClean).substr(0, targVolLen);
  std::string_view base = std::string_view(baseClean).substr(baseVolLen);
  std::string_view targ = std::string_view(targClean).substr(targVolLen);
  if (base == ".") base = "";
  if (targ == ".") targ = "";
  // A UNC volume alone is its own root.
  const bool baseRooted = (!base.empty() && base[0] == '\\') || (base.empty() && baseVolLen > 2);
  const bool targRooted = (!targ.empty() && targ[0] == '\\') || (targ.empty() && targVolLen > 2);
  if (baseRooted != targRooted || !SameElement(baseVol, targVol)) return std::nullopt;
  if (!base.empty() && base[0] == '\\') base.remove_prefix(1);
  if (!targ.empty() && targ[0] == '\\') targ.remove_prefix(1);

  // Skip the common elements.
  size_t b = 0, t = 0;
  while (b < base.size() && t < targ.size()) {
    size_t bn, tn;
    std::string_view be = ElementAt(base, b, &bn);
    std::string_view te = ElementAt(targ, t, &tn);
    if (!SameElement(be, te)) break;
    b = bn;
    t = tn;
  }
  std::string out;
  if (b < base.size()) {
    size_t bn;
    if (ElementAt(base, b, &bn) == "..") return std::nullopt;  // cannot climb back from above
    for (size_t i = b; i < base.size(); i = bn) {
      ElementAt(base, i, &bn);
      if (!out.empty()) out.push_back('\\');
      out += "..";
    }
  }
  if (t < targ.size()) {
    if (!out.empty()) out.push_back('\\');
    out.append(targ.substr(t));
  }
  if (out.empty()) out = ".";
  return out;
}

std::string Dir(std::string_view path) {
  const size_t vol = VolumeNameLen(path);
  size_t i = path.size();
  while (i > vol && !IsSeparator(path[i - 1])) --i;
  std::string dir = Clean(path.substr(vol, i - vol));
  if (dir == "." && vol > 2) return FromSlash(std::string(path.substr(0, vol)));
  return FromSlash(std::string(path.substr(0, vol))) + dir;
}

}  // namespace qm::winpath
