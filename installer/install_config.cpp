#include "installer/install_config.h"

#include <optional>

#include "installer/config_change.h"
#include "internal/service/address.h"
#include "internal/config/config.h"
#include "internal/base/text.h"
#include "internal/platform/files.h"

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

Result<std::string> checkedProxyURL(const std::string& given) {
  agent::Config cfg;
  cfg.APIBaseURL = "https://proxy-check.invalid";
  cfg.ProxyURL = given;
  Result<agent::Config> normal = asTheAgentReadsIt(cfg);
  if (normal.err) return normal.err;
  return normal.value().ProxyURL;
}

Result<std::string> applyInstallConfig(const std::string& path, const actionData& raw,
                                       const platform::FolderSecurity& security) {
  // What can be refused is refused before a folder is made.
  actionData given = raw;
  given.EnrollmentToken = std::string(text::TrimSpace(raw.EnrollmentToken));
  if (Error e = givenValuesError(given)) return e;
  if (!given.ProxyURL.empty()) {
    Result<std::string> checked = checkedProxyURL(given.ProxyURL);
    if (checked.err) return checked.err;
    given.ProxyURL = checked.value();
  }
  const bool present = !platform::Lstat(path).err;
  if (given.APIBaseURL.empty()) {
    if (!present && (given.Maintenance != "1" || !given.EnrollmentToken.empty())) {
      return Error::New("api_base_url não configurada");
    }
    if (given.EnrollmentToken.empty() && (given.ProxyURL.empty() || !present)) {
      return std::string(present ? "" : "no configuration: left as it is");
    }
  } else {
    Result<std::string> checked = checkedBaseURL(given.APIBaseURL);
    if (checked.err) return checked.err;
    given.APIBaseURL = checked.value();
  }

  // A run of the agent may be enrolling at this moment: the read, the
  // change and the rewrite are one update of the configuration, under the
  // lock every writer of config.json holds. The lock lives in the folder,
  // which a first installation makes here, owner-only, as writeConfig
  // would. The package writes only the default configuration, so its
  // folder is the agent's own. What is written is read back as the
  // agent's next run will read it, which also gives folder and file the
  // agent's access list.
  agent::configUpdate how;
  how.security = &security;
  how.pathFolderIsAgents = true;
  how.makeFolder = true;
  how.missingIsEmpty = true;
  how.readBack = true;
  std::string note;
  const agent::configChange change = [&given, &note](agent::Config& cfg, const agent::configSave&) -> Error {
    // An empty record is a missing file: no file the agent reads lacks a
    // base URL.
    std::optional<agent::Config> stored;
    if (!cfg.APIBaseURL.empty()) stored = cfg;
    Result<configChange> plan = plannedConfig(stored, given);
    if (plan.err) return plan.err;
    note = plan.value().note;
    if (!plan.value().write) return {};
    Result<agent::Config> normal = asTheAgentReadsIt(plan.value().record);
    if (normal.err) return normal.err;
    cfg = normal.value();
    return {};
  };
  if (Result<agent::Config> done = agent::updateConfig(path, change, how); done.err) return done.err;
  return note;
}

}  // namespace qm::installer
