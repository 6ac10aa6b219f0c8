#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "internal/platform/posix/fd.h"
#include "internal/platform/posix/hostpath.h"
#include "internal/platform/testing/scratch_fs.h"

namespace qm::platform::testing {

namespace {

std::string simRoot;

Error Fail(const char* op, const std::string& path) { return Errorf("%s %s: %s", {op, path, std::strerror(errno)}); }

Result<std::string> Host(const std::string& path) {
  std::optional<std::string> host = posix::HostPath(path);
  if (!host) return Errorf("no host path for %s", {path});
  return *host;
}

int RemoveEntry(const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }

}  // namespace

Result<std::string> NewScratchFolder() {
  std::string tmpl = "/tmp/qm-sim-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return Fail("mkdtemp", tmpl);
  simRoot = tmpl;
  ::setenv("QUENMORA_SIM_ROOT", tmpl.c_str(), 1);
  const std::string folder = "C:\\scratch";
  if (Error err = MakeDirs(folder)) return err;
  return folder;
}

Error MakeDirs(const std::string& path) {
  Result<std::string> host = Host(path);
  if (host.err) return host.err;
  for (size_t i = 1; i <= host.value().size(); ++i) {
    if (i < host.value().size() && host.value()[i] != '/') continue;
    std::string part = host.value().substr(0, i);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return Fail("mkdir", part);
  }
  return Error();
}

Error WriteFileBytes(const std::string& path, const std::string& bytes) {
  Result<std::string> host = Host(path);
  if (host.err) return host.err;
  posix::Fd fd(::open(host.value().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return Fail("create", path);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) return Fail("write", path);
    done += static_cast<size_t>(n);
  }
  return Error();
}

Error WriteProgramBytes(const std::string& path, const std::string& bytes) {
  if (Error err = WriteFileBytes(path, bytes)) return err;
  Result<std::string> host = Host(path);
  if (host.err) return host.err;
  if (::chmod(host.value().c_str(), 0755) != 0) return Fail("chmod", path);
  return Error();
}

Error RemoveFile(const std::string& path) {
  Result<std::string> host = Host(path);
  if (host.err) return host.err;
  if (::unlink(host.value().c_str()) != 0) return Fail("remove", path);
  return Error();
}

Error MakeSymlink(const std::string& linkPath, const std::string& target) {
  Result<std::string> link = Host(linkPath);
  if (link.err) return link.err;
  Result<std::string> to = Host(target);
  if (to.err) return to.err;
  if (::symlink(to.value().c_str(), link.value().c_str()) != 0) return Fail("symlink", linkPath);
  return Error();
}

Error MakeHardLink(const std::string& linkPath, const std::string& target) {
  Result<std::string> link = Host(linkPath);
  if (link.err) return link.err;
  Result<std::string> to = Host(target);
  if (to.err) return to.err;
  if (::link(to.value().c_str(), link.value().c_str()) != 0) return Fail("link", linkPath);
  return Error();
}

Error MakeFifo(const std::string& path) {
  Result<std::string> host = Host(path);
  if (host.err) return host.err;
  if (::mkfifo(host.value().c_str(), 0600) != 0) return Fail("mkfifo", path);
  return Error();
}

void RemoveScratchFolder(const std::string& path) {
  std::optional<std::string> host = posix::HostPath(path);
  if (host) ::nftw(host->c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  if (!simRoot.empty()) {
    ::nftw(simRoot.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    simRoot.clear();
  }
}

}  // namespace qm::platform::testing
