#include "internal/service/address.h"

#include <gtest/gtest.h>

namespace qm::agent {
namespace {

TEST(ValidateEndpoint, Table) {
  struct Case {
    const char* base;
    const char* err;
  };
  const char* invalid = "endereço de API inválido";
  const char* https = "a API exige HTTPS";
  const Case cases[] = {
      {"https://inv.example", ""},
      {"HTTPS://inv.example:8443/api/v1", ""},
      {"https://[::1]:8443/x", ""},
      {"https://h/p?", ""},  // an empty query is no query
      {"https://h/p#", ""},
      {"http://inv.example", https},
      {"ftp://inv.example/x", https},
      {"inv.example/api", invalid},
      {"inv.example:8443/api", invalid},
      {"https://user:pw@h/", invalid},
      {"https://@h/", invalid},
      {"https://h/p?a=1", invalid},
      {"https://h/p#frag", invalid},
      {"https:///path", invalid},
      {"https://:443/", invalid},
      {"https:opaque", invalid},
      {"https://h:80x/", invalid},
      {"https://h h/", invalid},
      {"https://h/%zz", invalid},
      {"https://h/\x01", invalid},
      {"http://user@h/", invalid},  // invalid wins over the scheme
      {"://h", invalid},
      {"", invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(validateEndpoint(c.base).message(), c.err);
  }
}

}  // namespace
}  // namespace qm::agent
