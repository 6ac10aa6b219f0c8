// De-duplication and the final order of the inventory's entries.
#pragma once

#include <string>
#include <vector>

#include "internal/inventory/inventory_records.h"

namespace qm::agent {

// The identity of an entry: SHA-256, in lower-case hex, of its lower-cased
// name, version, publisher and source joined by one zero byte each.
std::string fingerprint(const Software& s);

// Trimmed copies of the named, unique entries, sorted by name, version,
// source and publisher (unsigned bytes). Of equal entries the first stays,
// with its texts and evidence; it is machine-wide when any of them was.
std::vector<Software> dedupe(const std::vector<Software>& list);

}  // namespace qm::agent
