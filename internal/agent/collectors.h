// The collectors that the pipeline calls, each in the source file of its
// concern.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/agent/inventory.h"
#include "internal/base/deadline.h"
#include "internal/base/error.h"

namespace qm::agent {

// inventory_osquery_windows: the choice of platform collector by name
// ("auto", "osquery", "registry"), osquery's location and its collector.
Result<std::vector<Software>> collectPlatformWithCollector(const std::string& collector);
Result<std::string> locateOsquery();
// The places locateOsquery examines, in order: beside the agent, then under
// each non-empty program-files root.
std::vector<std::string> osqueryCandidates(const Result<std::string>& executable,
                                           const std::function<std::string(const char*)>& env);
Result<std::vector<Software>> collectOsqueryPlatform();
// The query run by a located osqueryi.exe under a deadline, with its
// failures in the collector's words.
Result<std::vector<Software>> runOsqueryQuery(const std::string& program, const Deadline& deadline);

// The three platform collectors behind the choice, replaceable for tests.
struct PlatformCollectors {
  std::function<Result<std::string>()> locateOsquery;
  std::function<Result<std::vector<Software>>()> collectOsquery;
  std::function<Result<std::vector<Software>>()> collectRegistry;
};
Result<std::vector<Software>> collectPlatformWith(const std::string& collector,
                                                  const PlatformCollectors& c);

// inventory_windows: the registry collector and its script.
Result<std::vector<Software>> collectRegistryPlatform();
extern const std::string_view registryInventoryScript;

// os_metadata_windows: Windows name, version and build; empty texts when
// they cannot be read.
OSMetadata collectOSMetadata();
extern const std::string_view osMetadataScript;

// components_windows: component entries found on disk, with evidence.
Result<std::vector<Software>> collectComponentPlatform();

// components_windows: runs a component script (wrapped in its error trap)
// with optional input under the caller's deadline. Every failure becomes
// one of two messages naming the stage; the output comes back trimmed and
// without a byte-order mark.
Result<std::string> componentPowerShell(const Deadline& deadline, std::string_view stage, std::string_view script,
                                        const std::optional<std::string>& input = std::nullopt);

// components: the platform entries followed by the component entries that
// the platform list lacks.
std::vector<Software> mergeComponentInventory(const std::vector<Software>& platform,
                                              const std::vector<Software>& components);

}  // namespace qm::agent
