// Component discovery, portable part: the rule table and identity keys,
// installation anchors, safe probing of files under them, and the merge
// into the platform list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "internal/agent/inventory_records.h"
#include "internal/base/deadline.h"
#include "internal/base/error.h"

namespace qm::agent {

// ------------------------------------------------------------ rules

struct componentRule {
  std::string_view Kind;
  std::string_view Name;
  std::string_view Publisher;
  std::vector<std::string_view> Products;
  std::vector<std::string_view> Publishers;
  std::vector<std::string_view> Patterns;
};

// The publisher names of the Nmap project.
extern const std::vector<std::string_view> nmapPublishers;

// The five component rules, in search order.
extern const std::vector<componentRule> componentRules;

// Keeps ASCII letters (lower-cased) and digits, drops everything else.
std::string componentWord(std::string_view s);

// True when an element of list folds to the same word as s.
bool containsComponentWord(const std::vector<std::string_view>& list, std::string_view s);

// Trimmed and lower-cased; a purely numeric version also loses every
// trailing ".0".
std::string normalizedComponentVersion(std::string_view v);

// The identity key of a known component entry: folded rule name, zero
// byte, folded rule publisher, zero byte, normalised version. nullopt when
// the entry is no known component.
std::optional<std::string> componentIdentity(const Software& entry);

// The platform entries followed by the component entries that the platform
// list lacks.
std::vector<Software> mergeComponentInventory(const std::vector<Software>& platform,
                                              const std::vector<Software>& components);

// ---------------------------------------------------------- anchors

// A package folder that the uninstall registry proves: the package's name
// and publisher, its root folder and one existing file inside it.
struct installationAnchor {
  std::string Name;
  std::string Publisher;
  std::string Root;
  std::string Marker;
};

inline constexpr size_t kMaxInstallationAnchors = 5000;

// Reads the anchors script's output.
Result<std::vector<installationAnchor>> parseInstallationAnchors(std::string_view data);

// True when the anchor is the Nmap package.
bool nmapAnchor(const installationAnchor& anchor);

// ---------------------------------------------------------- probing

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

// A regular file inside root, reached without any symbolic link.
bool safeLocalFile(const std::string& root, const std::string& path);
// Name and publisher not blank, marker a safe file inside the root.
bool validAnchor(const installationAnchor& anchor);
// A safe file whose first two bytes are "MZ".
bool isPEFile(const std::string& root, const std::string& path);

// The component files under the anchors, in the order found.
Result<std::vector<componentFile>> probeComponentFiles(const Deadline& deadline,
                                                       const std::vector<installationAnchor>& anchors);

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

// -------------------------------------------------------- collection

// The version-resource data of one file, as the metadata script reports it.
struct fileMetadata {
  std::string Path;     // exactly as it was sent to the script
  std::string Product;  // ProductName
  std::string Company;  // CompanyName
  std::string Version;  // ProductVersion
};

// Reads the metadata script's output: a JSON list of rows (null: none).
// A decoding failure is the JSON reader's error.
Result<std::vector<fileMetadata>> parseComponentMetadata(std::string_view data);

// The paths to describe: each found file's path once, the first spelling
// of paths that differ in letter case only.
std::vector<std::string> componentMetadataPaths(const std::vector<componentFile>& files);

// The metadata script's input: the paths as one JSON array of texts.
std::string componentMetadataRequest(const std::vector<std::string>& paths);

// Whether the rows describe exactly the requested paths, each once (in any
// order, letter case aside).
Error checkComponentMetadata(const std::vector<std::string>& paths, const std::vector<fileMetadata>& rows);

// Tests every found file and its anchor again after the metadata stage.
Error recheckComponentFiles(const std::vector<componentFile>& files);

// The component entries of the files that still pass their tests and that
// the metadata shows to be known components, in file order.
std::vector<Software> componentsFromFiles(const std::vector<componentFile>& files,
                                          const std::vector<fileMetadata>& metadata);

// The version that a Zenmap version file declares in its one VERSION
// line; empty when there is none or more than one.
std::string parseZenmapVersion(std::string_view text);

// File-system calls made by probing since the last reset (for tests and
// benchmarks).
struct componentProbeCounters {
  std::uint64_t candidates = 0;   // paths tested with safeLocalFile
  std::uint64_t statQueries = 0;  // status queries, with or without following links
  std::uint64_t opens = 0;        // files opened for reading
  std::uint64_t listings = 0;     // folders listed
};
componentProbeCounters& probeCounters();

}  // namespace qm::agent
