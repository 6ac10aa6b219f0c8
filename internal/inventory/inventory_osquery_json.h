// Reading osquery's JSON output.
#pragma once

#include <string_view>
#include <vector>

#include "internal/inventory/inventory_records.h"
#include "internal/base/error.h"

namespace qm::agent {

// The programs of osquery's "--json" output: an array of objects with
// "name", "version" and "publisher". Rows whose name is blank are skipped;
// an output without any program is an error.
Result<std::vector<Software>> parseOsqueryJSON(std::string_view data);

}  // namespace qm::agent
