// Component discovery on disk.
#include "internal/agent/collectors.h"

namespace qm::agent {

// Nothing is looked for yet: no component entries.
Result<std::vector<Software>> collectComponentPlatform() { return std::vector<Software>{}; }

}  // namespace qm::agent
