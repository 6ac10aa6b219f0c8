#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "internal/platform/files.h"
#include "internal/platform/posix/fd.h"
#include "internal/platform/posix/hostpath.h"

namespace qm::platform {

namespace {

using posix::Fd;
using posix::MapPath;
using posix::OpenMapped;
using posix::PathError;

FileStatus FromStat(const struct stat& st) {
  FileStatus s;
  s.size = static_cast<std::uint64_t>(st.st_size);
  if (S_ISREG(st.st_mode)) {
    s.type = FileType::Regular;
  } else if (S_ISDIR(st.st_mode)) {
    s.type = FileType::Directory;
  } else if (S_ISLNK(st.st_mode)) {
    s.type = FileType::Link;
  } else {
    s.type = FileType::Other;
  }
  return s;
}

Result<FileStatus> StatWith(const char* op, const std::string& path, bool follow) {
  struct stat st;
  auto query = [&](const std::string& host) { return follow ? ::stat(host.c_str(), &st) : ::lstat(host.c_str(), &st); };
  // The exact spelling answers at once when it exists; only a miss needs
  // the matching of names without regard to letter case.
  std::optional<std::string> exact = posix::ExactHostPath(path);
  if (exact && query(*exact) == 0) return FromStat(st);
  if (exact && errno == ENOENT && path.size() >= 2 && path[1] == ':') {
    std::optional<std::string> folded = posix::FoldedHostPath(path);
    if (!folded) return PathError(op, path, ENOENT);
    if (query(*folded) != 0) return PathError(op, path, errno);
    return FromStat(st);
  }
  Result<std::string> host = MapPath(op, path);
  if (host.err) return host.err;
  if (query(host.value()) != 0) return PathError(op, path, errno);
  return FromStat(st);
}

class PosixFile : public ReadOnlyFile {
 public:
  PosixFile(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  Result<std::string> ReadAtMost(size_t n) override { return posix::ReadAtMost(fd_.get(), n, path_); }
  Result<std::uint64_t> Size() override {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return PathError("stat", path_, errno);
    return static_cast<std::uint64_t>(st.st_size);
  }

 private:
  Fd fd_;
  std::string path_;
};

}  // namespace

Result<FileStatus> Lstat(const std::string& path) { return StatWith("lstat", path, false); }
Result<FileStatus> Stat(const std::string& path) { return StatWith("stat", path, true); }

Result<std::unique_ptr<ReadOnlyFile>> OpenRead(const std::string& path) {
  Result<Fd> fd = OpenMapped(path, O_RDONLY | O_CLOEXEC);
  if (fd.err) return fd.err;
  struct stat st;
  if (::fstat(fd.value().get(), &st) == 0 && S_ISDIR(st.st_mode)) {  // as on Windows, a folder does not open as a file
    return PathError("read", path, EISDIR);
  }
  return std::unique_ptr<ReadOnlyFile>(new PosixFile(std::move(fd.value()), path));
}

Result<std::unique_ptr<ReadOnlyFile>> OpenRegularNoFollow(const std::string& path) {
  // O_NONBLOCK: a pipe opens at once, to be refused below.
  Result<Fd> fd = OpenMapped(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd.err) return fd.err;
  struct stat st;
  const int err = ::fstat(fd.value().get(), &st) != 0 ? errno
                  : S_ISREG(st.st_mode)               ? 0
                  : S_ISDIR(st.st_mode)               ? EISDIR
                                                      : EINVAL;
  if (err != 0) return PathError("open", path, err);
  return std::unique_ptr<ReadOnlyFile>(new PosixFile(std::move(fd.value()), path));
}

Result<std::vector<std::string>> ReadDirNames(const std::string& path) {
  // The exact spelling first, as for status queries.
  std::optional<std::string> exact = posix::ExactHostPath(path);
  posix::Dir d(exact ? ::opendir(exact->c_str()) : nullptr);
  if (!d && (!exact || errno == ENOENT)) {
    Result<std::string> host = MapPath("open", path);
    if (host.err) return host.err;
    d.reset(::opendir(host.value().c_str()));
  }
  if (!d) return PathError("open", path, errno);
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* e = ::readdir(d.get())) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  if (errno != 0) return PathError("readdir", path, errno);
  return names;
}

}  // namespace qm::platform
