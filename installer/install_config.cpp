#include "installer/install_config.h"

#include "internal/agent/config.h"
#include "internal/agent/sync.h"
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

Error applyInstallConfig(const std::string& path, const actionData& given, const platform::FolderSecurity& security) {
  const bool present = !platform::Lstat(path).err;
  if (given.APIBaseURL.empty() && given.EnrollmentToken.empty()) {
    if (present) return {};
    return Error::New("api_base_url não configurada");
  }

  agent::Config cfg;
  if (present) {
    Result<agent::Config> stored = agent::readConfig(path, security);
    if (stored.err) return stored.err;
    cfg = stored.value();
  }
  if (!given.APIBaseURL.empty()) cfg.APIBaseURL = given.APIBaseURL;
  if (!given.EnrollmentToken.empty()) cfg.EnrollmentToken = given.EnrollmentToken;

  Result<std::string> base = checkedBaseURL(cfg.APIBaseURL);
  if (base.err) return base.err;
  cfg.APIBaseURL = base.value();
  Result<agent::Config> normal = asTheAgentReadsIt(cfg);
  if (normal.err) return normal.err;

  if (Error e = agent::writeConfig(path, normal.value(), security)) return e;
  // Read back as the agent's next run will, which also gives folder and
  // file the agent's access list.
  Result<agent::Config> written = agent::readConfig(path, security);
  return written.err;
}

}  // namespace qm::installer
