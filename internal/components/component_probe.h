// Probing: the component files that each installation anchor's package
// carries in a few fixed places of its own folder, each proved safe and a
// PE file before it is recorded.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "internal/components/component_anchors.h"
#include "internal/components/component_trust.h"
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

// What one user hive's anchors may add: at most this many files, within
// what the machine's files left of kMaxComponentFiles.
inline constexpr size_t kMaxHiveComponentFiles = 256;
// The time the user hives leave of the collection's deadline, for the
// metadata stage that follows probing.
inline constexpr std::chrono::seconds kMetadataStageReserve{10};

// The component files under the anchors, in the order found, with every
// file test of the pass made through trust. The machine-wide anchors are
// probed first, under the rules of kMaxComponentFiles and the deadline:
// breaking either fails the probing. Then each user hive's anchors, in
// the order the hives first appear, under their own bounds: at most
// kMaxHiveComponentFiles files, and an equal share of the time left
// before kMetadataStageReserve. A hive that breaks a bound, or whose
// version file cannot be read, adds nothing and the probing goes on.
// Anchors whose root (letter case aside) was probed already add nothing
// new and are passed over, so a folder is listed once however many
// anchors name it.
Result<std::vector<componentFile>> probeComponentFiles(const Deadline& deadline,
                                                       const std::vector<installationAnchor>& anchors,
                                                       componentTrust& trust);

// The paths a file-name pattern ('*', '?' and '[...]' classes, matched
// case-sensitively) names, in order. A plain path is its own match when it
// exists. A malformed pattern has no matches.
std::vector<std::string> expandComponentPattern(const std::string& pattern);

// The distinct files of one probing, bounded by kMaxComponentFiles or a
// lower limit that one origin's turn sets.
class componentFileSet {
 public:
  // Appends the file unless its key (clean lower-cased path, zero byte,
  // kind) was seen; fails once the limit is reached.
  Error record(componentFile file);
  // Files from now on are accepted only while fewer than `limit` are held
  // (kMaxComponentFiles at most).
  void limitTo(size_t limit) { limit_ = limit < kMaxComponentFiles ? limit : kMaxComponentFiles; }
  // Forgets the files recorded after the first `mark`, keys included.
  void dropFrom(size_t mark);
  size_t size() const { return files_.size(); }
  const std::vector<componentFile>& files() const { return files_; }
  std::vector<componentFile> take() { return std::move(files_); }

 private:
  std::unordered_set<std::string> keys_;
  std::vector<componentFile> files_;
  size_t limit_ = kMaxComponentFiles;
};

}  // namespace qm::agent
