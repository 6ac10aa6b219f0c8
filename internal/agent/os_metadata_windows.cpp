// Windows name, version and build.
#include "internal/agent/collectors.h"

namespace qm::agent {

// Not read yet: the inventory goes on without OS facts.
OSMetadata collectOSMetadata() { return {}; }

}  // namespace qm::agent
