// The origin of osquery's programs: which user hive registered each one,
// read from osquery's registry table.
#pragma once

#include <string_view>
#include <vector>

#include "internal/inventory/inventory_records.h"
#include "internal/base/error.h"

namespace qm::agent {

// Sets the Hive of each program from the "--json" output of a query of
// osquery's registry table that lists "key" and "data" of the DisplayName
// values under the machine's Uninstall keys (both views) and under each
// user hive's. A program whose name (trimmed) a user hive of an ordinary
// account (S-1-5-21-… or S-1-12-1-…) registers and the machine's keys do
// not gets that hive, the first in byte order when several do; every other
// program stays machine-wide. An output that is empty or not such JSON is
// an error, and then no program is changed.
Error assignOsqueryOrigins(std::vector<Software>& programs, std::string_view registryOutput);

}  // namespace qm::agent
