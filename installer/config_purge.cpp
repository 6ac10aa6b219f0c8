#include "installer/config_purge.h"

#include "internal/config/config_folder.h"
#include "internal/platform/config_store.h"
#include "internal/platform/folder_security.h"

namespace qm::installer {

bool purgeRequested(const purgeRequest& r) {
  return r.remove == "ALL" && r.upgradingCode.empty() && r.purge == "1" && !r.privileged.empty();
}

Error purgeConfigFolder(const std::string& agentFolder, const platform::FolderSecurity& security) {
  // The same facts and the same rule as every run of the agent: a folder
  // the agent would not read its credentials from is no folder it may
  // delete as SYSTEM.
  Result<platform::ConfigFolderFacts> facts = security.Read(agentFolder, agentFolder + "\\config.json");
  if (facts.err) return facts.err;
  if (Error e = agent::checkConfigFolders(facts.value(), agentFolder)) return e;
  return platform::RemoveFolderTree(agentFolder);
}

}  // namespace qm::installer
