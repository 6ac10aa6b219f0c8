// Reading the file system. Paths are Windows path texts (UTF-8); the
// development-host stand-in maps them to host paths (see hostpath.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace qm::platform {

enum class FileType {
  Regular,
  Directory,
  Link,  // a symbolic link; on Windows every reparse point (junctions, mount points...)
  Other,
};

struct FileStatus {
  FileType type = FileType::Other;
  std::uint64_t size = 0;
};

// The status of the path itself: a link is reported as a link.
Result<FileStatus> Lstat(const std::string& path);
// The status of what the path leads to, links followed.
Result<FileStatus> Stat(const std::string& path);

// A file opened for reading; closed when destroyed.
class ReadOnlyFile {
 public:
  virtual ~ReadOnlyFile() = default;
  // Reads until n bytes are read or the file ends.
  virtual Result<std::string> ReadAtMost(size_t n) = 0;
  // The size of the opened file, whatever its name leads to now.
  virtual Result<std::uint64_t> Size() = 0;
};
Result<std::unique_ptr<ReadOnlyFile>> OpenRead(const std::string& path);
// Opens a regular file for reading without following a link at the path's
// last element, in one step: a link there, a folder or anything else that
// is no regular file is refused, as a missing file is. (Folders above the
// last element are followed as usual.) On Windows an open that would have
// to break another handle's oplock fails at once instead of waiting.
Result<std::unique_ptr<ReadOnlyFile>> OpenRegularNoFollow(const std::string& path);

// The whole content of a file.
Result<std::string> ReadWholeFile(const std::string& path);

// The names in a folder ("." and ".." left out), in the order the system
// lists them.
Result<std::vector<std::string>> ReadDirNames(const std::string& path);

}  // namespace qm::platform
