// Component discovery on disk, and the run of its PowerShell scripts.
#include "internal/agent/collectors.h"
#include "internal/agent/component_errors.h"
#include "internal/platform/process.h"

namespace qm::agent {

Result<std::string> componentPowerShell(const Deadline& deadline, std::string_view stage, std::string_view script,
                                        const std::optional<std::string>& input) {
  std::string encoded = encodedComponentScript(script);
  Result<std::string> run =
      platform::runProcess(std::string(kPowerShell), powerShellArguments(std::move(encoded)), deadline, input);
  if (run.err) return componentRunError(deadline, stage, run.err);
  return std::string(cleanComponentOutput(run.value));
}

// Nothing is looked for yet: no component entries.
Result<std::vector<Software>> collectComponentPlatform() { return std::vector<Software>{}; }

}  // namespace qm::agent
