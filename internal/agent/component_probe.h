// Probing: the component files that each installation anchor's package
// carries in a few fixed places of its own folder, each proved safe and a
// PE file before it is recorded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "internal/agent/component_anchors.h"
#include "internal/agent/component_trust.h"
#include "internal/base/deadline.h"
#include "internal/base/error.h"

namespace qm::agent {

// One file found under an anchor.
struct componentFile {
  installationAnchor Anchor;
  std::string Path;
  std::string Kind;
  std::string VersionFile;
  std::string VersionText;
};

inline constexpr size_t kMaxComponentFiles = 2048;
inline constexpr std::uint64_t kMaxVersionFileSize = 65536;

// The component files under the anchors, in the order found, with every
// file test of the pass made through trust.
Result<std::vector<componentFile>> probeComponentFiles(const Deadline& deadline,
                                                       const std::vector<installationAnchor>& anchors,
                                                       componentTrust& trust);

// The paths a file-name pattern ('*', '?' and '[...]' classes, matched
// case-sensitively) names, in order. A plain path is its own match when it
// exists. A malformed pattern has no matches.
std::vector<std::string> expandComponentPattern(const std::string& pattern);

// The distinct files of one probing, bounded by kMaxComponentFiles.
class componentFileSet {
 public:
  // Appends the file unless its key (clean lower-cased path, zero byte,
  // kind) was seen; fails once the bound is reached.
  Error record(componentFile file);
  const std::vector<componentFile>& files() const { return files_; }
  std::vector<componentFile> take() { return std::move(files_); }

 private:
  std::unordered_set<std::string> keys_;
  std::vector<componentFile> files_;
};

}  // namespace qm::agent
