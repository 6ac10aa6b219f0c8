// The agent's PowerShell scripts as a test runs them in a real PowerShell
// against a fixture instead of a machine's data (prelude.ps1 beside this
// file says what the fixture serves).
#pragma once

#include <string>
#include <string_view>

namespace qm::testing {

// The script with the prelude at preludePath dot-sourced on its first empty
// line (the agent's scripts, wrapped or not, have one where nothing runs),
// so that every line keeps its number; without an empty line it goes in
// front of the first one. The .NET calls that PowerShell on Linux answers
// by its own rules are replaced by the prelude's stand-ins: the registry's
// base key, Windows path rules, and files' version resources.
std::string fixtureScript(std::string_view script, std::string_view preludePath);

}  // namespace qm::testing
