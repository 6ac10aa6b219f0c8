// The exchange with the inventory service: the base address test, the one
// HTTP client, and enrollment, inventory upload and heartbeat.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "internal/agent/inventory_records.h"
#include "internal/base/error.h"
#include "internal/platform/http.h"

namespace qm::agent {

// Uploads the inventory, enrolling the device first when needed. Works on
// its own copy of the inventory.
Error Sync(const std::string& configPath, Inventory inventory);

// Tells the service that an enrolled device is alive.
Error Heartbeat(const std::string& configPath);

// Whether a device token, trimmed of white space at both ends, can be
// stored and sent back byte for byte in the Authorization header: at least
// 32 bytes, all of them printable ASCII (a space inside included). A
// control character breaks the header; any other character would not go
// out as the service sent it (WinHTTP sends a header's characters as
// ISO-8859-1, not UTF-8). Whether the configuration holding it stays
// within its bound is checked apart (checkStorable).
bool validDeviceToken(std::string_view trimmed);

// ------------------------------------------------------------ the exchange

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

// Decodes a reply body into the caller's record; empty: the reply is read
// but not decoded.
using replyDecoder = std::function<Error(std::string_view body)>;

// The budget of each exchange of the process's client.
inline constexpr std::chrono::milliseconds kExchangeLimit{40000};

// The process's one HTTP client.
const platform::HTTPClient& httpClient();

// One POST of a compact JSON body to apiBase + "/" + action with the
// bearer token, through client, and its reply decoded by out.
Error postJSONWith(const platform::HTTPClient& client, const std::string& apiBase, const std::string& action,
                   const std::string& token, std::string_view body, const replyDecoder& out);
// The same through httpClient().
Error postJSON(const std::string& apiBase, const std::string& action, const std::string& token, std::string_view body,
               const replyDecoder& out);

// A text-to-text map as a compact JSON object, keys sorted, HTML escaping on.
std::string encodeTextMap(const std::map<std::string, std::string>& m);

// The reply records.
struct registrationReply {
  std::string DeviceToken;
};
struct inventoryReply {
  bool OK = false;
  std::int64_t SoftwareCount = 0;
};
struct heartbeatReply {
  bool OK = false;
};
replyDecoder decodeRegistration(registrationReply& r);
replyDecoder decodeInventoryReply(inventoryReply& r);
replyDecoder decodeHeartbeat(heartbeatReply& r);

}  // namespace qm::agent
