#include "internal/platform/posix/hostpath.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <errno.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "internal/base/text.h"
#include "internal/base/winpath.h"
#include "internal/platform/posix/fd.h"

namespace qm::platform::posix {

namespace {

bool Exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// The names of one folder by their lower-case form, as last listed, with
// what identified the folder's content then. A folder whose entries change
// gets a new modification or change time, so a listing is used again only
// while both are the same.
struct FolderListing {
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtime = {};
  struct timespec ctime = {};
  std::unordered_map<std::string, std::string> byLower;
};

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The entry of dir (whose status is dirStat) named like `name` but for
// letter case; nullopt when there is none.
std::optional<std::string> MatchFolded(const std::string& dir, const struct stat& dirStat, const std::string& name) {
  static std::mutex mu;
  static std::unordered_map<std::string, FolderListing> listings;
  std::lock_guard<std::mutex> lock(mu);
  FolderListing& l = listings[dir];
  if (l.dev != dirStat.st_dev || l.ino != dirStat.st_ino || !SameTime(l.mtime, dirStat.st_mtim) ||
      !SameTime(l.ctime, dirStat.st_ctim) || l.byLower.empty()) {
    l = FolderListing{dirStat.st_dev, dirStat.st_ino, dirStat.st_mtim, dirStat.st_ctim, {}};
    if (Dir d{::opendir(dir.c_str())}) {
      while (struct dirent* e = ::readdir(d.get())) l.byLower.emplace(text::ToLower(e->d_name), e->d_name);
    }
  }
  auto it = l.byLower.find(text::ToLower(name));
  if (it == l.byLower.end()) return std::nullopt;
  return dir + "/" + it->second;
}

// The entry of dir named like `name`, spelled exactly when that exists,
// otherwise matched without regard to letter case; nullopt when there is
// no such entry.
std::optional<std::string> MatchElement(const std::string& dir, const std::string& name) {
  std::string exact = dir + "/" + name;
  if (Exists(exact)) return exact;
  struct stat dirStat;
  if (::stat(dir.c_str(), &dirStat) != 0 || !S_ISDIR(dirStat.st_mode)) return std::nullopt;
  return MatchFolded(dir, dirStat, name);
}

std::optional<std::string_view> SimRoot() {
  const char* root = std::getenv("QUENMORA_SIM_ROOT");
  if (root == nullptr || *root == '\0') return std::nullopt;
  std::string_view r(root);
  while (r.size() > 1 && r.back() == '/') r.remove_suffix(1);
  return r;
}

}  // namespace

namespace {

// A drive path taken apart: the host folder of the simulated drives, the
// drive letter in lower case, and the elements after the drive.
struct DrivePath {
  std::string root;
  char letter;
  std::vector<std::string> elems;
};

bool IsDrivePath(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// Calls fn with each element of a cleaned drive path after the drive
// ("." and ".." only remain where cleaning keeps them at the root; they
// name nothing).
template <class Fn>
void ForEachElement(std::string_view clean, Fn fn) {
  for (size_t i = 2; i < clean.size();) {
    size_t end = clean.find('\\', i);
    if (end == std::string_view::npos) end = clean.size();
    std::string_view elem = clean.substr(i, end - i);
    if (!elem.empty() && elem != "." && elem != "..") fn(elem);
    i = end + 1;
  }
}

std::optional<DrivePath> SplitDrivePath(std::string_view windowsPath) {
  std::optional<std::string_view> root = SimRoot();
  if (!root) return std::nullopt;
  std::string clean = winpath::Clean(windowsPath);
  DrivePath out{std::string(*root), static_cast<char>(clean[0] | 0x20), {}};
  ForEachElement(clean, [&](std::string_view elem) { out.elems.emplace_back(elem); });
  return out;
}

// The host path of the first n elements, spelled as given.
std::string Spelled(const DrivePath& p, size_t n) {
  std::string out = p.root + "/" + p.letter;
  for (size_t i = 0; i < n; ++i) out += "/" + p.elems[i];
  return out;
}

}  // namespace

std::optional<std::string> ExactHostPath(std::string_view windowsPath) {
  if (windowsPath.size() >= 2 && winpath::IsSeparator(windowsPath[0]) && winpath::IsSeparator(windowsPath[1])) {
    return std::nullopt;  // UNC or device path
  }
  if (!IsDrivePath(windowsPath)) {
    std::string p(windowsPath);
    for (char& c : p) {
      if (c == '\\') c = '/';
    }
    return p;
  }
  // Spelled(SplitDrivePath(p), all elements), built in one string.
  std::optional<std::string_view> root = SimRoot();
  if (!root) return std::nullopt;
  const std::string clean = winpath::Clean(windowsPath);
  std::string out;
  out.reserve(root->size() + clean.size() + 2);
  out.append(*root);
  out.push_back('/');
  out.push_back(static_cast<char>(clean[0] | 0x20));
  ForEachElement(clean, [&](std::string_view elem) {
    out.push_back('/');
    out.append(elem);
  });
  return out;
}

namespace {

// A drive path whose exact spelling does not exist, resolved from the
// deepest folder that exists as spelled (every folder above it then exists
// as spelled too), each further element matched without regard to letter
// case. Returns the host path, or nullopt and in `tail` the exact rest from
// the first element that matches nothing.
std::optional<std::string> ResolveFolded(std::string_view windowsPath, std::string* tail) {
  const DrivePath p = *SplitDrivePath(windowsPath);
  size_t n = p.elems.size();
  struct stat st;
  while (n > 0 && ::lstat(Spelled(p, n - 1).c_str(), &st) != 0) --n;
  std::optional<std::string> host;
  size_t i = 0;
  if (n > 0) {
    // Spelled(p, n) does not exist: match its last element in the listing.
    host = Spelled(p, n - 1);
    i = n - 1;
    if (S_ISDIR(st.st_mode) && i < p.elems.size()) {
      host = MatchFolded(*host, st, p.elems[i]);
      if (!host) *tail = Spelled(p, n - 1) + "/" + p.elems[i];
      ++i;
    }
  } else {
    host = MatchElement(p.root, std::string(1, p.letter));
    if (!host) *tail = p.root + "/" + p.letter;
  }
  for (; i < p.elems.size(); ++i) {
    const std::string& e = p.elems[i];
    if (host) {
      std::optional<std::string> next = MatchElement(*host, e);
      if (!next) *tail = *host;
      host = std::move(next);
    }
    if (!host) *tail += "/" + e;
  }
  return host;
}

}  // namespace

std::optional<std::string> HostPath(std::string_view windowsPath) {
  std::optional<std::string> exact = ExactHostPath(windowsPath);
  if (!exact || !IsDrivePath(windowsPath)) return exact;
  // The exact spelling first: one query when it exists.
  if (Exists(*exact)) return exact;
  std::string tail;
  std::optional<std::string> host = ResolveFolded(windowsPath, &tail);
  return host ? *host : tail;
}

std::optional<std::string> FoldedHostPath(std::string_view windowsPath) {
  if (!IsDrivePath(windowsPath) || !SimRoot()) return std::nullopt;
  std::string tail;
  return ResolveFolded(windowsPath, &tail);
}

std::optional<std::string> WindowsPathOf(std::string_view hostPath) {
  std::optional<std::string_view> root = SimRoot();
  if (!root || hostPath.size() < root->size() + 2 || hostPath.substr(0, root->size()) != *root ||
      hostPath[root->size()] != '/') {
    return std::nullopt;
  }
  std::string_view rest = hostPath.substr(root->size() + 1);
  if (rest.empty() || !((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= 'A' && rest[0] <= 'Z')) ||
      (rest.size() > 1 && rest[1] != '/')) {
    return std::nullopt;
  }
  std::string out(1, static_cast<char>(rest[0] & ~0x20));
  out += ":\\";
  std::string tail(rest.size() > 2 ? rest.substr(2) : std::string_view());
  for (char& c : tail) {
    if (c == '/') c = '\\';
  }
  return winpath::Clean(out + tail);
}

Error PathError(const char* op, const std::string& path, int err) {
  return Errorf("%s %s: %s", {op, path, std::strerror(err)});
}

Result<std::string> MapPath(const char* op, const std::string& path) {
  std::optional<std::string> host = HostPath(path);
  if (!host) return PathError(op, path, ENOENT);
  return *host;
}

Result<Fd> OpenMapped(const std::string& path, int flags, mode_t mode) {
  Fd fd;
  std::optional<std::string> exact = ExactHostPath(path);
  if (exact) fd = Fd(::open(exact->c_str(), flags, mode));
  if (!fd && exact && errno == ENOENT && path.size() >= 2 && path[1] == ':') {
    std::optional<std::string> folded = FoldedHostPath(path);
    if (!folded) return PathError("open", path, ENOENT);
    fd = Fd(::open(folded->c_str(), flags, mode));
  } else if (!fd && !exact) {
    Result<std::string> host = MapPath("open", path);
    if (host.err) return host.err;
    fd = Fd(::open(host.value().c_str(), flags, mode));
  }
  if (!fd) {
    const int e = errno;
    Error err = PathError("open", path, e);
    errno = e;
    return err;
  }
  return fd;
}

}  // namespace qm::platform::posix
