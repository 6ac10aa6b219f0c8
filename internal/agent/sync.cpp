#include "internal/agent/sync.h"

#include <algorithm>

#include "internal/agent/config.h"
#include "internal/agent/config_lock.h"
#include "internal/agent/inventory_json.h"
#include "internal/agent/inventory_schema.h"
#include "internal/base/json_read.h"
#include "internal/base/json_write.h"
#include "internal/base/text.h"

namespace qm::agent {

namespace {

constexpr size_t kMaxReplyBytes = 1 << 20;
constexpr size_t kMinDeviceTokenBytes = 32;

// A run waiting for the configuration outlasts another run's enrollment.
static_assert(kConfigLockWait > kExchangeLimit);

// ----------------------------------------------------------------- URLs

Error urlError(std::string_view raw, std::string_view why) { return Errorf("parse %q: %s", {raw, why}); }

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Characters a host may hold as themselves.
bool hostChar(unsigned char c) {
  if (c >= 0x80 || isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c))) return true;
  return std::string_view("-_.~!$&'()*+,;=:[]<>\"").find(static_cast<char>(c)) != std::string_view::npos;
}

// Checks the percent escapes of a URL part; a host admits only %25 (a
// zone's "%") and escapes of non-ASCII bytes, and only host characters.
bool validEscapes(std::string_view s, bool host) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
      if (host && s[i + 1] < '8' && s.substr(i, 3) != "%25") return false;
      i += 2;
    } else if (host && !hostChar(static_cast<unsigned char>(s[i]))) {
      return false;
    }
  }
  return true;
}

bool validOptionalPort(std::string_view p) {
  if (p.empty()) return true;
  if (p[0] != ':') return false;
  for (char c : p.substr(1)) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// -------------------------------------------------------------- replies

template <class R>
replyDecoder decoderFor(R& out, const json::Bindings<R>& b) {
  return [&out, &b](std::string_view body) { return json::DecodeObject(body, b, out); };
}

// A header value the client refuses: a control character other than tab.
bool validHeaderValue(std::string_view v) {
  for (unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

bool validDeviceToken(std::string_view trimmed) {
  if (trimmed.size() < kMinDeviceTokenBytes) return false;
  return std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

Result<parsedURL> parseURL(std::string_view raw) {
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7f) return urlError(raw, "invalid control character in URL");
  }
  parsedURL u;
  std::string_view rest = raw;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
    if (!validEscapes(u.fragment, false)) return urlError(raw, "invalid URL escape");
  }
  // Scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (isAlpha(c)) continue;
    if (isDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return urlError(raw, "missing protocol scheme");
      u.scheme = text::ToLower(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    break;
  }
  if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) return u;  // opaque: no host
    size_t colon = rest.find(':');
    if (colon != std::string_view::npos && colon < rest.find('/')) {
      return urlError(raw, "first path segment in URL cannot contain colon");
    }
  }
  if (rest.substr(0, 2) == "//" && (!u.scheme.empty() || rest.substr(0, 3) != "///")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      u.hasUserInfo = true;
      authority = authority.substr(at + 1);
    }
    std::string_view hostname = authority;
    std::string_view colonPort;
    if (!authority.empty() && authority[0] == '[') {
      size_t close = authority.rfind(']');
      if (close == std::string_view::npos) return urlError(raw, "missing ']' in host");
      colonPort = authority.substr(close + 1);
      hostname = authority.substr(1, close - 1);
    } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
      colonPort = authority.substr(colon);
      hostname = authority.substr(0, colon);
    }
    if (!validOptionalPort(colonPort)) return urlError(raw, "invalid port");
    if (!validEscapes(authority, true)) return urlError(raw, "invalid character in host name");
    u.host = std::string(authority);
    u.hostname = std::string(hostname);
    u.port = colonPort.empty() ? "" : std::string(colonPort.substr(1));
  }
  if (!validEscapes(rest, false)) return urlError(raw, "invalid URL escape");
  u.path = std::string(rest);
  return u;
}

Error validateEndpoint(const std::string& base) {
  Result<parsedURL> u = parseURL(base);
  if (u.err || u.value().hostname.empty() || u.value().hasUserInfo || !u.value().rawQuery.empty() ||
      !u.value().fragment.empty()) {
    return Error::New("endereço de API inválido");
  }
  if (u.value().scheme != "https") return Error::New("a API exige HTTPS");
  return {};
}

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

replyDecoder decodeRegistration(registrationReply& r) {
  static const json::Bindings<registrationReply> b{{"device_token", &registrationReply::DeviceToken}};
  return decoderFor(r, b);
}

replyDecoder decodeInventoryReply(inventoryReply& r) {
  static const json::Bindings<inventoryReply> b{
      {"ok", nullptr, &inventoryReply::OK},
      {"software_count", nullptr, nullptr, &inventoryReply::SoftwareCount},
  };
  return decoderFor(r, b);
}

replyDecoder decodeHeartbeat(heartbeatReply& r) {
  static const json::Bindings<heartbeatReply> b{{"ok", nullptr, &heartbeatReply::OK}};
  return decoderFor(r, b);
}

