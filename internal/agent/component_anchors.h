// Installation anchors: the package folders that the uninstall registry
// proves, as the anchors script reports them, and the test that tells the
// Nmap package apart.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace qm::agent {

// A package folder that the uninstall registry proves: the package's name
// and publisher, its root folder and one existing file inside it.
struct installationAnchor {
  std::string Name;
  std::string Publisher;
  std::string Root;
  std::string Marker;
};

inline constexpr size_t kMaxInstallationAnchors = 5000;

// Reads the anchors script's output.
Result<std::vector<installationAnchor>> parseInstallationAnchors(std::string_view data);

// True when the anchor is the Nmap package.
bool nmapAnchor(const installationAnchor& anchor);

}  // namespace qm::agent
