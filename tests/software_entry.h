// Inventory entries for tests.
#pragma once

#include <string>
#include <utility>

#include "internal/inventory/inventory_records.h"

namespace qm::agent {

inline Software Sw(std::string name, std::string version = "", std::string publisher = "",
                   std::string source = "registry") {
  Software s;
  s.Name = std::move(name);
  s.Version = std::move(version);
  s.Publisher = std::move(publisher);
  s.Source = std::move(source);
  return s;
}

}  // namespace qm::agent
