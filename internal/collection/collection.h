// The collection pipeline: host name, platform collector, component
// discovery, merge, de-duplication, OS metadata and time.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "internal/inventory/inventory_records.h"
#include "internal/base/error.h"

namespace qm::agent {

// Whole seconds in UTC, RFC 3339 with the letter Z ("2026-01-02T03:04:05Z").
std::string formatCollectedAt(std::chrono::system_clock::time_point t);

// The inventory of one run: host name, platform collector, component
// discovery, merge, de-duplication, OS metadata and time. On error there
// is no inventory: a partial one is never returned.
Result<Inventory> CollectWithCollector(const std::string& collector);

// The inventory for an upload: as CollectWithCollector, and, only when
// osquery answered and more entries than one upload carries would be
// sent, the origin of osquery's programs (a second query of osquery),
// which decides which of them the upload keeps. When that origin cannot
// be read, "auto" takes the registry collector's list, which knows its
// origins, in place of osquery's; an explicit "osquery" fails: without
// the origin no program is proven machine-wide, and the upload would be
// a part of the inventory chosen at random.
Result<Inventory> CollectForUpload(const std::string& collector);

// The stages the collection runs, replaceable for tests.
struct CollectionStages {
  std::function<Result<std::string>()> hostName;
  std::function<Result<std::vector<Software>>(const std::string&)> platform;
  std::function<Result<std::vector<Software>>()> components;
  // Sets the Hive of osquery's programs; on error changes none.
  std::function<Error(std::vector<Software>&)> osqueryOrigins;
  std::function<OSMetadata()> osMetadata;
  std::function<std::chrono::system_clock::time_point()> now;
};
CollectionStages defaultCollectionStages();
Result<Inventory> collectWithStages(const std::string& collector, const CollectionStages& stages,
                                    bool forUpload = false);

}  // namespace qm::agent
