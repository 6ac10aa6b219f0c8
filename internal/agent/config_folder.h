// Whether the folders that hold the configuration can be trusted, and the
// access lists the agent gives the folder and the file before it reads
// them. Decided here from the facts the platform reads, on every host.
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/folder_security.h"

namespace qm::agent {

// Refuses the configuration when a folder from its own up to the volume's
// root is a link or junction, or is owned by anyone but SYSTEM, the
// Administrators group, TrustedInstaller or the account running the agent:
// that someone could have prepared, or could later swap, what lies below
// it. The highest such folder is the one named. Missing folders pass (the
// file then cannot be opened anyway).
Error checkConfigFolders(const platform::ConfigFolderFacts& facts);

// One access list to set: the protected list sddl on path.
struct accessChange {
  std::string path;
  std::string sddl;
};

// What the agent sets before it reads the file, at every run: the
// owner-only list on the configuration folder and on the file, those of
// them that exist. An account that may not change access lists (a
// standard user) sets nothing and leaves them as they are.
std::vector<accessChange> configAccessChanges(const platform::ConfigFolderFacts& facts);

}  // namespace qm::agent
