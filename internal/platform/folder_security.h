// Who owns the folders that hold the configuration, and the one change the
// agent makes to them: an access list of its own.
//
// The agent runs as SYSTEM, and any local user may create folders under
// ProgramData: a folder someone else prepared, or a link they left on the
// way, would let them read the credentials or swap the file. The facts are
// read here; what to make of them is decided by portable code, so that the
// decision can be tested on any host.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace qm::platform {

// The owners trusted besides the running account, as SID texts.
inline constexpr std::string_view kSystemSid = "S-1-5-18";
inline constexpr std::string_view kAdministratorsSid = "S-1-5-32-544";
inline constexpr std::string_view kTrustedInstallerSid =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// One folder on the way from the configuration folder to its volume's root.
struct FolderFacts {
  std::string path;      // full path
  bool exists = false;   // the other members are meaningful only when true
  bool link = false;     // a reparse point: symbolic link, junction or mount point
  std::string ownerSid;  // the owner, as an SID text ("S-1-5-18")
};

struct ConfigFolderFacts {
  // The configuration folder first, then each folder above it; the
  // volume's root last.
  std::vector<FolderFacts> folders;
  std::string file;  // the configuration file's full path
  bool fileExists = false;
  std::string accountSid;  // the account running the agent
  // The account may change access lists: SYSTEM, or an administrator
  // whose token holds the Administrators group (elevated).
  bool mayChangeAccess = false;
};

class FolderSecurity {
 public:
  virtual ~FolderSecurity() = default;
  // The facts about dir, the configuration folder ("" for the current
  // folder), and file, the configuration file in it. A folder that cannot
  // be opened for any reason but its absence is an error.
  virtual Result<ConfigFolderFacts> Read(const std::string& dir, const std::string& file) const = 0;
  // Replaces the access list of path with the one sddl describes, cutting
  // what it inherits from above. A link at path is changed itself, never
  // followed.
  virtual Error SetAccessList(const std::string& path, const std::string& sddl) const = 0;
};

// The running system. The development host has no owners of this kind: it
// reports no folder to check and no right to change access lists.
const FolderSecurity& SystemFolderSecurity();

// The protected access list, in SDDL, that grants full access to SYSTEM,
// the Administrators group and accountSid, and to nobody else. For a
// folder (folder=true) the entries pass on to what it holds.
std::string OwnerOnlySDDL(std::string_view accountSid, bool folder);

}  // namespace qm::platform
