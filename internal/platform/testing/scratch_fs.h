// Building folder trees for tests and benchmarks, never linked into the
// agent. Paths are Windows path texts, as everywhere in the platform layer;
// the development host maps them like every other file query.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace qm::platform::testing {

// A fresh empty folder, as a Windows path. On the development host this
// also points QUENMORA_SIM_ROOT at a new simulated machine whose drive C:
// holds the folder.
Result<std::string> NewScratchFolder();

// Creates a folder and every missing folder above it.
Error MakeDirs(const std::string& path);
// Creates or replaces a file with these bytes.
Error WriteFileBytes(const std::string& path, const std::string& bytes);
// The same for a program: the system may start the file it writes.
Error WriteProgramBytes(const std::string& path, const std::string& bytes);
// Removes one file.
Error RemoveFile(const std::string& path);
// Creates a symbolic link at linkPath to the folder or file target.
Error MakeSymlink(const std::string& linkPath, const std::string& target);
// Gives the file target a second name, linkPath (a hard link).
Error MakeHardLink(const std::string& linkPath, const std::string& target);
// Creates a named pipe (FIFO) at path; the development host only.
Error MakeFifo(const std::string& path);
// Removes a scratch folder and everything in it (links are not followed).
void RemoveScratchFolder(const std::string& path);

}  // namespace qm::platform::testing
