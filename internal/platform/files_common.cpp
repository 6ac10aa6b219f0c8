// The file reads that both targets build from their own open and read.
#include "internal/platform/files.h"

namespace qm::platform {

Result<std::string> ReadWholeFile(const std::string& path) {
  Result<std::unique_ptr<ReadOnlyFile>> f = OpenRead(path);
  if (f.err) return f.err;
  return f.value()->ReadAtMost(static_cast<size_t>(-1));
}

}  // namespace qm::platform
