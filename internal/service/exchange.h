// The one HTTP client of the process and its exchange with the inventory
// service: a JSON body posted with the bearer token, the reply read within
// its size limit and decoded.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/json_read.h"
#include "internal/config/config.h"
#include "internal/platform/http.h"

namespace qm::agent {

// Decodes a reply body into the caller's record; empty: the reply is read
// but not decoded.
using replyDecoder = std::function<Error(std::string_view body)>;

// The decoder of a reply record by its bindings; out and b outlive it.
template <class R>
replyDecoder decoderFor(R& out, const json::Bindings<R>& b) {
  return [&out, &b](std::string_view body) { return json::DecodeObject(body, b, out); };
}

// The budget of each exchange of the process's client.
inline constexpr std::chrono::milliseconds kExchangeLimit{40000};

// The process's one HTTP client.
const platform::HTTPClient& httpClient();

// One POST of a compact JSON body to the service's base URL + "/" +
// action with the bearer token, through client, by the way to the service
// that service names (its proxy, when set), and its reply decoded by out.
Error postJSONWith(const platform::HTTPClient& client, const Config& service, const std::string& action,
                   const std::string& token, std::string_view body, const replyDecoder& out);
// The same through httpClient().
Error postJSON(const Config& service, const std::string& action, const std::string& token, std::string_view body,
               const replyDecoder& out);

// A text-to-text map as a compact JSON object, keys sorted, HTML escaping on.
std::string encodeTextMap(const std::map<std::string, std::string>& m);

}  // namespace qm::agent
