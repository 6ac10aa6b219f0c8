// The environment every test gives PowerShell 7: it must not reach the
// network (telemetry at start-up, the check for a newer version).
#pragma once

#include <string_view>
#include <utility>

namespace qm::testing {

inline constexpr std::pair<std::string_view, std::string_view> kOfflinePowerShell[] = {
    {"POWERSHELL_TELEMETRY_OPTOUT", "1"},
    {"POWERSHELL_UPDATECHECK", "Off"},
};

}  // namespace qm::testing
