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
// registered: the DisplayName, DisplayVersion and Publisher values of the
// machine's Uninstall keys (both views) and of each user hive's.
extern const std::string_view osqueryOriginQuery;
// osqueryOriginQuery run by program under deadline; its answer sets the
// Hive of each of programs (assignOsqueryOrigins). On failure, "origem dos
// programas do osquery não lida: %w", and no program is changed. Only an
// upload that must leave entries out needs it.
Error runOsqueryOrigins(const std::string& program, const Deadline& deadline, std::vector<Software>& programs);
// runOsqueryOrigins with osqueryi.exe located anew, under its own deadline
// of 120 seconds.
Error readOsqueryOrigins(std::vector<Software>& programs);

}  // namespace qm::agent
