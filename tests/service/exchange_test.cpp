#include "internal/service/exchange.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "internal/service/enrollment.h"
#include "internal/service/heartbeat.h"
#include "internal/service/upload.h"

namespace qm::agent {
namespace {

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
    Error e = postJSONWith(client, Config{"https://127.0.0.1:9", "", "", ""}, "integracao_heartbeat.php", token, "{}",
                           nullptr);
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
  Error e = postJSONWith(client, Config{base, "", "", ""}, "integracao_heartbeat.php", "t", "{}", nullptr);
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

}  // namespace
}  // namespace qm::agent
