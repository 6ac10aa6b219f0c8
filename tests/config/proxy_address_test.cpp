#include "internal/config/proxy_address.h"

#include <gtest/gtest.h>

#include "internal/config/config.h"

namespace qm::agent {
namespace {

constexpr const char* kForm = " (a forma aceita é http://host:porta)";

TEST(ParseProxyURL, AcceptsOnlyHostAndPort) {
  struct Case {
    const char* raw;
    const char* want;  // the transport's host:port, or the reason of the refusal
    bool ok;
  };
  // clang-format off
  const Case cases[] = {
      {"http://proxy.corp.example:8080", "proxy.corp.example:8080", true},
      {"HTTP://10.0.0.1:3128", "10.0.0.1:3128", true},
      {"http://[fd00::1]:3128", "[fd00::1]:3128", true},
      {"http://p:1", "p:1", true},
      {"http://p:65535", "p:65535", true},
      {"https://proxy:8080", "um proxy https não é aceito", false},
      {"HTTPS://proxy:8080", "um proxy https não é aceito", false},
      {"http://user:secret@proxy:8080", "usuário e senha não são aceitos", false},
      {"http://@proxy:8080", "usuário e senha não são aceitos", false},
      {"http://user:secret@proxy:8080/path", "usuário e senha não são aceitos", false},
      {"http://proxy:8080/", "caminho, consulta e fragmento não são aceitos", false},
      {"http://proxy:8080/wpad.dat", "caminho, consulta e fragmento não são aceitos", false},
      {"http://proxy:8080?x=1", "caminho, consulta e fragmento não são aceitos", false},
      {"http://proxy:8080#f", "caminho, consulta e fragmento não são aceitos", false},
      {"http://proxy", "falta a porta", false},
      {"http://proxy:", "porta inválida", false},
      {"http://proxy:0", "porta inválida", false},
      {"http://proxy:65536", "porta inválida", false},
      {"http://proxy:80a", "porta inválida", false},
      {"http://proxy:+80", "porta inválida", false},
      {"http://[fd00::1]", "falta a porta", false},
      {"http://[fd00::1%25eth0]:3128", "host inválido", false},
      {"http://:8080", "host inválido", false},
      {"http://pro xy:8080", "host inválido", false},
      {"http://pro%78y:8080", "host inválido", false},
      {"proxy:8080", "falta o esquema http://", false},
      {"socks5://proxy:1080", "o esquema deve ser http", false},
      {"", "falta o esquema http://", false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    Result<proxyAddress> r = parseProxyURL(c.raw);
    if (c.ok) {
      ASSERT_FALSE(r.err) << r.err.message();
      EXPECT_EQ(r.value().authority, c.want);
    } else {
      ASSERT_TRUE(r.err);
      EXPECT_EQ(r.err.message(), std::string("proxy_url inválida: ") + c.want + kForm);
    }
  }
}

TEST(ParseProxyURL, NeverQuotesTheValue) {
  Result<proxyAddress> r = parseProxyURL("http://admin:hunter2@proxy:8080");
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.message().find("hunter2"), std::string::npos);
}

// The key in the file: optional, trimmed, written last and only when set;
// a bad one refuses the whole file rather than mean "direct".
TEST(ParseConfig, ProxyURL) {
  Result<Config> none = parseConfig(R"({"api_base_url":"https://h"})");
  ASSERT_FALSE(none.err);
  EXPECT_EQ(none.value().ProxyURL, "");
  EXPECT_EQ(encodeConfig(none.value()), "{\n  \"api_base_url\": \"https://h\"\n}\n");

  Result<Config> set = parseConfig(R"({"api_base_url":"https://h","device_id":"d","PROXY_URL":" http://p:3128 "})");
  ASSERT_FALSE(set.err) << set.err.message();
  EXPECT_EQ(set.value().ProxyURL, "http://p:3128");
  EXPECT_EQ(encodeConfig(set.value()),
            "{\n  \"api_base_url\": \"https://h\",\n  \"device_id\": \"d\",\n  \"proxy_url\": \"http://p:3128\"\n}\n");

  EXPECT_EQ(parseConfig(R"({"api_base_url":"https://h","proxy_url":null})").value().ProxyURL, "");
  EXPECT_EQ(parseConfig(R"({"api_base_url":"https://h","proxy_url":""})").value().ProxyURL, "");

  for (const char* doc : {R"({"api_base_url":"https://h","proxy_url":"https://p:3128"})",
                          R"({"api_base_url":"https://h","proxy_url":" \t "})",
                          R"({"api_base_url":"https://h","proxy_url":"http://u:pw@p:3128"})"}) {
    SCOPED_TRACE(doc);
    Result<Config> r = parseConfig(doc);
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.message().rfind("proxy_url inválida: ", 0), 0u) << r.err.message();
  }
  EXPECT_TRUE(parseConfig(R"({"api_base_url":"https://h","proxy_url":3128})").err);

  Config bad{"https://h", "", "", "", "http://p"};
  EXPECT_TRUE(checkStorable(bad));
}

}  // namespace
}  // namespace qm::agent
