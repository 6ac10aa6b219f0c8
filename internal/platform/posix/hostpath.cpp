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

std::optional<std::string> HostPath(std::string_view windowsPath) {
  if (windowsPath.size() >= 2 && winpath::IsSeparator(windowsPath[0]) &&
      winpath::IsSeparator(windowsPath[1])) {
    return std::nullopt;  // UNC or device path
  }
  const bool drive = windowsPath.size() >= 2 && windowsPath[1] == ':' &&
                     ((windowsPath[0] >= 'A' && windowsPath[0] <= 'Z') ||
                      (windowsPath[0] >= 'a' && windowsPath[0] <= 'z'));
  if (!drive) {
    std::string p(windowsPath);
    for (char& c : p) {
      if (c == '\\') c = '/';
    }
    return p;
  }
  std::optional<std::string> root = SimRoot();
  if (!root) return std::nullopt;
  std::string clean = winpath::Clean(windowsPath);
  const char letter = static_cast<char>(clean[0] | 0x20);
  // Elements of the path after the drive ("." and ".." only remain where
  // cleaning keeps them at the root; they name nothing).
  std::vector<std::string> elems;
  for (size_t i = 2; i < clean.size();) {
    size_t end = clean.find('\\', i);
    if (end == std::string::npos) end = clean.size();
    std::string elem = clean.substr(i, end - i);
    if (!elem.empty() && elem != "." && elem != "..") elems.push_back(std::move(elem));
    i = end + 1;
  }
  // The exact spelling first: one query when it exists.
  std::string exact = *root + "/" + letter;
  for (const std::string& e : elems) exact += "/" + e;
  if (Exists(exact)) return exact;

  std::optional<std::string> host = MatchElement(*root, std::string(1, letter));
  std::string tail;  // the exact rest once an element is missing
  if (!host) tail = *root + "/" + letter;
  for (const std::string& e : elems) {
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
