// The agent's configuration file.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace qm::platform {
class FolderSecurity;
}

namespace qm::agent {

// The configuration record, fields in the file's order.
struct Config {
  std::string APIBaseURL;       // api_base_url, always written
  std::string EnrollmentToken;  // enrollment_token
  std::string DeviceID;         // device_id
  std::string DeviceToken;      // device_token
};

// %ProgramData%\Quenmora\Agent\config.json, with C:\ProgramData when
// ProgramData is unset or empty.
std::string DefaultConfigPath();

// Reads and normalises the file at path (at most 64 KiB): the base URL
// trimmed and without trailing slashes, the tokens trimmed, the device
// identifier as it stands. On error there is no record.
//
// Before the file is opened, the folders that hold it are checked
// (config_folder.h) and, when the account may, the folder and the file
// get the owner-only access list. A folder that cannot be examined is
// reported like a file that cannot be opened.
Result<Config> readConfig(const std::string& path);
// The same, with the folders' facts read and their lists set through
// security instead of the running system.
Result<Config> readConfig(const std::string& path, const platform::FolderSecurity& security);

// The decoding and normalisation of readConfig, on bytes already read.
Result<Config> parseConfig(std::string_view data);

// The file's text: indented object, empty members left out except
// api_base_url, HTML escaping on, one line feed at the end.
std::string encodeConfig(const Config& cfg);

// Replaces the file at path through an owner-only temporary file in the
// same folder, flushed and renamed over it in one step, once the folders
// that hold it pass the check of readConfig. On failure the old file stays
// and no temporary file is left.
Error writeConfig(const std::string& path, const Config& cfg);
Error writeConfig(const std::string& path, const Config& cfg, const platform::FolderSecurity& security);

// A random version-4 UUID, lower-case 8-4-4-4-12.
Result<std::string> newUUID();

}  // namespace qm::agent
