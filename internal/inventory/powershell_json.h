// The registry collector's run and the parsing of its JSON output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/inventory/inventory_records.h"
#include "internal/powershell/powershell.h"
#include "internal/base/deadline.h"
#include "internal/base/error.h"

namespace qm::agent {

// Runs the inventory command under deadline and parses its output. A done
// deadline is reported as a time-out whatever the process said.
Result<std::vector<Software>> runPowerShellInventory(const PowerShellCommand& command, const Deadline& deadline);

// The entries of the inventory script's raw output: a JSON array of
// records with name, version, publisher and source, and hive (the user
// hive of the registration, empty for machine-wide), in output order.
Result<std::vector<Software>> parsePowerShellJSON(std::string_view stdoutBytes);

}  // namespace qm::agent
