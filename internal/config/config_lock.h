// One run at a time over the configuration: the lock that a run holds while
// it reads config.json, decides, talks to the service and rewrites the file.
//
// Two runs that each read, enroll and rewrite at once lose an enrollment:
// one stores a device token the other's enrollment has already replaced
// on the service. Every process that rewrites config.json from what it
// read (a -sync run that stores an identifier or enrolls, an installer
// writing the file) therefore holds this lock across the whole sequence; a
// process that only reads (-heartbeat, the -sync of an enrolled device)
// needs none, since every rewrite replaces the file in one step.
//
// The lock is a file lock on ".quenmora-config.lock" in the configuration
// folder, never a named object that any user could create first or hold.
// Only those who may open the lock file can take it: it is made with the
// owner-only list (and, when found, given it like config.json), in a
// folder where only SYSTEM and Administrators may create files (the
// default folder, whose list the agent sets first, or a folder an
// administrator chose, which is refused when anyone else may add files to
// it). It is opened as config.json is (config_folder.h): a link there, a
// file with another name, or one of a foreign owner is refused, except in
// the default folder by a run that may change access lists: there
// whatever someone else left under the lock's name before the folder was
// closed (a file, a link, a folder) is moved aside, as
// ".quenmora-config.lock-alheio-" and a random suffix (moveAside,
// config_folder.h), and the agent makes its own; so is a default folder
// someone else made (readConfigFolders). It stays in the folder between runs; the
// lock itself goes with the handle, at the latest when the process ends.
//
// Usage:
//   Result<configLock> lock = lockConfig(path, kConfigLockWait);  // config.h
//   if (lock.err) return lock.err;
//   ... readConfig(path), exchanges, writeConfig(path, cfg) ...
//   // released when lock goes out of scope (or at lock.value().release())
//
// The folder must exist before the lock is taken (no folder is made for a
// lock): a writer that may be the first, such as an installer, makes it
// first with platform::MakePrivateDirs (config_store.h), which gives it the
// owner-only list, as writeConfig would.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "internal/base/error.h"
#include "internal/platform/folder_security.h"

namespace qm::agent {

// The held lock. Move-only; released when destroyed.
class configLock {
 public:
  configLock() = default;
  explicit configLock(std::unique_ptr<platform::SecuredFile> file) : file_(std::move(file)) {}
  configLock(configLock&&) = default;
  configLock& operator=(configLock&&) = default;

  bool held() const { return file_ != nullptr; }
  // Releases the lock now.
  void release() { file_.reset(); }

 private:
  std::unique_ptr<platform::SecuredFile> file_;
};

// Takes the lock of the configuration at configPath (the path as the
// caller passes it to readConfig and writeConfig), waiting at most wait
// while another process (or another lock of this one) holds it. The
// configuration's folder must exist and pass the folder checks of
// readConfig. Errors: a refused folder or lock file as readConfig words
// them; "abrir configuração PATH: ..." when the lock file cannot be
// opened, made or locked; and, when the wait runs out,
// "configuração PATH em uso por outra execução do agente (esperou N s)".
Result<configLock> lockConfig(const std::string& configPath, std::chrono::milliseconds wait);
// The same through security instead of the running system, with
// agentFolder as the default configuration folder.
Result<configLock> lockConfig(const std::string& configPath, std::chrono::milliseconds wait,
                              const platform::FolderSecurity& security, const std::string& agentFolder);

}  // namespace qm::agent
