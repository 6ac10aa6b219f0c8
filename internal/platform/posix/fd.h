// File descriptors and folder streams, each owned by one object and closed
// when it goes.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "internal/base/error.h"
#include "internal/platform/unique_resource.h"

namespace qm::platform::posix {

struct FdTraits {
  using Raw = int;
  static constexpr int kNone = -1;
  static bool Valid(int fd) { return fd >= 0; }
  // errno tells why when closing failed.
  static bool Close(int fd) { return ::close(fd) == 0; }
};
using Fd = UniqueResource<FdTraits>;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// Reads from fd until n bytes are read or the file ends; path names it in
// an error.
Result<std::string> ReadAtMost(int fd, size_t n, const std::string& path);

}  // namespace qm::platform::posix
