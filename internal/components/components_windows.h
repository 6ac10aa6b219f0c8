// Component collection: the anchors script, probing and the metadata
// script (a run for the machine-wide files, another for the user hives')
// under one shared deadline, with the checks that both views of the files
// agree.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/inventory/inventory_records.h"
#include "internal/base/deadline.h"
#include "internal/base/error.h"

namespace qm::agent {

// Component entries found on disk, with evidence.
Result<std::vector<Software>> collectComponentPlatform();

// Runs a component script (wrapped in its error trap) with optional input
// under the caller's deadline. Every failure becomes one of two messages
// naming the stage; the output comes back trimmed and without a byte-order
// mark.
Result<std::string> componentPowerShell(const Deadline& deadline, std::string_view stage, std::string_view script,
                                        const std::optional<std::string>& input = std::nullopt);

// The time limit of one whole collection, both scripts and probing.
inline constexpr std::chrono::seconds kComponentCollectionTime{40};

// How long before the collection's deadline the run that describes the
// user hives' files must end: that run is theirs to lose, and the
// re-check and the entries of every file still follow within the time.
inline constexpr std::chrono::seconds kUserMetadataReserve{5};

// Runs one component script at a stage (componentPowerShell's shape).
using componentScriptRunner = std::function<Result<std::string>(
    const Deadline&, std::string_view stage, std::string_view script, const std::optional<std::string>& input)>;

// The collection under a deadline the caller owns, with the scripts run by
// `run`. The metadata script runs for the machine-wide files under that
// deadline, and again for the user hives' files, if any, under one that
// ends kUserMetadataReserve earlier: when that run fails, the user hives'
// files are left out and the collection goes on without them.
Result<std::vector<Software>> collectComponentsWith(const Deadline& deadline, const componentScriptRunner& run);

// The collection under a deadline the caller owns, scripts run by
// PowerShell. collectComponentPlatform gives it kComponentCollectionTime.
Result<std::vector<Software>> collectComponentsWithin(const Deadline& deadline);

}  // namespace qm::agent
