// From found files to component entries: the request and the reading of
// the metadata script, the checks that it answers exactly what was asked
// and that no file changed meanwhile, and the entries themselves.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/components/component_probe.h"
#include "internal/components/component_trust.h"
#include "internal/inventory/inventory_records.h"
#include "internal/base/error.h"

namespace qm::agent {

// The version-resource data of one file, as the metadata script reports it.
struct fileMetadata {
  std::string Path;        // exactly as it was sent to the script
  std::string Product;     // ProductName
  std::string Company;     // CompanyName
  std::string Version;     // ProductVersion
  std::string Error = {};  // why the file could not be described ("missing", "unreadable"); empty when it was
};

// Reads the metadata script's output: a JSON list of rows (null: none).
// A decoding failure is the JSON reader's error.
Result<std::vector<fileMetadata>> parseComponentMetadata(std::string_view data);

// The paths to describe: each found file's path once, the first spelling
// of paths that differ in letter case only.
std::vector<std::string> componentMetadataPaths(const std::vector<componentFile>& files);

// The paths to describe, by origin: the machine-wide files' paths, and
// apart those of the user hives' files that no machine-wide file shares
// (each once, in the first spelling, as componentMetadataPaths).
struct componentPathsByOrigin {
  std::vector<std::string> Machine;
  std::vector<std::string> User;
};
componentPathsByOrigin componentMetadataPathsByOrigin(const std::vector<componentFile>& files);

// The metadata script's input: the paths as one JSON array of texts.
std::string componentMetadataRequest(const std::vector<std::string>& paths);

// Whether the rows describe exactly the requested paths, each once (in any
// order, letter case aside).
Error checkComponentMetadata(const std::vector<std::string>& paths, const std::vector<fileMetadata>& rows);

// Tests every found file and its anchor again after the metadata stage, as
// one pass through trust; a file whose metadata row says it could not be
// described fails too. A user hive's file that fails is left out of files:
// it costs only that user's contribution. A machine-wide file that fails
// fails the collection.
Error recheckComponentFiles(std::vector<componentFile>& files, const std::vector<fileMetadata>& metadata,
                            componentTrust& trust);

// The component entries of the files that still pass their tests (one
// pass through trust) and that the metadata shows to be known components,
// in file order.
std::vector<Software> componentsFromFiles(const std::vector<componentFile>& files,
                                          const std::vector<fileMetadata>& metadata, componentTrust& trust);

// The version that a Zenmap version file declares in its one VERSION
// line; empty when there is none or more than one.
std::string parseZenmapVersion(std::string_view text);

}  // namespace qm::agent
