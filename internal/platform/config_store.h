// Owner-only storage for the agent's configuration: private folders,
// exclusive temporary files replaced over their target in one step, and
// the system's cryptographic random source.
//
// On Windows the folders and files get, at creation, the protected access
// list of OwnerOnlySDDL (folder_security.h); on the development host the
// modes 0700 and 0600.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace qm::platform {

// Fills buf with n bytes from the system's cryptographic random source.
Error RandomBytes(void* buf, size_t n);

// Creates dir and its missing parents with owner-only access. Folders that
// exist are left as they are.
Error MakePrivateDirs(const std::string& dir);

// A new file open for writing.
class NewFile {
 public:
  virtual ~NewFile() = default;
  // Owner-only access (mode 0600; on Windows already set at creation).
  virtual Error RestrictAccess() = 0;
  virtual Error Write(std::string_view bytes) = 0;
  // Flushes the content to stable storage.
  virtual Error Sync() = 0;
  // Closes the file; later calls do nothing.
  virtual Error Close() = 0;
};

// Creates path, which must not exist yet, with owner-only access. When it
// exists, *exists is set and the error returned.
Result<std::unique_ptr<NewFile>> CreateNewFile(const std::string& path, bool* exists);

// Renames from onto to, replacing a file at to in one step (on Windows
// with write-through).
Error RenameOver(const std::string& from, const std::string& to);

// Renames from to to, a name that must not exist yet (a file or a
// folder, on the same volume); a link or junction at from is renamed
// itself, never its target.
Error RenameToNew(const std::string& from, const std::string& to);

// Removes a file; a missing file is no error.
Error RemoveFile(const std::string& path);

// Removes the folder dir and everything in it; a missing dir is no error.
// A link or junction at dir is refused and left, nothing removed. One
// found below dir is removed itself, never followed: nothing outside dir
// is touched, whatever stands in it. On Windows each folder is held open,
// and cannot be renamed or replaced, while what it holds is removed.
Error RemoveFolderTree(const std::string& dir);

}  // namespace qm::platform
