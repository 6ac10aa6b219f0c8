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
  std::string Hive = {};  // the user hive of the uninstall entry; empty for machine-wide
};

// The bounds of the anchors: the machine's come first, and one user hive
// takes at most its share (the anchors script stops at the same bounds).
inline constexpr size_t kMaxInstallationAnchors = 5000;
inline constexpr size_t kMaxHiveAnchors = 500;

// Reads the anchors script's output, in document order: more than 5000
// machine-wide anchors fail with "too many component anchors"; the user
// hives' anchors are shared out within the bounds above (shareByOrigin).
Result<std::vector<installationAnchor>> parseInstallationAnchors(std::string_view data);

// True when the anchor is the Nmap package.
bool nmapAnchor(const installationAnchor& anchor);

}  // namespace qm::agent
