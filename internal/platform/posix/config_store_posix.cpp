#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "internal/platform/config_store.h"
#include "internal/platform/posix/fd.h"
#include "internal/platform/posix/hostpath.h"

namespace qm::platform {

namespace {

using posix::Fd;
using posix::MapPath;
using posix::PathError;

// mkdir -p with mode 0700 for what it creates.
int MakeDirs(const std::string& host) {
  struct stat st;
  if (::stat(host.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  size_t end = host.size();
  while (end > 1 && host[end - 1] == '/') --end;
  size_t slash = host.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    if (int e = MakeDirs(host.substr(0, slash))) return e;
  }
  if (::mkdir(host.c_str(), 0700) != 0) {
    int e = errno;
    if (::lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return e;
  }
  return 0;
}

class PosixNewFile : public NewFile {
 public:
  PosixNewFile(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  Error RestrictAccess() override {
    if (::fchmod(fd_.get(), 0600) != 0) return PathError("chmod", path_, errno);
    return {};
  }
  Error Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return PathError("write", path_, errno);
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
  Error Sync() override {
    if (::fsync(fd_.get()) != 0) return PathError("sync", path_, errno);
    return {};
  }
  Error Close() override {
    if (!fd_.Close()) return PathError("close", path_, errno);
    return {};
  }

 private:
  Fd fd_;
  std::string path_;
};

// Empties the folder dirFd holds, each entry reached relative to it and
// never through a link: a link is unlinked itself, a folder opened with
// O_NOFOLLOW and emptied before it goes. Returns 0 or the errno; *where
// names the entry at fault, below shown.
int EmptyFolder(int dirFd, const std::string& shown, std::string* where) {
  const auto failed = [where](const std::string& at) {
    const int e = errno;
    *where = at;
    return e;
  };
  std::vector<std::string> names;
  {
    Fd listing(::dup(dirFd));
    if (!listing) return failed(shown);
    posix::Dir d(::fdopendir(listing.get()));
    if (!d) return failed(shown);
    listing.Release();
    while (dirent* e = ::readdir(d.get())) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
  }
  for (const std::string& n : names) {
    const std::string path = shown + "\\" + n;
    struct stat st;
    if (::fstatat(dirFd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failed(path);
    if (S_ISDIR(st.st_mode)) {
      Fd child(::openat(dirFd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child) return failed(path);
      if (int e = EmptyFolder(child.get(), path, where)) return e;
      if (::unlinkat(dirFd, n.c_str(), AT_REMOVEDIR) != 0) return failed(path);
    } else if (::unlinkat(dirFd, n.c_str(), 0) != 0) {
      return failed(path);
    }
  }
  return 0;
}

}  // namespace

Error RandomBytes(void* buf, size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ssize_t got = ::getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Errorf("getrandom: %s", {std::strerror(errno)});
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  return {};
}

Error MakePrivateDirs(const std::string& dir) {
  Result<std::string> host = MapPath("mkdir", dir);
  if (host.err) return host.err;
  if (int e = MakeDirs(host.value())) return PathError("mkdir", dir, e);
  return {};
}

Result<std::unique_ptr<NewFile>> CreateNewFile(const std::string& path, bool* exists) {
  *exists = false;
  Result<std::string> host = MapPath("open", path);
  if (host.err) return host.err;
  Fd fd(::open(host.value().c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) {
    int e = errno;
    *exists = e == EEXIST;
    return PathError("open", path, e);
  }
  return std::unique_ptr<NewFile>(new PosixNewFile(std::move(fd), path));
}

Error RenameOver(const std::string& from, const std::string& to) {
  Result<std::string> hf = MapPath("rename", from);
  if (hf.err) return hf.err;
  Result<std::string> ht = MapPath("rename", to);
  if (ht.err) return ht.err;
  if (::rename(hf.value().c_str(), ht.value().c_str()) != 0) {
    return Errorf("rename %s %s: %s", {from, to, std::strerror(errno)});
  }
  return {};
}

Error RenameToNew(const std::string& from, const std::string& to) {
  Result<std::string> hf = MapPath("rename", from);
  if (hf.err) return hf.err;
  Result<std::string> ht = MapPath("rename", to);
  if (ht.err) return ht.err;
  if (::renameat2(AT_FDCWD, hf.value().c_str(), AT_FDCWD, ht.value().c_str(), RENAME_NOREPLACE) != 0) {
    return Errorf("rename %s %s: %s", {from, to, std::strerror(errno)});
  }
  return {};
}

Error RemoveFile(const std::string& path) {
  Result<std::string> host = MapPath("remove", path);
  if (host.err) return host.err;
  if (::unlink(host.value().c_str()) != 0 && errno != ENOENT) return PathError("remove", path, errno);
  return {};
}

Error RemoveFolderTree(const std::string& dir) {
  Result<Fd> top = posix::OpenMapped(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (top.err) {
    if (errno == ENOENT) return {};
    if (errno == ELOOP || errno == ENOTDIR) return Errorf("remove %s: a link, a junction or no folder", {dir});
    return top.err;
  }
  std::string where;
  if (int e = EmptyFolder(top.value().get(), dir, &where)) return PathError("remove", where, e);
  Result<std::string> host = MapPath("remove", dir);
  if (host.err) return host.err;
  // rmdir never follows a link that might stand at the name by now.
  if (::rmdir(host.value().c_str()) != 0) return PathError("remove", dir, errno);
  return {};
}

}  // namespace qm::platform
