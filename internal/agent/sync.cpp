#include "internal/agent/sync.h"

namespace qm::agent {

Error Sync(const std::string& /*configPath*/, Inventory /*inventory*/) {
  return Error::New("upload not built yet");
}

Error Heartbeat(const std::string& /*configPath*/) { return Error::New("heartbeat not built yet"); }

}  // namespace qm::agent
