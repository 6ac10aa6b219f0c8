// Whether the folders and the files that hold the configuration can be
// trusted, and the access lists the agent gives what is its own. Decided
// here from the facts the platform reads, on every host.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/folder_security.h"

namespace qm::agent {

// The folder part of a configuration path and the text a name in it is
// appended to; both empty for a bare file name (the current folder).
struct configFolder {
  std::string dir;     // as passed to the system ("C:\\x", "/tmp/x", "C:\\" or "")
  std::string prefix;  // "C:\\x\\", "/tmp/x/", "C:\\" or ""
};
configFolder configFolderOf(const std::string& path);

// "abrir configuração PATH: cause": every failure to use the configuration
// at path (the path in the caller's form) that is not a refusal of its own.
Error configOpenFailure(const std::string& path, const Error& cause);

// Whether folder (a full path) is agentFolder, the default configuration
// folder, whose names compare without regard to letter case, as Windows
// does.
bool isAgentFolder(const std::string& folder, const std::string& agentFolder);

// Refuses the configuration when a folder from its own up to the volume's
// root is a link or junction, or is owned by anyone but SYSTEM, the
// Administrators group, TrustedInstaller or the account running the agent:
// that someone could have prepared, or could later swap, what lies below
// it. The highest such folder is the one named. Missing folders pass (the
// file then cannot be opened anyway).
//
// A configuration folder other than agentFolder, which an administrator
// chose, is refused too when its list lets anyone else add or delete what
// it holds, or take the folder over (the rule for a program's folder,
// program_trust.h): the agent changes no list of a folder it did not make.
// agentFolder's own list is the agent's to set (configAccessPlan).
Error checkConfigFolders(const platform::ConfigFolderFacts& facts, const std::string& agentFolder = "");

// The folder to move out of the way before the configuration at the
// default folder agentFolder is used, "" for none: the highest of
// agentFolder and the folder above it ("Quenmora\Agent", "Quenmora")
// that checkConfigFolders would refuse as someone else's (a link or
// junction, or of a foreign owner), for a run that may change access
// lists (SYSTEM, an elevated administrator). Those two names are the
// agent's; whoever made them first holds nothing of the agent's there.
// Nothing is moved for a folder an administrator chose elsewhere, for a
// run that may not change lists, or when a folder above them (ProgramData,
// the volume's root) is at fault: those stay refused.
std::string folderToMoveAside(const platform::ConfigFolderFacts& facts, const std::string& agentFolder);

// Renames path (a file, a folder, or a link, itself and never its target)
// to a new name beside it, path followed by "-alheio-" and 16 random
// hexadecimal digits. Nothing in it is read, changed or deleted.
Error moveAside(const std::string& path);

// The facts of the configuration at path, as security reads them, once
// the folder folderToMoveAside names, if any, is moved aside and the
// agent's own folders are made in its place with the owner-only list
// (config_store.h). The facts are read again after such a move; at most
// one move is made per call.
Result<platform::ConfigFolderFacts> readConfigFolders(const platform::FolderSecurity& security, const std::string& path,
                                                      const std::string& agentFolder);

// Refuses a file of the configuration folder, as opened, named path in
// the message: a link or junction, anything but a regular file, a file
// with more than one name (a hard link carries whatever is done to it to
// the other name), or one owned by anyone but SYSTEM, the Administrators
// group or accountSid (the owner may always change its access list).
Error checkConfigFile(const platform::FileFacts& file, const std::string& path, const std::string& accountSid);

// The owner-only lists the agent sets before it reads; an empty text
// leaves that list as it is.
struct accessPlan {
  std::string folder;  // on the configuration folder, by its full path
  std::string file;    // on config.json, through the handle it is read from
};

// Only what is the agent's own gets its list: config.json, and the folder
// when it is agentFolder (the default configuration folder, in full); and
// only when the list it has lets anyone else in (listLetsOthersIn), so that
// a configuration already closed is read on a volume that cannot be
// written. A
// folder the agent makes has the same list from its creation on
// (config_store.h). Any other existing folder, such as ProgramData itself
// or a drive's root named by a mistyped -config, keeps its list: changing
// it would reach every file below it. An account that may not change
// access lists (a standard user) sets nothing.
accessPlan configAccessPlan(const platform::ConfigFolderFacts& facts, const std::string& agentFolder);

// Whether a list (access, or none at all) grants any right to anyone but
// SYSTEM, Administrators, TrustedInstaller and account: the owner-only
// list would then change it.
bool listLetsOthersIn(bool noAccessList, const std::vector<platform::AccessEntry>& access, const std::string& account);

// Opens file, a file of the configuration at configPath, once through
// security (how as FileOpening says), refuses it as checkConfigFile does,
// and gives it the list sddl through the same handle unless sddl is empty
// or its list lets nobody else in.
// A failure to open it or to set its list reads as configOpenFailure.
Result<std::unique_ptr<platform::SecuredFile>> openConfigFile(const platform::FolderSecurity& security,
                                                              const std::string& file, const std::string& configPath,
                                                              platform::FileOpening how, const std::string& accountSid,
                                                              const std::string& sddl);

}  // namespace qm::agent
