// Windows name, version and build, read by a PowerShell script.
#pragma once

#include <string_view>

#include "internal/inventory/inventory_records.h"

namespace qm::agent {

// Best effort: three empty texts when they cannot be read.
OSMetadata collectOSMetadata();
extern const std::string_view osMetadataScript;

}  // namespace qm::agent
