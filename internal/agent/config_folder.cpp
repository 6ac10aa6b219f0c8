#include "internal/agent/config_folder.h"

#include <string_view>

namespace qm::agent {

namespace {

bool trustedOwner(const std::string& owner, const std::string& account) {
  for (std::string_view sid : {platform::kSystemSid, platform::kAdministratorsSid, platform::kTrustedInstallerSid}) {
    if (owner == sid) return true;
  }
  return !owner.empty() && owner == account;
}

}  // namespace

Error checkConfigFolders(const platform::ConfigFolderFacts& facts) {
  // From the root down: a junction or a foreign folder high up explains
  // whatever is odd below it.
  for (auto it = facts.folders.rbegin(); it != facts.folders.rend(); ++it) {
    if (!it->exists) continue;
    if (it->link) return Errorf("pasta de configuração %s recusada: é um link ou junção", {it->path});
    if (!trustedOwner(it->ownerSid, facts.accountSid)) {
      return Errorf("pasta de configuração %s recusada: o dono não é SYSTEM, Administradores nem o usuário atual",
                    {it->path});
    }
  }
  return {};
}

std::vector<accessChange> configAccessChanges(const platform::ConfigFolderFacts& facts) {
  std::vector<accessChange> changes;
  if (!facts.mayChangeAccess || facts.folders.empty() || !facts.folders.front().exists) return changes;
  changes.push_back({facts.folders.front().path, platform::OwnerOnlySDDL(facts.accountSid, true)});
  if (facts.fileExists) changes.push_back({facts.file, platform::OwnerOnlySDDL(facts.accountSid, false)});
  return changes;
}

}  // namespace qm::agent
