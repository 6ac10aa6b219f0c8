// The development host: the stand-in keeps its owner-only modes from
// creation, and folders have no access lists of the Windows kind. The
// configuration folder itself is reported with its owner, and the
// superuser, who stands for SYSTEM, may change lists as SYSTEM may on
// Windows, so that the agent's own folder is taken over here as there.
// There is no list to change: the modes are already the owner's only.
// Files are opened as on Windows, once and without following a link at
// their name, so that the file checks and the lock behave alike on both
// hosts.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/platform/folder_security.h"
#include "internal/platform/posix/fd.h"
#include "internal/platform/posix/hostpath.h"

namespace qm::platform {

namespace {

using posix::Fd;
using posix::PathError;

// The superuser stands for SYSTEM; any other account takes the form Samba
// gives Unix accounts.
std::string AccountSid(uid_t uid) { return uid == 0 ? std::string(kSystemSid) : "S-1-22-1-" + std::to_string(uid); }

class HostFile : public SecuredFile {
 public:
  HostFile(Fd fd, std::string path, FileFacts facts)
      : fd_(std::move(fd)), path_(std::move(path)), facts_(std::move(facts)) {}
  const FileFacts& Facts() const override { return facts_; }
  Error SetAccessList(const std::string& /*sddl*/) override {
    return Errorf("set access list %s: not on this system", {path_});
  }
  Result<std::string> ReadAtMost(size_t n) override {
    if (!fd_) return PathError("read", path_, ELOOP);
    if (::lseek(fd_.get(), 0, SEEK_SET) < 0) return PathError("read", path_, errno);
    return posix::ReadAtMost(fd_.get(), n, path_);
  }
  Result<bool> TryLock() override {
    if (!fd_) return PathError("lock", path_, ELOOP);
    // flock belongs to this open file, so a second handle in the same
    // process is kept out too, as on Windows.
    for (;;) {
      if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return true;
      if (errno == EWOULDBLOCK) return false;
      if (errno != EINTR) return PathError("lock", path_, errno);
    }
  }

 private:
  Fd fd_;
  std::string path_;
  FileFacts facts_;
};

class HostFolderSecurity : public FolderSecurity {
 public:
  Result<ConfigFolderFacts> Read(const std::string& dir, const std::string& file) const override {
    ConfigFolderFacts facts;
    facts.file = file;
    facts.accountSid = AccountSid(::geteuid());
    facts.mayChangeAccess = ::geteuid() == 0;
    if (dir.empty()) return facts;
    struct stat st;
    const std::string host = posix::HostPath(dir).value_or(dir);
    if (::lstat(host.c_str(), &st) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return PathError("stat", dir, errno);
      facts.folders.emplace_back(dir, false, false, "");
      return facts;
    }
    facts.folders.emplace_back(dir, true, S_ISLNK(st.st_mode), AccountSid(st.st_uid));
    return facts;
  }
  Error SetAccessList(const std::string& path, const std::string& /*sddl*/) const override {
    if (::geteuid() == 0) return {};  // the owner-only mode stays as it was made
    return Errorf("set access list %s: not on this system", {path});
  }
  Result<std::unique_ptr<SecuredFile>> OpenFile(const std::string& path, FileOpening how,
                                                bool /*changeAccess*/) const override {
    // Read access is enough for the lock, and opens on a read-only volume.
    // O_NONBLOCK: a pipe opens at once, to be refused by its facts.
    int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    if (how == FileOpening::CreateOwnerOnly) flags |= O_CREAT;
    Result<Fd> fd = posix::OpenMapped(path, flags, 0600);
    FileFacts facts;
    if (fd.err) {
      // A link at the name does not open; it is reported as what it is.
      if (errno != ELOOP) return fd.err;
      facts.link = true;
      return std::unique_ptr<SecuredFile>(new HostFile(Fd(), path, facts));
    }
    struct stat st;
    if (::fstat(fd.value().get(), &st) != 0) return PathError("stat", path, errno);
    facts.regular = S_ISREG(st.st_mode);
    facts.linkCount = static_cast<std::uint32_t>(st.st_nlink);
    facts.ownerSid = AccountSid(st.st_uid);
    return std::unique_ptr<SecuredFile>(new HostFile(std::move(fd.value()), path, facts));
  }
};

}  // namespace

const FolderSecurity& SystemFolderSecurity() {
  static const HostFolderSecurity system;
  return system;
}

}  // namespace qm::platform
