#include "internal/config/config_folder.h"

#include <string_view>

#include "internal/config/config.h"
#include "internal/trust/program_trust.h"
#include "internal/base/winpath.h"
#include "internal/platform/config_store.h"

namespace qm::agent {

namespace {

constexpr std::string_view kForeignOwner = "o dono não é SYSTEM, Administradores nem o usuário atual";
constexpr std::uint32_t kAnyRight = 0xffffffff;
constexpr std::string_view kAsideInfix = "-alheio-";
// The default folder and the one above it ("Quenmora\Agent" and
// "Quenmora"): the folders of the default path below ProgramData.
constexpr size_t kAgentsOwnFolders = 2;

bool ownerIn(const std::string& owner, std::initializer_list<std::string_view> sids, const std::string& account) {
  for (std::string_view sid : sids) {
    if (owner == sid) return true;
  }
  return !owner.empty() && owner == account;
}

// A folder someone else could have prepared or could swap: a link or
// junction, or one of a foreign owner.
bool foreignFolder(const platform::FolderFacts& f, const std::string& account) {
  return f.exists &&
         (f.link ||
          !ownerIn(f.ownerSid, {platform::kSystemSid, platform::kAdministratorsSid, platform::kTrustedInstallerSid},
                   account));
}

}  // namespace

configFolder configFolderOf(const std::string& path) {
  size_t sep = path.find_last_of("\\/");
  if (sep == std::string::npos) {
    // "C:config.json" lies in the drive's current folder.
    if (path.size() >= 2 && path[1] == ':') return {path.substr(0, 2), path.substr(0, 2)};
    return {"", ""};
  }
  std::string prefix = path.substr(0, sep + 1);
  const bool root = sep == 0 || (sep == 2 && path[1] == ':');
  return {root ? prefix : path.substr(0, sep), prefix};
}

Error configOpenFailure(const std::string& path, const Error& cause) {
  return Errorf("abrir configuração %s: %w", {path, &cause});
}

bool isAgentFolder(const std::string& folder, const std::string& agentFolder) {
  return !agentFolder.empty() && winpath::Rel(agentFolder, folder) == std::string(".");
}

bool listLetsOthersIn(bool noAccessList, const std::vector<platform::AccessEntry>& access, const std::string& account) {
  return othersHold(noAccessList, access, kAnyRight, account);
}

Error checkConfigFolders(const platform::ConfigFolderFacts& facts, const std::string& agentFolder) {
  // From the root down: a junction or a foreign folder high up explains
  // whatever is odd below it.
  for (auto it = facts.folders.rbegin(); it != facts.folders.rend(); ++it) {
    if (!foreignFolder(*it, facts.accountSid)) continue;
    if (it->link) return Errorf("pasta de configuração %s recusada: é um link ou junção", {it->path});
    return Errorf("pasta de configuração %s recusada: %s", {it->path, kForeignOwner});
  }
  if (facts.folders.empty()) return {};
  const platform::FolderFacts& own = facts.folders.front();
  if (own.exists && !isAgentFolder(own.path, agentFolder) &&
      othersHold(own.noAccessList, own.access, folderReplacingRights(), facts.accountSid)) {
    return Errorf("pasta de configuração %s recusada: outros usuários podem criar ou apagar arquivos nela", {own.path});
  }
  return {};
}

std::string folderToMoveAside(const platform::ConfigFolderFacts& facts, const std::string& agentFolder) {
  if (!facts.mayChangeAccess || facts.folders.empty() || !isAgentFolder(facts.folders[0].path, agentFolder)) {
    return "";
  }
  // The folder above is the agent's too, unless it is the volume's root.
  const std::string parent = winpath::Dir(agentFolder);
  const size_t own = winpath::Dir(parent) == parent ? 1 : kAgentsOwnFolders;
  // From the root down, as checkConfigFolders names them: a fault above
  // the agent's own folders is no one's to move, and stays refused.
  for (size_t i = facts.folders.size(); i-- > 0;) {
    if (!foreignFolder(facts.folders[i], facts.accountSid)) continue;
    const bool agents = i == 0 || (i < own && isAgentFolder(facts.folders[i].path, parent));
    return agents ? facts.folders[i].path : "";
  }
  return "";
}

Error moveAside(const std::string& path) {
  unsigned char suffix[8];
  if (Error e = platform::RandomBytes(suffix, sizeof suffix)) return e;
  return platform::RenameToNew(path, path + std::string(kAsideInfix) + hexOf(suffix, sizeof suffix));
}

Result<platform::ConfigFolderFacts> readConfigFolders(const platform::FolderSecurity& security, const std::string& path,
                                                      const std::string& agentFolder) {
  const std::string dir = configFolderOf(path).dir;
  Result<platform::ConfigFolderFacts> facts = security.Read(dir, path);
  if (facts.err) return facts;
  const std::string aside = folderToMoveAside(facts.value(), agentFolder);
  if (aside.empty()) return facts;
  if (Error e = moveAside(aside)) return e;
  if (Error e = platform::MakePrivateDirs(facts.value().folders.front().path)) return e;
  // Read again: what stands there now is what the run goes on with, and
  // checkConfigFolders still judges it.
  return security.Read(dir, path);
}

Error checkConfigFile(const platform::FileFacts& file, const std::string& path, const std::string& accountSid) {
  if (file.link) return Errorf("arquivo de configuração %s recusado: é um link ou junção", {path});
  if (!file.regular) return Errorf("arquivo de configuração %s recusado: não é um arquivo comum", {path});
  if (file.linkCount != 1) {
    return Errorf("arquivo de configuração %s recusado: tem outros nomes (link físico)", {path});
  }
  if (!ownerIn(file.ownerSid, {platform::kSystemSid, platform::kAdministratorsSid}, accountSid)) {
    return Errorf("arquivo de configuração %s recusado: %s", {path, kForeignOwner});
  }
  return {};
}

Result<std::unique_ptr<platform::SecuredFile>> openConfigFile(const platform::FolderSecurity& security,
                                                              const std::string& file, const std::string& configPath,
                                                              platform::FileOpening how, const std::string& accountSid,
                                                              const std::string& sddl) {
  // Opened for reading only: the right to change the list is asked for
  // when the list is changed, so that a file that needs no change opens on
  // a volume that cannot be written.
  Result<std::unique_ptr<platform::SecuredFile>> f = security.OpenFile(file, how, false);
  if (f.err) return configOpenFailure(configPath, f.err);
  const platform::FileFacts& facts = f.value()->Facts();
  if (Error e = checkConfigFile(facts, file, accountSid)) return e;
  if (!sddl.empty() && listLetsOthersIn(facts.noAccessList, facts.access, accountSid)) {
    if (Error e = f.value()->SetAccessList(sddl)) return configOpenFailure(configPath, e);
  }
  return f;
}

accessPlan configAccessPlan(const platform::ConfigFolderFacts& facts, const std::string& agentFolder) {
  accessPlan plan;
  if (!facts.mayChangeAccess) return plan;
  plan.file = platform::OwnerOnlySDDL(facts.accountSid, false);
  if (facts.folders.empty() || !facts.folders.front().exists) return plan;
  const platform::FolderFacts& folder = facts.folders.front();
  if (isAgentFolder(folder.path, agentFolder) &&
      listLetsOthersIn(folder.noAccessList, folder.access, facts.accountSid)) {
    plan.folder = platform::OwnerOnlySDDL(facts.accountSid, true);
  }
  return plan;
}

}  // namespace qm::agent
