// The agent's configuration file.
#pragma once

#include <chrono>
#include <functional>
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
  // proxy_url: http://host:port of the HTTP proxy that every exchange
  // tunnels through; empty: direct. Written only when set. (Initialised
  // so that a record written out without it needs no mention of it.)
  std::string ProxyURL = {};
};

// Whether two records hold the same values.
bool sameConfig(const Config& a, const Config& b);

// %ProgramData%\Quenmora\Agent\config.json, with C:\ProgramData when
// ProgramData is unset or empty.
std::string DefaultConfigPath();
// The folder of DefaultConfigPath(): the one folder that is the agent's
// own whoever made it.
std::string DefaultConfigFolder();

// Reads and normalises the file at path (at most 64 KiB): the base URL
// trimmed and without trailing slashes, the tokens and the proxy trimmed,
// the device identifier as it stands; a proxy that is not http://host:port
// is refused (proxy_address.h). On error there is no record.
//
// Before the file is read, the folders that hold it are checked
// (config_folder.h); then the file is opened once, without following a
// link at its name, checked (a regular file with one name, owned by
// SYSTEM, Administrators or the running account), given the owner-only
// access list when the account may, and read through that same handle.
// The folder gets the list only when it is the agent's own: the default
// configuration folder. A folder that cannot be examined, and a list that
// cannot be set, are reported like a file that cannot be opened.
//
// Neither readConfig nor writeConfig takes the configuration's lock: a
// caller that reads, decides and rewrites goes through updateConfig, which
// holds it across.
Result<Config> readConfig(const std::string& path);
// The same, with the folders' facts read and their lists set through
// security instead of the running system, and agentFolder as the default
// configuration folder.
Result<Config> readConfig(const std::string& path, const platform::FolderSecurity& security,
                          const std::string& agentFolder);

// The decoding and normalisation of readConfig, on bytes already read.
Result<Config> parseConfig(std::string_view data);

// The file's text: indented object, empty members left out except
// api_base_url, HTML escaping on, one line feed at the end.
std::string encodeConfig(const Config& cfg);

// Refuses a record whose file readConfig would refuse to read back, with
// readConfig's error: one past its 64 KiB ("configuração grande demais"),
// or one without a base URL.
Error checkStorable(const Config& cfg);

// Replaces the file at path through an owner-only temporary file in the
// same folder, flushed and renamed over it in one step, once cfg passes
// checkStorable and the folders that hold it pass the check of readConfig. Missing folders are created
// with the owner-only list; the default configuration folder gets it even
// when someone else made it. On failure the old file
// stays and no temporary file is left.
Error writeConfig(const std::string& path, const Config& cfg);
Error writeConfig(const std::string& path, const Config& cfg, const platform::FolderSecurity& security,
                  const std::string& agentFolder);

// How long a run waits for another to finish with the configuration. The
// longest hold is a -sync run's: two local reads and writes and one
// enrollment exchange, which the HTTP client ends after 40 seconds
// whatever the service does. Another 20 seconds cover the file work and a
// slow start, so a run that finds the lock held waits for the other to
// finish rather than failing at once, and is never stuck behind it.
inline constexpr std::chrono::milliseconds kConfigLockWait{60000};

// Writes the record to the file at once (writeConfig), while the lock of
// updateConfig is held.
using configSave = std::function<Error(const Config&)>;
// Changes the record read under the lock; may store intermediate records
// through save before it goes on (an identifier kept before an exchange).
using configChange = std::function<Error(Config&, const configSave& save)>;

// How updateConfig reaches and treats the file.
struct configUpdate {
  // The folders' facts and lists through security instead of the running
  // system, and agentFolder as the default configuration folder; without
  // security, the running system and DefaultConfigFolder().
  const platform::FolderSecurity* security = nullptr;
  std::string agentFolder;
  // The folder that holds path is the default configuration folder, in
  // place of agentFolder (the package writes only there).
  bool pathFolderIsAgents = false;
  // Make the folder first, owner-only, for the lock to live in (a first
  // installation).
  bool makeFolder = false;
  // A missing file starts as an empty record (no base URL, which no file
  // read ever gives) instead of failing.
  bool missingIsEmpty = false;
  // After a write, read the file back as the next run will, which also
  // gives folder and file the agent's access list.
  bool readBack = false;
  std::chrono::milliseconds wait = kConfigLockWait;
};

// The one way to rewrite the configuration from what it holds: takes the
// configuration's lock (config_lock.h) for at most how.wait, reads the
// file, runs change on the record, writes the result when it differs from
// what was last read or saved, and releases the lock. An error of change
// is returned as it is, and nothing more is written. Returns the record
// as it stands at the end.
Result<Config> updateConfig(const std::string& path, const configChange& change, const configUpdate& how = {});

// n bytes as lower-case hexadecimal digits, high nibble first.
std::string hexOf(const unsigned char* b, size_t n);

// A random version-4 UUID, lower-case 8-4-4-4-12.
Result<std::string> newUUID();

}  // namespace qm::agent
