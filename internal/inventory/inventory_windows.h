// The registry collector: the installed programs from the Uninstall keys,
// read by a PowerShell script.
#pragma once

#include <string_view>
#include <vector>

#include "internal/inventory/inventory_records.h"
#include "internal/base/error.h"

namespace qm::agent {

Result<std::vector<Software>> collectRegistryPlatform();
extern const std::string_view registryInventoryScript;

}  // namespace qm::agent
