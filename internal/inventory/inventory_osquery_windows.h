// The choice of platform collector by name, and the osquery collector:
// locating osqueryi.exe and running its query.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/inventory/inventory_records.h"
#include "internal/base/deadline.h"
#include "internal/base/error.h"

namespace qm::agent {

// The platform list of the collector named "auto", "osquery" or
// "registry".
Result<std::vector<Software>> collectPlatformWithCollector(const std::string& collector);

// The three platform collectors behind the choice, replaceable for tests.
struct PlatformCollectors {
  std::function<Result<std::string>()> locateOsquery;
  std::function<Result<std::vector<Software>>()> collectOsquery;
  std::function<Result<std::vector<Software>>()> collectRegistry;
};
Result<std::vector<Software>> collectPlatformWith(const std::string& collector, const PlatformCollectors& c);

Result<std::string> locateOsquery();
// The places locateOsquery examines, in order: beside the agent, then under
// each non-empty program-files root.
std::vector<std::string> osqueryCandidates(const Result<std::string>& executable,
                                           const std::function<std::string(const char*)>& env);
Result<std::vector<Software>> collectOsqueryPlatform();
// The query run by a located osqueryi.exe under a deadline, with its
// failures in the collector's words.
Result<std::vector<Software>> runOsqueryQuery(const std::string& program, const Deadline& deadline);
// The query of osquery's registry table that tells where each program was
// registered: the DisplayName values of the machine's Uninstall keys (both
// views) and of each user hive's.
extern const std::string_view osqueryOriginQuery;
// runOsqueryQuery, then osqueryOriginQuery under the same deadline, whose
// answer gives each program its Hive; a failure of either fails the
// collection.
Result<std::vector<Software>> runOsqueryWithOrigins(const std::string& program, const Deadline& deadline);

}  // namespace qm::agent
