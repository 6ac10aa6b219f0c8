// The development host: folders have no owners of the Windows kind and the
// stand-in keeps its owner-only modes from creation, so there is nothing to
// check and nothing the agent may change.
#include "internal/platform/folder_security.h"

namespace qm::platform {

namespace {

class HostFolderSecurity : public FolderSecurity {
 public:
  Result<ConfigFolderFacts> Read(const std::string& /*dir*/, const std::string& file) const override {
    ConfigFolderFacts facts;
    facts.file = file;
    return facts;
  }
  Error SetAccessList(const std::string& path, const std::string& /*sddl*/) const override {
    return Errorf("set access list %s: not on this system", {path});
  }
};

}  // namespace

const FolderSecurity& SystemFolderSecurity() {
  static const HostFolderSecurity system;
  return system;
}

}  // namespace qm::platform
