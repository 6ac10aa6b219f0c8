// The file tests of component discovery (safeLocalFile, validAnchor,
// isPEFile) and the trust object that one pass over the files carries
// through them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "internal/components/component_anchors.h"
#include "internal/base/error.h"
#include "internal/platform/files.h"

namespace qm::agent {

// File-system calls made through one trust object (for tests and
// benchmarks).
struct componentProbeCounters {
  std::uint64_t candidates = 0;   // paths tested with safeLocalFile or isPEFile
  std::uint64_t statQueries = 0;  // status queries, with or without following links
  std::uint64_t opens = 0;        // files opened for reading
  std::uint64_t listings = 0;     // folders listed
};

// What one pass over the files (probing, the re-check after the metadata
// stage, or building the entries) has already proved: the folders it
// walked up to the volume root and found to be folders reached without
// links, and the anchors it tested. The pass trusts them for its remaining
// files, so that a folder level costs one status query per pass instead of
// one per file. Each pass makes its own and drops it at its end, so a
// change between passes is still seen. Every file-system call of a pass
// goes through it and is counted.
class componentTrust {
 public:
  componentTrust() = default;
  componentTrust(const componentTrust&) = delete;
  componentTrust& operator=(const componentTrust&) = delete;

  // Whether this pass found the folder, and every one above it, to be a
  // folder reached without links.
  bool knownFolder(const std::string& folder) const { return folders_.count(folder) != 0; }
  void rememberFolders(std::vector<std::string>& folders) {
    for (std::string& f : folders) folders_.insert(std::move(f));
  }

  // validAnchor, asked once per anchor in this pass.
  bool validAnchorOnce(const installationAnchor& a);

  Result<platform::FileStatus> lstat(const std::string& path);
  Result<platform::FileStatus> stat(const std::string& path);
  Result<std::unique_ptr<platform::ReadOnlyFile>> openRegularNoFollow(const std::string& path);
  Result<std::vector<std::string>> readDirNames(const std::string& path);

  componentProbeCounters counters;
  // Called with each path just before the pass opens it; tests change the
  // disk there.
  std::function<void(const std::string&)> beforeOpen;

 private:
  std::unordered_set<std::string> folders_;
  std::unordered_map<std::string, bool> anchors_;
};

// A regular file inside root, reached without any symbolic link. The first
// form trusts what the pass has proved; the second starts from nothing.
bool safeLocalFile(const std::string& root, const std::string& path, componentTrust& trust);
bool safeLocalFile(const std::string& root, const std::string& path);

// Name and publisher not blank, marker a safe file inside the root.
bool validAnchor(const installationAnchor& anchor, componentTrust& trust);
bool validAnchor(const installationAnchor& anchor);

// The file at path opened for reading when it is a regular file inside
// root reached without any link, or nullptr. The test of the file itself
// and the opening are one step, so what is read from it is the file that
// was tested, whatever its name leads to later.
std::unique_ptr<platform::ReadOnlyFile> openSafeLocalFile(const std::string& root, const std::string& path,
                                                          componentTrust& trust);

// A safe file whose first two bytes are "MZ".
bool isPEFile(const std::string& root, const std::string& path, componentTrust& trust);
bool isPEFile(const std::string& root, const std::string& path);

}  // namespace qm::agent
