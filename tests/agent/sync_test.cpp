#include "internal/agent/sync.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "internal/agent/config.h"
#include "internal/platform/testing/scratch_fs.h"

#ifdef _WIN32
#include <direct.h>
#else
#include <unistd.h>
#endif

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

TEST(ValidDeviceToken, AtLeast32BytesThatGoOutAsReceived) {
  const std::string t32(32, 't');
  struct Case {
    std::string token;  // already trimmed
    bool valid;
  };
  const Case cases[] = {
      {t32, true},
      {std::string(31, 't'), false},
      {"", false},
      {"tttttttttttttttt tttttttttttttttt", true},  // a space inside
      {"<&>\"\\!~" + t32, true},
      {std::string(65536, 't'), true},  // the file's bound is checked apart
      {t32 + "\t" + t32, false},
      {t32 + "\r\nX-Injected: 1", false},
      {t32 + std::string(1, '\0'), false},
      {t32 + "\x7f", false},
      {t32 + "\xc3\xa9", false},  // é would go out as ISO-8859-1
      {t32 + "\xc2\x85", false},  // U+0085
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token.substr(0, 80));
    EXPECT_EQ(validDeviceToken(c.token), c.valid);
  }
}

TEST(EncodeTextMap, SortedCompactEscaped) {
  EXPECT_EQ(encodeTextMap({{"os_version", ""}, {"arch", "a<b>&"}, {"device_id", "d"}}),
            R"({"arch":"a\u003cb\u003e\u0026","device_id":"d","os_version":""})");
}

TEST(PostJSON, RefusesControlCharactersInHeadersBeforeSending) {
  // Port 9 on the loopback: nothing is contacted, and a send would fail
  // with another message.
  platform::HTTPClient client(std::chrono::milliseconds(2000));
  for (const std::string& token :
       std::vector<std::string>{"secret\r\nX-Injected: 1", "secret\x01", std::string("sec\0ret", 7), "sec\x7fret"}) {
    Error e = postJSONWith(client, "https://127.0.0.1:9", "integracao_heartbeat.php", token, "{}", nullptr);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message().rfind("comunicação com API falhou: ", 0), 0u) << e.message();
    EXPECT_NE(e.message().find("invalid header field value for \"Authorization\""), std::string::npos);
    EXPECT_EQ(e.message().find("secret"), std::string::npos);
  }
}

TEST(PostJSON, ASettingTheTransportRefusesFailsTheExchange) {
  // The exchange fails on the refused setting, instead of going on with
  // the library's default. Each library refuses something else: WinHTTP a
  // negative time-out, libcurl an address of more than 8,000,000 bytes.
  // Nothing listens on port 9.
#ifdef _WIN32
  platform::HTTPClient client(std::chrono::milliseconds(-5));
  const std::string base = "https://127.0.0.1:9";
#else
  platform::HTTPClient client(std::chrono::milliseconds(2000));
  const std::string base = "https://127.0.0.1:9/" + std::string(8000000, 'a');
#endif
  Error e = postJSONWith(client, base, "integracao_heartbeat.php", "t", "{}", nullptr);
  ASSERT_TRUE(e);
  const std::string& m = e.message();
  const std::string shown = m.size() <= 300 ? m : m.substr(0, 60) + "..." + m.substr(m.size() - 120);
  EXPECT_EQ(m.rfind("comunicação com API falhou: ", 0), 0u) << shown;
  EXPECT_NE(m.find("\": setting "), std::string::npos) << shown;
}

TEST(ReplyDecoders, ErrorsShowNoToken) {
  // A reply that breaks off beside a credential must not carry it into the
  // error line.
  const std::string token = "SECRET-DEVICE-TOKEN-0123456789abcdef";
  registrationReply reg;
  inventoryReply inv;
  heartbeatReply hb;
  const std::pair<const char*, replyDecoder> decoders[] = {
      {"registration", decodeRegistration(reg)},
      {"inventory", decodeInventoryReply(inv)},
      {"heartbeat", decodeHeartbeat(hb)},
  };
  const std::string replies[] = {
      R"({"device_token":")" + token,
      R"({"ok":true,"device_token":")" + token + "\t\"}",
      R"({"device_token":")" + token + R"(" "ok":true})",
      R"({"ok":tru,"device_token":")" + token + R"("})",
      R"({"device_token":")" + token + R"("} )" + token,
  };
  for (const auto& [name, decode] : decoders) {
    for (const auto& reply : replies) {
      Error e = decode(reply);
      ASSERT_TRUE(e) << name << ": " << reply;
      EXPECT_EQ(e.message().find("SECRET"), std::string::npos) << name << ": " << e.message();
    }
  }
}

