// Parsing the OS metadata script's output.
#pragma once

#include <string_view>

#include "internal/inventory/inventory_records.h"
#include "internal/base/error.h"

namespace qm::agent {

// Name, version and build from the script's raw output: numbers checked
// and written in canonical decimal, an empty name read as "Windows", and a
// Windows 11 build that calls itself Windows 10 renamed. On error there are
// none.
Result<OSMetadata> parseWindowsOSMetadata(std::string_view stdoutBytes);

}  // namespace qm::agent
