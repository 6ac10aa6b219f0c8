// The HTTP proxy an administrator may name in the configuration: the one
// form accepted, http://host:port, and nothing else.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace qm::agent {

// The proxy's address as the transport takes it: host:port, an IPv6
// address in brackets.
struct proxyAddress {
  std::string authority;
};

// Reads an http://host:port value (the scheme in any letter case, a port
// of 1 to 65535 required). An https proxy, user information, a path, a
// query, a fragment, another scheme or a malformed host or port is refused
// with "proxy_url inválida: …", which never quotes the value: user
// information may hold a password.
Result<proxyAddress> parseProxyURL(std::string_view raw);

}  // namespace qm::agent
