// What an installation does to a configuration already on the machine,
// decided from the stored record and what the package was given, on every
// host.
//
// A device token is the device's credential: it only ever goes to the
// service that issued it. A package re-applied by Group Policy or a
// management tool on every repair carries the same roll-out values each
// time, and must not undo an enrollment with them.
#pragma once

#include <optional>

#include "installer/action_data.h"
#include "internal/config/config.h"
#include "internal/base/error.h"

namespace qm::installer {

// The record to write; none when the stored one stays as it is.
struct configChange {
  bool write = false;
  agent::Config record;
  std::string note;  // why a given value was not applied, for the log
};

// stored: the record as the agent reads it, none when there is no file.
// given: the package's values, the URL already checked and normalised.
//  - Nothing given: nothing changes; with no file, a first installation
//    fails ("api_base_url não configurada"), a maintenance run does not.
//  - REENROLL=1 without a token fails.
//  - A token is stored when the device has no device token yet, or with
//    REENROLL=1; otherwise it is left out (note says so).
//  - A URL replaces the stored one. On an enrolled device a URL of another
//    service (host or port) needs REENROLL=1 and a token, and drops the
//    device token; otherwise the installation fails and nothing changes.
//  - A proxy, already checked and normalised, replaces the stored one (or
//    its absence); without one the stored proxy stays.
//  - A record equal to the stored one is not written.
Result<configChange> plannedConfig(const std::optional<agent::Config>& stored, const actionData& given);

// What is wrong with the given values whatever is stored: REENROLL=1
// without a token.
Error givenValuesError(const actionData& given);

// True when both URLs name the same service: host (in any letter case)
// and port, the default port of https counting as 443.
bool sameService(const std::string& a, const std::string& b);

}  // namespace qm::installer
