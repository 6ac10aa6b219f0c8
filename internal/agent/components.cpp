// Component rules, identity and merging.
#include "internal/agent/collectors.h"

namespace qm::agent {

// Until component identity exists every component entry is kept; the
// de-duplication that follows removes exact repeats.
std::vector<Software> mergeComponentInventory(const std::vector<Software>& platform,
                                              const std::vector<Software>& components) {
  std::vector<Software> out;
  out.reserve(platform.size() + components.size());
  out.insert(out.end(), platform.begin(), platform.end());
  out.insert(out.end(), components.begin(), components.end());
  return out;
}

}  // namespace qm::agent
