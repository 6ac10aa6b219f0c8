#include "internal/platform/posix/hostpath.h"

#include <dirent.h>
#include <sys/stat.h>

#include <errno.h>

#include <cstdlib>
#include <vector>
#include <cstring>

#include "internal/base/text.h"
#include "internal/base/winpath.h"

namespace qm::platform::posix {

namespace {

bool Exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// The entry of dir named like `name` but for letter case, when the exact
// name does not exist; nullopt when there is no such entry.
std::optional<std::string> MatchElement(const std::string& dir, const std::string& name) {
  std::string exact = dir + "/" + name;
  if (Exists(exact)) return exact;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::string want = text::ToLower(name);
  std::optional<std::string> found;
  while (struct dirent* e = ::readdir(d)) {
    if (text::ToLower(e->d_name) == want) {
      found = dir + "/" + e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

std::optional<std::string> SimRoot() {
  const char* root = std::getenv("QUENMORA_SIM_ROOT");
  if (root == nullptr || *root == '\0') return std::nullopt;
  std::string r(root);
  while (r.size() > 1 && r.back() == '/') r.pop_back();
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

std::optional<DrivePath> SplitDrivePath(std::string_view windowsPath) {
  std::optional<std::string> root = SimRoot();
  if (!root) return std::nullopt;
  std::string clean = winpath::Clean(windowsPath);
  DrivePath out{*root, static_cast<char>(clean[0] | 0x20), {}};
  // Elements of the path after the drive ("." and ".." only remain where
  // cleaning keeps them at the root; they name nothing).
  for (size_t i = 2; i < clean.size();) {
    size_t end = clean.find('\\', i);
    if (end == std::string::npos) end = clean.size();
    std::string elem = clean.substr(i, end - i);
    if (!elem.empty() && elem != "." && elem != "..") out.elems.push_back(std::move(elem));
    i = end + 1;
  }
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
  if (windowsPath.size() >= 2 && winpath::IsSeparator(windowsPath[0]) &&
      winpath::IsSeparator(windowsPath[1])) {
    return std::nullopt;  // UNC or device path
  }
  if (!IsDrivePath(windowsPath)) {
    std::string p(windowsPath);
    for (char& c : p) {
      if (c == '\\') c = '/';
    }
    return p;
  }
  std::optional<DrivePath> split = SplitDrivePath(windowsPath);
  if (!split) return std::nullopt;
  return Spelled(*split, split->elems.size());
}

std::optional<std::string> HostPath(std::string_view windowsPath) {
  std::optional<std::string> exact = ExactHostPath(windowsPath);
  if (!exact || !IsDrivePath(windowsPath)) return exact;
  // The exact spelling first: one query when it exists.
  if (Exists(*exact)) return exact;

  // Otherwise from the deepest folder that exists as spelled (every folder
  // above it then exists as spelled too), each further element matched
  // without regard to letter case.
  const DrivePath p = *SplitDrivePath(windowsPath);
  size_t n = p.elems.size();
  while (n > 0 && !Exists(Spelled(p, n - 1))) --n;
  std::optional<std::string> host;
  std::string tail;  // the exact rest once an element is missing
  if (n > 0) {
    host = Spelled(p, n - 1);
    --n;
  } else {
    host = MatchElement(p.root, std::string(1, p.letter));
    if (!host) tail = p.root + "/" + p.letter;
  }
  for (size_t i = n; i < p.elems.size(); ++i) {
    const std::string& e = p.elems[i];
    if (host) {
      std::optional<std::string> next = MatchElement(*host, e);
      if (!next) tail = *host;
      host = std::move(next);
    }
    if (!host) tail += "/" + e;
  }
  return host ? *host : tail;
}

std::optional<std::string> WindowsPathOf(std::string_view hostPath) {
  std::optional<std::string> root = SimRoot();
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

}  // namespace qm::platform::posix