Error postJSONWith(const platform::HTTPClient& client, const std::string& apiBase, const std::string& action,
                   const std::string& token, std::string_view body, const replyDecoder& out) {
  platform::HTTPRequest req;
  req.url = apiBase + "/" + action;
  if (Result<parsedURL> u = parseURL(req.url); u.err) return u.err;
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

Error postJSON(const std::string& apiBase, const std::string& action, const std::string& token, std::string_view body,
               const replyDecoder& out) {
  return postJSONWith(httpClient(), apiBase, action, token, body, out);
}

namespace {

Result<Config> readValidConfig(const std::string& configPath) {
  Result<Config> cfg = readConfig(configPath);
  if (cfg.err) return cfg.err;
  if (Error e = validateEndpoint(cfg.value().APIBaseURL)) return e;
  return cfg;
}

// Reads the configuration, stores a new device identifier and enrolls when
// due, storing the device token: the sequence that must not interleave
// with another run's, so the caller holds the configuration's lock.
Result<Config> enrolledConfig(const std::string& configPath, Inventory& inventory) {
  Result<Config> cfg = readValidConfig(configPath);
  if (cfg.err) return cfg.err;
  Config& c = cfg.value();

  if (c.DeviceID.empty()) {
    Result<std::string> id = newUUID();
    if (id.err) return id.err;
    c.DeviceID = id.value();
    // Stored before any exchange, so that later runs reuse it.
    if (Error e = writeConfig(configPath, c)) return e;
  }
  inventory.DeviceID = c.DeviceID;

  if (c.DeviceToken.empty() || !c.EnrollmentToken.empty()) {
    if (c.EnrollmentToken.empty()) return Error::New("agente sem credencial: configure enrollment_token");
    const std::string body = encodeTextMap({
        {"arch", inventory.Arch},
        {"device_id", c.DeviceID},
        {"hostname", inventory.Hostname},
        {"os", inventory.OS},
        {"os_build", inventory.OSBuild},
        {"os_name", inventory.OSName},
        {"os_version", inventory.OSVersion},
    });
    registrationReply reg;
    if (Error e = postJSON(c.APIBaseURL, "integracao_registro.php", c.EnrollmentToken, body, decodeRegistration(reg))) {
      return Errorf("registro inicial: %w", {&e});
    }
    // Checked before anything is stored: the enrollment token stays, so
    // the next run enrolls again. Stored trimmed, as every later run reads
    // and sends it, and only when the file holding it stays readable.
    Config enrolled = c;
    enrolled.DeviceToken = std::string(text::TrimSpace(reg.DeviceToken));
    enrolled.EnrollmentToken.clear();
    if (!validDeviceToken(enrolled.DeviceToken) || checkStorable(enrolled)) {
      return Error::New("API não forneceu credencial válida");
    }
    if (Error e = writeConfig(configPath, enrolled)) return Errorf("guardar token do dispositivo: %w", {&e});
    c = std::move(enrolled);
  }
  return cfg;
}

// Whether this run rewrites the configuration: a device identifier to
// make, or an enrollment due.
bool writesConfig(const Config& c) { return c.DeviceID.empty() || c.DeviceToken.empty() || !c.EnrollmentToken.empty(); }

}  // namespace

Error Sync(const std::string& configPath, Inventory inventory) {
  // Read once before any lock: a missing or malformed configuration fails
  // as it does for a heartbeat, and a run that only reads takes no lock, so
  // an enrolled device uploads from a folder it cannot write (a read-only
  // volume), as its heartbeat does.
  Result<Config> cfg = readValidConfig(configPath);
  if (cfg.err) return cfg.err;
  if (writesConfig(cfg.value())) {
    // The read, the decision and the rewrite under the lock, which goes
    // before the upload: the file is no longer read or written after this.
    Result<configLock> lock = lockConfig(configPath, kConfigLockWait);
    if (lock.err) return lock.err;
    // Read again under the lock: another run may have enrolled meanwhile.
    cfg = enrolledConfig(configPath, inventory);
    if (cfg.err) return cfg.err;
  } else {
    inventory.DeviceID = cfg.value().DeviceID;
  }
  const Config& c = cfg.value();

  inventory.Software = normalizeInventoryForAPI(inventory.Software);
  if (inventory.Software.empty()) return Error::New("no valid software entries to send");

  inventoryReply rep;
  if (Error e = postJSON(c.APIBaseURL, "integracao_inventario.php", c.DeviceToken, inventoryUploadBody(inventory),
                         decodeInventoryReply(rep))) {
    return e;
  }
  if (!rep.OK) return Error::New("a API não confirmou o inventário");
  return {};
}

Error Heartbeat(const std::string& configPath) {
  // Only reads: no lock, since every rewrite replaces the file in one step.
  Result<Config> cfg = readValidConfig(configPath);
  if (cfg.err) return cfg.err;
  const Config& c = cfg.value();
  if (c.DeviceToken.empty() || c.DeviceID.empty()) return {};
  heartbeatReply rep;
  if (Error e = postJSON(c.APIBaseURL, "integracao_heartbeat.php", c.DeviceToken,
                         encodeTextMap({{"device_id", c.DeviceID}}), decodeHeartbeat(rep))) {
    return e;
  }
  if (!rep.OK) return Error::New("heartbeat was not confirmed by the API");
  return {};
}

}  // namespace qm::agent