// The rows of the state table that end before any exchange.
class OfflineStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // A bare file name, in a current folder on drive C: (the prefix's own
    // under Wine), where no folder up to the root is a link.
    Result<std::string> scratch = platform::testing::NewScratchFolder();
    ASSERT_FALSE(scratch.err) << scratch.err.message();
    scratch_ = scratch.value();
    char cwd[4096];
    ASSERT_TRUE(_getcwd(cwd, sizeof cwd));
    cwd_ = cwd;
    ASSERT_EQ(_chdir(scratch_.c_str()), 0);
    path_ = "offline_state.json";
#else
    path_ = ::testing::TempDir() + "offline_state_" + std::to_string(::getpid()) + ".json";
#endif
  }
  void TearDown() override {
    std::remove(path_.c_str());
#ifdef _WIN32
    if (!cwd_.empty()) _chdir(cwd_.c_str());
    platform::testing::RemoveScratchFolder(scratch_);
#endif
  }
  void Put(const std::string& data) {
    std::ofstream out(path_, std::ios::binary);
    out << data;
  }
  std::string Slurp() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string path_;
  std::string scratch_;
  std::string cwd_;
};

Inventory oneEntry() {
  Inventory inv;
  inv.Hostname = "h";
  Software s;
  s.Name = "App";
  s.Source = "registry";
  inv.Software.push_back(s);
  return inv;
}

TEST_F(OfflineStateTest, NoCredentialStoresTheIdentifierFirst) {
  // Port 9: any exchange would fail with another message.
  Put(R"({"api_base_url":"https://127.0.0.1:9/api/ ","other":1})");
  EXPECT_EQ(Sync(path_, oneEntry()).message(), "agente sem credencial: configure enrollment_token");
  Result<Config> c = readConfig(path_);
  ASSERT_FALSE(c.err);
  EXPECT_EQ(c.value().DeviceID.size(), 36u);
  const std::string written = Slurp();
  EXPECT_EQ(written, "{\n  \"api_base_url\": \"https://127.0.0.1:9/api\",\n  \"device_id\": \"" + c.value().DeviceID +
                         "\"\n}\n");
  // The next run keeps that identifier.
  EXPECT_EQ(Sync(path_, oneEntry()).message(), "agente sem credencial: configure enrollment_token");
  EXPECT_EQ(Slurp(), written);
}

TEST_F(OfflineStateTest, HeartbeatWithoutEnrollmentSendsNothing) {
  for (const char* doc :
       {R"({"api_base_url":"https://127.0.0.1:9"})",
        R"({"api_base_url":"https://127.0.0.1:9","enrollment_token":"e","device_id":"d"})",
        R"({"api_base_url":"https://127.0.0.1:9","device_token":"tttttttttttttttttttttttttttttttttt"})"}) {
    SCOPED_TRACE(doc);
    Put(doc);
    EXPECT_FALSE(Heartbeat(path_)) << Heartbeat(path_).message();
    EXPECT_EQ(Slurp(), doc);
  }
  Put(R"({"api_base_url":"http://127.0.0.1:9","device_id":"d","device_token":"tttttttttttttttttttttttttttttttttt"})");
  EXPECT_EQ(Heartbeat(path_).message(), "a API exige HTTPS");
  Put(R"({"api_base_url":"127.0.0.1/x"})");
  EXPECT_EQ(Heartbeat(path_).message(), "endereço de API inválido");
  EXPECT_EQ(Sync(path_, oneEntry()).message(), "endereço de API inválido");
  Put(R"({"api_base_url":"  "})");
  EXPECT_EQ(Heartbeat(path_).message(), "api_base_url não configurada");
}

}  // namespace
}  // namespace qm::agent
