// The agent's configuration file.
#pragma once

#include <string>

namespace qm::agent {

// %ProgramData%\Quenmora\Agent\config.json, with C:\ProgramData when
// ProgramData is unset or empty.
std::string DefaultConfigPath();

}  // namespace qm::agent
