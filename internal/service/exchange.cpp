#include "internal/service/exchange.h"

#include <algorithm>

#include "internal/service/address.h"
#include "internal/config/proxy_address.h"
#include "internal/inventory/inventory_records.h"
#include "internal/base/json_write.h"

namespace qm::agent {

namespace {

constexpr size_t kMaxReplyBytes = 1 << 20;

// A header value the client refuses: a control character other than tab.
bool validHeaderValue(std::string_view v) {
  for (unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

const platform::HTTPClient& httpClient() {
  static const platform::HTTPClient client(kExchangeLimit);
  return client;
}

std::string encodeTextMap(const std::map<std::string, std::string>& m) {
  std::string out;
  json::Writer w(out, {/*indent=*/false, /*escapeHTML=*/true});
  w.BeginObject();
  for (const auto& [k, v] : m) w.Member(k, v);
  w.EndObject();
  return out;
}

Error postJSONWith(const platform::HTTPClient& client, const Config& service, const std::string& action,
                   const std::string& token, std::string_view body, const replyDecoder& out) {
  platform::HTTPRequest req;
  req.url = service.APIBaseURL + "/" + action;
  if (Result<parsedURL> u = parseURL(req.url); u.err) return u.err;
  if (!service.ProxyURL.empty()) {
    // readConfig refused a malformed one; a record made elsewhere gets the
    // same refusal rather than a direct connection.
    Result<proxyAddress> proxy = parseProxyURL(service.ProxyURL);
    if (proxy.err) return proxy.err;
    req.proxy = proxy.value().authority;
  }
  req.body = std::string(body);
  req.headers = {
      {"Content-Type", "application/json"},
      {"Accept", "application/json"},
      {"Authorization", "Bearer " + token},
      {"User-Agent", "Quenmora-Agent/" + std::string(kAgentVersion)},
  };
  for (const auto& [name, value] : req.headers) {
    if (!validHeaderValue(value)) {
      Error inner = Errorf("Post %q: invalid header field value for %q", {req.url, name});
      return Errorf("comunicação com API falhou: %w", {&inner});
    }
  }

  Result<std::unique_ptr<platform::HTTPResponse>> resp = client.Post(req);
  if (resp.err) return Errorf("comunicação com API falhou: %w", {&resp.err});

  std::string reply;
  char buf[16384];
  while (reply.size() <= kMaxReplyBytes) {
    const size_t want = std::min(sizeof buf, kMaxReplyBytes + 1 - reply.size());
    Result<size_t> n = resp.value()->Read(buf, want);
    if (n.err) return n.err;
    if (n.value() == 0) break;
    reply.append(buf, n.value());
  }
  const int status = resp.value()->Status();
  resp.value().reset();
  if (reply.size() > kMaxReplyBytes) return Error::New("resposta da API muito grande");
  if (status < 200 || status > 299) return Errorf("API retornou HTTP %d", {static_cast<std::int64_t>(status)});
  if (out) {
    if (Error e = out(reply)) return Errorf("JSON da API inválido: %w", {&e});
  }
  return {};
}

Error postJSON(const Config& service, const std::string& action, const std::string& token, std::string_view body,
               const replyDecoder& out) {
  return postJSONWith(httpClient(), service, action, token, body, out);
}

}  // namespace qm::agent
