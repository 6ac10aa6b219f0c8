#include "internal/config/proxy_address.h"

#include "internal/base/text.h"

namespace qm::agent {

namespace {

Error refused(std::string_view why) {
  return Errorf("proxy_url inválida: %s (a forma aceita é http://host:porta)", {std::string(why)});
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A name or an IPv4 address: letters, digits, "-" and ".".
bool validName(std::string_view h) {
  if (h.empty()) return false;
  for (char c : h) {
    if (!(isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.')) return false;
  }
  return true;
}

// The inside of "[...]": hexadecimal digits, ":" and "." (an embedded
// IPv4 address); no zone, which the proxy's owner could not mean.
bool validIPv6(std::string_view h) {
  if (h.find(':') == std::string_view::npos) return false;
  for (char c : h) {
    if (!(isHex(c) || c == ':' || c == '.')) return false;
  }
  return true;
}

bool validPort(std::string_view p) {
  if (p.empty() || p.size() > 5) return false;
  unsigned n = 0;
  for (char c : p) {
    if (!isDigit(c)) return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n >= 1 && n <= 65535;
}

}  // namespace

Result<proxyAddress> parseProxyURL(std::string_view raw) {
  const size_t sep = raw.find("://");
  if (sep == std::string_view::npos) return refused("falta o esquema http://");
  const std::string scheme = text::ToLower(raw.substr(0, sep));
  if (scheme == "https") return refused("um proxy https não é aceito");
  if (scheme != "http") return refused("o esquema deve ser http");
  std::string_view rest = raw.substr(sep + 3);
  const size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (authority.find('@') != std::string_view::npos) return refused("usuário e senha não são aceitos");
  if (end != std::string_view::npos) return refused("caminho, consulta e fragmento não são aceitos");

  std::string_view host;
  std::string_view afterHost;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos || !validIPv6(authority.substr(1, close - 1))) {
      return refused("host inválido");
    }
    host = authority.substr(0, close + 1);
    afterHost = authority.substr(close + 1);
  } else {
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    afterHost = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    if (!validName(host)) return refused("host inválido");
  }
  if (afterHost.empty()) return refused("falta a porta");
  if (afterHost[0] != ':' || !validPort(afterHost.substr(1))) return refused("porta inválida");
  return proxyAddress{std::string(host) + std::string(afterHost)};
}

}  // namespace qm::agent
