// Development-host stand-in for the platform layer.
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "internal/base/winpath.h"
#include "internal/platform/platform.h"
#include "internal/platform/posix/hostpath.h"

namespace qm::platform {

namespace {
Error WriteFd(int fd, std::string_view bytes, const char* name) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errorf("write %s: %s", {name, std::strerror(errno)});
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}
}  // namespace

Result<std::string> HostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) {
    return Errorf("ComputerNameEx: %s", {std::strerror(errno)});
  }
  std::string name(buf);
  if (auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
  return name;
}

std::optional<std::string> GetEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

Result<std::string> ExecutablePath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return Errorf("executable path: %s", {std::strerror(errno)});
  std::optional<std::string> win = posix::WindowsPathOf(std::string_view(buf, static_cast<size_t>(n)));
  if (!win) return Error::New("executable path: not under the simulated machine");
  return *win;
}

Result<std::string> SystemDirectory() {
  std::string root = GetEnv("SystemRoot").value_or("");
  if (root.empty()) root = "C:\\Windows";
  // Only a drive path names a folder of the simulated machine.
  if (winpath::VolumeNameLen(root) != 2 || !winpath::IsAbs(root)) {
    return Errorf("SystemRoot %q is not a full drive path", {root});
  }
  return winpath::Join({root, "System32"});
}

Error WriteStdout(std::string_view bytes) { return WriteFd(1, bytes, "/dev/stdout"); }
Error WriteStderr(std::string_view bytes) { return WriteFd(2, bytes, "/dev/stderr"); }

}  // namespace qm::platform
