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

// The stages CollectWithCollector runs, replaceable for tests.
struct CollectionStages {
  std::function<Result<std::string>()> hostName;
  std::function<Result<std::vector<Software>>(const std::string&)> platform;
  std::function<Result<std::vector<Software>>()> components;
  std::function<OSMetadata()> osMetadata;
  std::function<std::chrono::system_clock::time_point()> now;
};
CollectionStages defaultCollectionStages();
Result<Inventory> collectWithStages(const std::string& collector, const CollectionStages& stages);

}  // namespace qm::agent
