// Whether a program found on disk may be run by the agent, decided from the
// facts the platform reads (program_security.h), on every host.
#pragma once

#include "internal/platform/program_security.h"

namespace qm::agent {

// True when nobody but the machine's administrators could have put the
// program there or could change it: the file and every folder above it up
// to the volume's root are owned by SYSTEM, the Administrators group,
// TrustedInstaller or the account running the agent, none is a link or
// junction, and none lets anyone else replace what the path leads to.
//
// Rights that let someone else replace it: on the file, to write, append,
// delete, change its access list or owner (or the generic write and all);
// on the folder holding it, also to add a file or subfolder (a DLL beside
// a program is loaded by it) or to delete what it holds; on each folder
// above, to delete or rename what it holds, itself, its access list or its
// owner. Adding a new entry to a folder higher up replaces nothing on the
// way, and the root of every Windows volume lets users add folders.
//
// "Anyone else" is every account and group but SYSTEM, Administrators,
// TrustedInstaller, the running account, and CREATOR OWNER and OWNER
// RIGHTS (which stand for the owner, already checked). An element without
// any access list lets everyone do everything. An empty chain (a system
// with no owners of this kind) has nothing to refuse.
bool trustedProgram(const platform::ProgramFacts& facts);

// The rights above that let someone else replace what a folder holds: add
// a file or subfolder, delete or rename what it holds, delete or rename
// the folder itself, change its access list or owner.
std::uint32_t folderReplacingRights();

// Whether an access list (access, or none at all when noAccessList) lets
// anyone else, as above, hold one of rights.
bool othersHold(bool noAccessList, const std::vector<platform::AccessEntry>& access, std::uint32_t rights,
                const std::string& account);

}  // namespace qm::agent
