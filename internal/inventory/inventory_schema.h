// The limits the inventory service accepts for uploaded entries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/inventory/inventory_records.h"

namespace qm::agent {

inline constexpr size_t kMaxUploadEntries = 5000;

// The text trimmed of white space, without control characters (U+0000 to
// U+001F, U+007F to U+009F), cut to max code points (an invalid byte
// counts as one U+FFFD) and trimmed again.
std::string capSchemaText(std::string_view value, size_t max);

// Copies of the entries with capped texts (name 255, version 160,
// publisher 255, source 32), those left without a name or a source
// dropped, in the given order; of more than 5000, those that
// shareByOrigin keeps (the machine's first, then equal shares per user
// hive).
std::vector<Software> normalizeInventoryForAPI(const std::vector<Software>& rows);

// How many of the entries an upload would carry before its 5000 bound:
// those left with a name and a source once capped.
size_t uploadableEntries(const std::vector<Software>& rows);

}  // namespace qm::agent
