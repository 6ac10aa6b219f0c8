// The optional removal of the agent's configuration folder when the
// package is uninstalled (PURGE_CONFIG=1): when it is asked for, and how
// it is done as SYSTEM without reaching anything outside that folder.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace qm::platform {
class FolderSecurity;
}

namespace qm::installer {

// The uninstall command line's property that asks for the removal.
inline constexpr std::string_view kPurgeProperty = "PURGE_CONFIG";

// What decides it, read by the immediate action before anything changes.
struct purgeRequest {
  std::string remove;         // REMOVE
  std::string upgradingCode;  // UPGRADINGPRODUCTCODE
  std::string purge;          // PURGE_CONFIG
  std::string privileged;     // Privileged
};

// Only an uninstallation of the whole product (REMOVE=ALL) that is not
// an upgrade's removal of the older version, asked for with
// PURGE_CONFIG=1, in a privileged run: the folder holds the device's
// identity, which nothing else may take away.
bool purgeRequested(const purgeRequest& r);

// Removes agentFolder (the default configuration folder, in full) and all
// it holds, once the agent's own folder checks accept it
// (checkConfigFolders): a link or junction there or on the way up, or a
// folder of a foreign owner, is refused and left, with the reason. Below
// the folder, a link or junction is removed itself and never followed. A
// missing folder is no error.
Error purgeConfigFolder(const std::string& agentFolder, const platform::FolderSecurity& security);

}  // namespace qm::installer
