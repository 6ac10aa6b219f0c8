// Enrollment, inventory upload and heartbeat.
#pragma once

#include <string>

#include "internal/agent/inventory.h"
#include "internal/base/error.h"

namespace qm::agent {

// Uploads the inventory, enrolling the device first when needed. Works on
// its own copy of the inventory.
Error Sync(const std::string& configPath, Inventory inventory);

// Tells the service that an enrolled device is alive.
Error Heartbeat(const std::string& configPath);

}  // namespace qm::agent
