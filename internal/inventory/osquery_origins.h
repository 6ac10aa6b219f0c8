// The origin of osquery's programs: which registry key registered each
// one, read from osquery's registry table.
#pragma once

#include <string_view>
#include <vector>

#include "internal/inventory/inventory_records.h"
#include "internal/base/error.h"

namespace qm::agent {

// The origin of a program that no key of the answer registers: not the
// machine, and no hive name can take this form.
inline constexpr std::string_view kUnregisteredOrigin = "\\unregistered";

// Sets the Hive of each program from the "--json" output of a query of
// osquery's registry table that lists "key", "name" and "data" of the
// DisplayName, DisplayVersion and Publisher values of every Uninstall
// key. A program's identity is its name, version and publisher, trimmed
// and lower-cased as de-duplication compares them; a key registers the
// identity its three values make. A program is machine-wide only when a
// key under HKEY_LOCAL_MACHINE registers its identity. Otherwise it is a
// user's contribution: that of the first hive in byte order among the
// other keys that register it (HKEY_USERS\<name>, a per-user class hive
// <SID>_Classes counted as <SID>; the root of any other key), or, when no
// key does, kUnregisteredOrigin. An output that is empty or not such JSON
// is an error, and then no program is changed.
Error assignOsqueryOrigins(std::vector<Software>& programs, std::string_view registryOutput);

}  // namespace qm::agent
