#include "internal/components/component_trust.h"

#include <optional>

#include "internal/base/text.h"
#include "internal/base/winpath.h"

namespace qm::agent {

bool componentTrust::validAnchorOnce(const installationAnchor& a) {
  std::string key = a.Name + '\0' + a.Publisher + '\0' + a.Root + '\0' + a.Marker;
  auto it = anchors_.find(key);
  if (it == anchors_.end()) it = anchors_.emplace(std::move(key), validAnchor(a, *this)).first;
  return it->second;
}

Result<platform::FileStatus> componentTrust::lstat(const std::string& path) {
  ++counters.statQueries;
  return platform::Lstat(path);
}

Result<platform::FileStatus> componentTrust::stat(const std::string& path) {
  ++counters.statQueries;
  return platform::Stat(path);
}

Result<std::unique_ptr<platform::ReadOnlyFile>> componentTrust::openRegularNoFollow(const std::string& path) {
  ++counters.opens;
  if (beforeOpen) beforeOpen(path);
  return platform::OpenRegularNoFollow(path);
}

Result<std::vector<std::string>> componentTrust::readDirNames(const std::string& path) {
  ++counters.listings;
  return platform::ReadDirNames(path);
}

namespace {

// The cleaned path when both it and the root are absolute drive paths and
// the path lies inside the root, ignoring letter case.
std::optional<std::string> pathInsideRoot(const std::string& rootPath, const std::string& filePath) {
  const std::string root = winpath::Clean(rootPath);
  std::string path = winpath::Clean(filePath);
  if (!winpath::IsAbs(root) || !winpath::IsAbs(path)) return std::nullopt;
  if (root.size() >= 2 && root[0] == '\\' && root[1] == '\\') return std::nullopt;
  const std::optional<std::string> rel = winpath::Rel(root, path);
  if (!rel || *rel == ".." || rel->compare(0, 3, "..\\") == 0) return std::nullopt;
  return path;
}

// Whether every folder above a cleaned path, up to its volume root, is a
// folder and no link. The walk stops at the first folder the pass has
// already proved, since everything above it was proved with it.
bool foldersWithoutLinks(const std::string& path, componentTrust& trust) {
  std::vector<std::string> folders;  // walked in this call, remembered once the walk succeeds
  std::string current = winpath::Dir(path);
  for (;;) {
    if (trust.knownFolder(current)) break;
    Result<platform::FileStatus> st = trust.lstat(current);
    if (st.err || st.value().type != platform::FileType::Directory) return false;  // links included
    std::string parent = winpath::Dir(current);
    folders.push_back(current);
    if (parent == current) break;
    current = std::move(parent);
  }
  trust.rememberFolders(folders);
  return true;
}

}  // namespace

bool safeLocalFile(const std::string& rootPath, const std::string& filePath, componentTrust& trust) {
  ++trust.counters.candidates;
  const std::optional<std::string> path = pathInsideRoot(rootPath, filePath);
  if (!path) return false;
  Result<platform::FileStatus> st = trust.lstat(*path);
  if (st.err || st.value().type != platform::FileType::Regular) return false;
  return foldersWithoutLinks(*path, trust);
}

bool safeLocalFile(const std::string& root, const std::string& path) {
  componentTrust fresh;
  return safeLocalFile(root, path, fresh);
}

bool validAnchor(const installationAnchor& anchor, componentTrust& trust) {
  return !text::TrimSpace(anchor.Name).empty() && !text::TrimSpace(anchor.Publisher).empty() &&
         safeLocalFile(anchor.Root, anchor.Marker, trust);
}

bool validAnchor(const installationAnchor& anchor) {
  componentTrust fresh;
  return validAnchor(anchor, fresh);
}

std::unique_ptr<platform::ReadOnlyFile> openSafeLocalFile(const std::string& root, const std::string& filePath,
                                                          componentTrust& trust) {
  // safeLocalFile's test of the file itself and the opening of the file
  // are one step: what is read is the file that was tested.
  ++trust.counters.candidates;
  const std::optional<std::string> path = pathInsideRoot(root, filePath);
  if (!path || !foldersWithoutLinks(*path, trust)) return nullptr;
  Result<std::unique_ptr<platform::ReadOnlyFile>> f = trust.openRegularNoFollow(*path);
  if (f.err) return nullptr;
  return std::move(f.value());
}

bool isPEFile(const std::string& root, const std::string& filePath, componentTrust& trust) {
  std::unique_ptr<platform::ReadOnlyFile> f = openSafeLocalFile(root, filePath, trust);
  if (!f) return false;
  Result<std::string> head = f->ReadAtMost(2);
  return !head.err && head.value() == "MZ";
}

bool isPEFile(const std::string& root, const std::string& path) {
  componentTrust fresh;
  return isPEFile(root, path, fresh);
}

}  // namespace qm::agent
