#include "internal/config/config_lock.h"

#include <algorithm>
#include <thread>

#include "internal/config/config.h"
#include "internal/config/config_folder.h"

namespace qm::agent {

namespace {

constexpr std::string_view kLockName = ".quenmora-config.lock";
// How often a waiting run tries again: often enough to follow the holder
// closely, seldom enough to cost nothing.
constexpr std::chrono::milliseconds kRetryEvery{100};

Error lockTimeout(const std::string& configPath, std::chrono::milliseconds wait) {
  const std::int64_t ms = wait.count();
  const std::string waited = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return Errorf("configuração %s em uso por outra execução do agente (esperou %s)", {configPath, waited});
}

}  // namespace

Result<configLock> lockConfig(const std::string& configPath, std::chrono::milliseconds wait) {
  return lockConfig(configPath, wait, platform::SystemFolderSecurity(), DefaultConfigFolder());
}

Result<configLock> lockConfig(const std::string& configPath, std::chrono::milliseconds wait,
                              const platform::FolderSecurity& security, const std::string& agentFolder) {
  const configFolder folder = configFolderOf(configPath);
  Result<platform::ConfigFolderFacts> facts = readConfigFolders(security, configPath, agentFolder);
  if (facts.err) return configOpenFailure(configPath, facts.err);
  if (Error e = checkConfigFolders(facts.value(), agentFolder)) return e;
  // The lock file is the agent's own, like config.json; the default folder
  // is closed first, so that no one else can put anything under its name
  // any more.
  const accessPlan plan = configAccessPlan(facts.value(), agentFolder);
  const std::string& folderPath = facts.value().folders.empty() ? folder.dir : facts.value().folders.front().path;
  if (!plan.folder.empty()) {
    if (Error e = security.SetAccessList(folderPath, plan.folder)) return configOpenFailure(configPath, e);
  }
  const std::string lockPath = folder.prefix + std::string(kLockName);
  const auto open = [&] {
    return openConfigFile(security, lockPath, configPath, platform::FileOpening::CreateOwnerOnly,
                          facts.value().accountSid, plan.file);
  };
  Result<std::unique_ptr<platform::SecuredFile>> file = open();
  const bool ownFolder = facts.value().mayChangeAccess && !facts.value().folders.empty() &&
                         facts.value().folders.front().exists && isAgentFolder(folderPath, agentFolder);
  if (file.err && ownFolder) {
    // Someone else's, left before the folder was closed: it holds nothing
    // of the agent's, and the name is the agent's.
    if (Error e = moveAside(lockPath)) return file.err;
    file = open();
  }
  if (file.err) return file.err;

  const auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    Result<bool> taken = file.value()->TryLock();
    if (taken.err) return configOpenFailure(configPath, taken.err);
    if (taken.value()) return configLock(std::move(file.value()));
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return lockTimeout(configPath, wait);
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kRetryEvery, end - now));
  }
}

}  // namespace qm::agent
