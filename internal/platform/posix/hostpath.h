// How the development-host stand-in maps Windows paths to host paths.
//
// QUENMORA_SIM_ROOT names a folder holding one folder per drive: the path
// X:\rest is $QUENMORA_SIM_ROOT/x/rest (drive letter in lower case), after
// the Windows path has been cleaned as Windows would. Each element is
// matched without regard to letter case when no entry of the exact name
// exists. UNC and device paths (\\...) map to nothing, and so do drive
// paths when the variable is unset. Any other path is a host path with its
// backslashes turned into slashes (so "-config /tmp/c.json" works).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/platform/posix/fd.h"

namespace qm::platform::posix {

std::optional<std::string> HostPath(std::string_view windowsPath);

// For a drive path whose exact spelling is known not to exist: the entry
// matched without regard to letter case, or nullopt when there is none
// (the path does not exist) or the path is no drive path.
std::optional<std::string> FoldedHostPath(std::string_view windowsPath);

// The host path of a path spelled exactly as given, without looking at the
// disk: what HostPath returns whenever that spelling exists.
std::optional<std::string> ExactHostPath(std::string_view windowsPath);

// The Windows drive path of a host path under QUENMORA_SIM_ROOT (the
// inverse of HostPath), or nullopt when it lies elsewhere.
std::optional<std::string> WindowsPathOf(std::string_view hostPath);

// "OP PATH: message" for a failed system call on a path.
Error PathError(const char* op, const std::string& path, int err);

// The host path of path, or the error every call on an unmapped path gets.
Result<std::string> MapPath(const char* op, const std::string& path);

// open(2) of a mapped path. As for status queries: the exact spelling
// first, the matching of names without regard to letter case only after a
// miss. On failure errno still tells why.
Result<Fd> OpenMapped(const std::string& path, int flags, mode_t mode = 0);

}  // namespace qm::platform::posix
