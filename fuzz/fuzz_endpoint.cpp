// The base address test, and the endpoint addresses made from an accepted
// base.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "internal/service/address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string base(reinterpret_cast<const char*>(data), size);
  qm::Error e = qm::agent::validateEndpoint(base);
  if (e) {
    if (e.message() != "endereço de API inválido" && e.message() != "a API exige HTTPS") std::abort();
    return 0;
  }
  qm::Result<qm::agent::parsedURL> u = qm::agent::parseURL(base);
  if (u.err || u.value().scheme != "https" || u.value().hostname.empty() || u.value().hasUserInfo) std::abort();
  qm::Result<qm::agent::parsedURL> joined = qm::agent::parseURL(base + "/integracao_heartbeat.php");
  if (joined.err || joined.value().host != u.value().host) std::abort();
  return 0;
}
