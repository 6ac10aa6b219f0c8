// The inventory upload: enrollment first when due, then the inventory
// sent to the service.
#pragma once

#include <cstdint>
#include <string>

#include "internal/service/exchange.h"
#include "internal/inventory/inventory_records.h"
#include "internal/base/error.h"

namespace qm::agent {

// Uploads the inventory, enrolling the device first when needed. Works on
// its own copy of the inventory.
Error Sync(const std::string& configPath, Inventory inventory);

// The service's reply to an upload.
struct inventoryReply {
  bool OK = false;
  std::int64_t SoftwareCount = 0;
};
replyDecoder decodeInventoryReply(inventoryReply& r);

}  // namespace qm::agent
