// The inventory service's base address: the URL parser, the rule a base
// address meets, and the configuration read with that rule applied.
#pragma once

#include <string>
#include <string_view>

#include "internal/config/config.h"
#include "internal/base/error.h"

namespace qm::agent {

// A URL split the way the agent's parser reads it (RFC 3986 syntax).
struct parsedURL {
  std::string scheme;  // lower case
  bool hasUserInfo = false;
  std::string host;  // host[:port] as written
  std::string hostname;
  std::string port;
  std::string path;  // raw, possibly empty
  std::string rawQuery;
  std::string fragment;
};
Result<parsedURL> parseURL(std::string_view raw);

// Accepts an https URL with a host, without user information, query or
// fragment; a port and a path are allowed.
Error validateEndpoint(const std::string& base);

// The configuration at configPath (readConfig), refused as validateEndpoint
// refuses its base URL.
Result<Config> readValidConfig(const std::string& configPath);

}  // namespace qm::agent
