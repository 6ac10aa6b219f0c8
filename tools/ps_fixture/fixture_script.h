// The agent's PowerShell scripts as a test runs them in a real PowerShell
// against a fixture instead of a machine's data (prelude.ps1 beside this
// file says what the fixture serves).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qm::testing {

// The language modes a script is run in: Full Language mode, and the
// Constrained Language mode that App Control and AppLocker impose.
enum class LanguageMode { Full, Constrained };

// The mode's name, as PowerShell and the variable QM_PS_LANGUAGE spell it.
std::string_view languageModeName(LanguageMode mode);
// The mode of a name; FullLanguage when the name is empty.
std::optional<LanguageMode> languageModeNamed(std::string_view name);

// The text PowerShell is given in place of a script (the whole text the
// agent encodes, error trap included): the prelude at preludePath is
// dot-sourced, the session is switched to the language mode, and only
// then the script's text is compiled, as one script block that takes the
// standard input as its pipeline input. Its lines keep their numbers. The
// .NET calls that PowerShell on Linux answers by its own rules are replaced
// by the prelude's stand-ins (Windows path rules, for scripts that still
// call System.IO.Path).
std::string fixtureScript(std::string_view script, std::string_view preludePath, LanguageMode mode);

}  // namespace qm::testing
