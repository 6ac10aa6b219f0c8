#include "internal/agent/config.h"

#include "internal/base/winpath.h"
#include "internal/platform/platform.h"

namespace qm::agent {

std::string DefaultConfigPath() {
  std::string root = platform::GetEnv("ProgramData").value_or("");
  if (root.empty()) root = "C:\\ProgramData";
  return winpath::Join({root, "Quenmora", "Agent", "config.json"});
}

}  // namespace qm::agent
