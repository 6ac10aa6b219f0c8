#include "installer/install_config.h"

#include <optional>

#include "installer/config_change.h"
#include "internal/agent/config.h"
#include "internal/agent/config_folder.h"
#include "internal/agent/config_lock.h"
#include "internal/agent/sync.h"
#include "internal/platform/config_store.h"
#include "internal/platform/files.h"
#include "internal/base/text.h"

namespace qm::installer {

namespace {

// The record normalised by the agent's reader, as the next run will see it.
Result<agent::Config> asTheAgentReadsIt(const agent::Config& cfg) {
  return agent::parseConfig(agent::encodeConfig(cfg));
}

}  // namespace

Result<std::string> checkedBaseURL(const std::string& given) {
  agent::Config cfg;
  cfg.APIBaseURL = given;
  Result<agent::Config> normal = asTheAgentReadsIt(cfg);
  if (normal.err) return normal.err;
  if (Error e = agent::validateEndpoint(normal.value().APIBaseURL)) return e;
  return normal.value().APIBaseURL;
}

Result<std::string> applyInstallConfig(const std::string& path, const actionData& raw,
                                       const platform::FolderSecurity& security) {
  // What can be refused is refused before a folder is made.
  actionData given = raw;
  given.EnrollmentToken = std::string(text::TrimSpace(raw.EnrollmentToken));
  if (Error e = givenValuesError(given)) return e;
  const bool present = !platform::Lstat(path).err;
  if (given.APIBaseURL.empty()) {
    if (!present && (given.Maintenance != "1" || !given.EnrollmentToken.empty())) {
      return Error::New("api_base_url não configurada");
    }
    if (given.EnrollmentToken.empty()) return std::string(present ? "" : "no configuration: left as it is");
  } else {
    Result<std::string> checked = checkedBaseURL(given.APIBaseURL);
    if (checked.err) return checked.err;
    given.APIBaseURL = checked.value();
  }

  // A run of the agent may be enrolling at this moment: the read, the
  // change and the rewrite hold the lock every writer of config.json
  // holds. The lock lives in the folder, which a first installation makes
  // here, owner-only, as writeConfig would. The package writes only the
  // default configuration, so its folder is the agent's own.
  const agent::configFolder folder = agent::configFolderOf(path);
  if (!folder.dir.empty()) {
    if (Error e = platform::MakePrivateDirs(folder.dir)) return e;
  }
  Result<agent::configLock> lock = agent::lockConfig(path, agent::kConfigLockWait, security, folder.dir);
  if (lock.err) return lock.err;

  std::optional<agent::Config> stored;
  if (!platform::Lstat(path).err) {
    Result<agent::Config> read = agent::readConfig(path, security, folder.dir);
    if (read.err) return read.err;
    stored = read.value();
  }
  Result<configChange> plan = plannedConfig(stored, given);
  if (plan.err) return plan.err;
  if (!plan.value().write) return plan.value().note;
  Result<agent::Config> normal = asTheAgentReadsIt(plan.value().record);
  if (normal.err) return normal.err;

  if (Error e = agent::writeConfig(path, normal.value(), security, folder.dir)) return e;
  // Read back as the agent's next run will, which also gives folder and
  // file the agent's access list.
  Result<agent::Config> written = agent::readConfig(path, security, folder.dir);
  if (written.err) return written.err;
  return plan.value().note;
}

}  // namespace qm::installer
