#include "internal/platform/posix/fd.h"

#include <errno.h>

#include <algorithm>

#include "internal/platform/posix/hostpath.h"

namespace qm::platform::posix {

Result<std::string> ReadAtMost(int fd, size_t n, const std::string& path) {
  std::string out;
  char buf[65536];
  while (out.size() < n) {
    size_t want = std::min(sizeof buf, n - out.size());
    ssize_t got = ::read(fd, buf, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return PathError("read", path, errno);
    }
    if (got == 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

}  // namespace qm::platform::posix
