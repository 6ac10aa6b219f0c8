#include "internal/service/address.h"

#include "internal/base/text.h"

namespace qm::agent {

namespace {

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

}  // namespace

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

Result<Config> readValidConfig(const std::string& configPath) {
  Result<Config> cfg = readConfig(configPath);
  if (cfg.err) return cfg.err;
  if (Error e = validateEndpoint(cfg.value().APIBaseURL)) return e;
  return cfg;
}

}  // namespace qm::agent
