// Who owns the folders and files that hold the configuration, and the one
// change the agent makes to them: an access list of its own.
//
// The agent runs as SYSTEM, and any local user may create folders under
// ProgramData: a folder someone else prepared, or a link they left on the
// way, would let them read the credentials or swap the file. The facts are
// read here; what to make of them is decided by portable code, so that the
// decision can be tested on any host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/program_security.h"

namespace qm::platform {

// The owners trusted besides the running account, as SID texts.
inline constexpr std::string_view kSystemSid = "S-1-5-18";
inline constexpr std::string_view kAdministratorsSid = "S-1-5-32-544";
inline constexpr std::string_view kTrustedInstallerSid =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// One folder on the way from the configuration folder to its volume's root.
struct FolderFacts {
  FolderFacts() = default;
  FolderFacts(std::string path, bool exists, bool link, std::string ownerSid, bool noAccessList = false,
              std::vector<AccessEntry> access = {})
      : path(std::move(path)),
        exists(exists),
        link(link),
        ownerSid(std::move(ownerSid)),
        noAccessList(noAccessList),
        access(std::move(access)) {}
  std::string path;      // full path
  bool exists = false;   // the other members are meaningful only when true
  bool link = false;     // a reparse point: symbolic link, junction or mount point
  std::string ownerSid;  // the owner, as an SID text ("S-1-5-18")
  // Its access list, as for a program's folders (program_security.h);
  // none read where the system has no lists of this kind.
  bool noAccessList = false;
  std::vector<AccessEntry> access;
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

// A file of the configuration folder as its handle shows it.
struct FileFacts {
  bool link = false;            // a link or other reparse point: the other members are not meaningful
  bool regular = false;         // a regular file on disk (no folder, device or pipe)
  std::uint32_t linkCount = 0;  // the names it has: more than one for a hard link
  std::string ownerSid;         // the owner, as an SID text
  bool noAccessList = false;    // its access list, as for a folder
  std::vector<AccessEntry> access;
};

// A file opened once, without following a link at its name: what is
// checked, changed, read and locked is that one file, whatever its name
// comes to lead to meanwhile. Closed, and its lock released, when
// destroyed.
class SecuredFile {
 public:
  virtual ~SecuredFile() = default;
  // Read when the file was opened.
  virtual const FileFacts& Facts() const = 0;
  // As FolderSecurity::SetAccessList, on the file this handle holds, even
  // when it was opened without changeAccess (the right is then asked for
  // on the same file at this call).
  virtual Error SetAccessList(const std::string& sddl) = 0;
  // Reads from the start until n bytes are read or the file ends.
  virtual Result<std::string> ReadAtMost(size_t n) = 0;
  // Takes the exclusive lock on the file without waiting: false when
  // another handle, of this process or another, holds it. Every process
  // that takes it opens the file the same way, so the lock stands for
  // whatever they agree it guards.
  virtual Result<bool> TryLock() = 0;
};

enum class FileOpening {
  Existing,  // the file must exist
  // The file is created when missing, with the owner-only list of
  // OwnerOnlySDDL (mode 0600 on the development host).
  CreateOwnerOnly,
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
  // Opens path for reading without following a link at its name (folders
  // above it are followed; checkConfigFolders judges them). A link there
  // opens as itself, with Facts().link set, or, where the system cannot
  // open a link as itself, as a handle that only reports that. changeAccess
  // asks for the right to change the file's list as well: opening then
  // fails where that right is missing.
  virtual Result<std::unique_ptr<SecuredFile>> OpenFile(const std::string& path, FileOpening how,
                                                        bool changeAccess) const = 0;
};

// The running system. The development host has no owners of this kind: it
// reports no folder to check and no right to change access lists; a file's
// owner is the superuser as SYSTEM and any other account as S-1-22-1-UID
// (the form Samba gives Unix accounts), and so is the running account.
const FolderSecurity& SystemFolderSecurity();

// The protected access list, in SDDL, that grants full access to SYSTEM,
// the Administrators group and accountSid, and to nobody else. For a
// folder (folder=true) the entries pass on to what it holds.
std::string OwnerOnlySDDL(std::string_view accountSid, bool folder);

}  // namespace qm::platform
