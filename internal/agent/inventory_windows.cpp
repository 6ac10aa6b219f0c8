// The registry collector.
#include "internal/agent/collectors.h"

namespace qm::agent {

Result<std::vector<Software>> collectRegistryPlatform() {
  return Error::New("registry collector not built yet");
}

}  // namespace qm::agent
