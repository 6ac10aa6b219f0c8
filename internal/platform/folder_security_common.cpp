// The access list of the configuration, the same text on every host.
#include "internal/platform/folder_security.h"

namespace qm::platform {

std::string OwnerOnlySDDL(std::string_view accountSid, bool folder) {
  // P: protected, nothing inherited from ProgramData. FA: full access.
  const std::string inherit = folder ? "OICI" : "";
  const auto entry = [&](std::string_view sid) { return "(A;" + inherit + ";FA;;;" + std::string(sid) + ")"; };
  std::string sddl = "D:P" + entry("SY") + entry("BA");
  // SYSTEM running the agent is already named.
  if (accountSid != kSystemSid) sddl += entry(accountSid);
  return sddl;
}

}  // namespace qm::platform
