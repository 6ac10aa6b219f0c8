// The JSON forms of an inventory: the document -scan prints and the body
// an upload posts.
#pragma once

#include <string>

#include "internal/inventory/inventory_records.h"

namespace qm::agent {

// The inventory document printed by -scan: indented, HTML escaping off,
// one line feed at the end.
std::string inventoryDocument(const Inventory& inv);
// The upload body: compact, HTML escaping on, nothing after the brace.
std::string inventoryUploadBody(const Inventory& inv);

}  // namespace qm::agent
