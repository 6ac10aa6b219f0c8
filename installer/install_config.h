// The configuration file the package leaves, written by the agent's own
// configuration code: the same folder checks, access lists and one-step
// rewrite as every run of the agent.
#pragma once

#include <string>

#include "installer/action_data.h"
#include "internal/base/error.h"

namespace qm::platform {
class FolderSecurity;
}

namespace qm::installer {

// The base URL as the agent will read it (trimmed, no trailing "/"),
// checked by the agent's own rule; the agent's message when it fails.
Result<std::string> checkedBaseURL(const std::string& given);
// The proxy as the agent will read it (trimmed), checked by the agent's
// own rule (http://host:port); the agent's message when it fails. A value
// of only white space is refused, never taken for "no proxy".
Result<std::string> checkedProxyURL(const std::string& given);

// Applies the package's values to the configuration at path, by the rules
// of plannedConfig (config_change.h); a proxy counts as a value given:
//  - nothing given: an existing file is left as it is, byte for byte; with
//    no file a first installation fails as the agent would ("api_base_url
//    não configurada") and a maintenance run leaves it so;
//  - otherwise the file is read (a file the agent would refuse fails the
//    installation with the agent's message), the record planned from it
//    is written back when it differs and read back through security, all
//    in one update of the configuration (updateConfig), so that a run
//    enrolling meanwhile loses nothing; the folder is made first when
//    missing, for the lock to live in.
// A given URL the agent would refuse, or no URL at all with no file, fails
// before anything is made. On failure the file is as it was. Returns what
// the log should say about a value left out, or nothing.
Result<std::string> applyInstallConfig(const std::string& path, const actionData& given,
                                       const platform::FolderSecurity& security);

}  // namespace qm::installer
