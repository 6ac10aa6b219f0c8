#include "installer/config_change.h"

#include <gtest/gtest.h>

namespace qm::installer {
namespace {

constexpr const char* kDeviceToken = "device-token-0123456789abcdef0123456789";

agent::Config enrolled() { return {"https://inv.example/api", "", "dev-1", kDeviceToken}; }
agent::Config withProxy() { return {"https://inv.example/api", "", "dev-1", kDeviceToken, "http://proxy.corp:3128"}; }
agent::Config pending() { return {"https://inv.example/api", "roll-out", "dev-1", ""}; }

TEST(PlannedConfig, WhatAnInstallationDoesToTheStoredRecord) {
  struct Case {
    const char* name;
    std::optional<agent::Config> stored;
    actionData given;  // URL, token, agent, reenroll, maintenance, proxy
    std::string err;   // a part of the message
    bool write;
    agent::Config want;  // when written
    bool note;
  };
  const agent::Config none;
  // clang-format off
  const Case cases[] = {
      {"first installation", std::nullopt, {"https://inv.example/api", "tok", "", "", ""}, "", true,
       {"https://inv.example/api", "tok", "", ""}, false},
      {"first installation without a URL", std::nullopt, {"", "tok", "", "", ""}, "api_base_url não configurada",
       false, none, false},
      {"nothing given, no file, first installation", std::nullopt, {}, "api_base_url não configurada", false, none,
       false},
      {"nothing given, no file, repair", std::nullopt, {"", "", "", "", "1"}, "", false, none, false},
      {"REENROLL without a token", enrolled(), {"", "", "", "1", "1"}, "REENROLL=1 needs a new ENROLLMENT_TOKEN",
       false, none, false},
      {"the roll-out values again on an enrolled device", enrolled(),
       {"https://inv.example/api", "roll-out", "", "", "1"}, "", false, none, true},
      {"REENROLL stores the token and keeps the device token", enrolled(),
       {"", "new", "", "1", "1"}, "", true, {"https://inv.example/api", "new", "dev-1", kDeviceToken}, false},
      {"a token for a device not enrolled yet", pending(), {"", "new", "", "", "1"}, "", true,
       {"https://inv.example/api", "new", "dev-1", ""}, false},
      {"a new address on the same service keeps the device token", enrolled(),
       {"https://INV.example:443/v2", "", "", "", "1"}, "", true,
       {"https://INV.example:443/v2", "", "dev-1", kDeviceToken}, false},
      {"another host without REENROLL", enrolled(), {"https://attacker.example/api", "", "", "", "1"},
       "needs REENROLL=1 and a new ENROLLMENT_TOKEN", false, none, false},
      {"another host with a token only", enrolled(), {"https://attacker.example/api", "new", "", "", "1"},
       "needs REENROLL=1", false, none, false},
      {"another port", enrolled(), {"https://inv.example:8443/api", "", "", "", "1"}, "needs REENROLL=1", false,
       none, false},
      {"another host with REENROLL drops the device token", enrolled(),
       {"https://new.example/api", "new", "", "1", "1"}, "", true, {"https://new.example/api", "new", "dev-1", ""},
       false},
      {"another host before enrollment", pending(), {"https://new.example/api", "", "", "", "1"}, "", true,
       {"https://new.example/api", "roll-out", "dev-1", ""}, false},
      {"a proxy on a first installation", std::nullopt, {"https://inv.example/api", "", "", "", "", "http://proxy.corp:3128"}, "", true,
       {"https://inv.example/api", "", "", "", "http://proxy.corp:3128"}, false},
      {"a proxy alone on an enrolled device keeps its enrollment", enrolled(), {"", "", "", "", "1", "http://proxy.corp:3128"}, "", true,
       {"https://inv.example/api", "", "dev-1", kDeviceToken, "http://proxy.corp:3128"}, false},
      {"a stored proxy stays when none is given", withProxy(), {"https://inv.example/v2", "", "", "", "1"}, "", true,
       {"https://inv.example/v2", "", "dev-1", kDeviceToken, "http://proxy.corp:3128"}, false},
      {"a stored proxy is replaced by the one given", withProxy(), {"", "", "", "", "1", "http://other:8080"}, "",
       true, {"https://inv.example/api", "", "dev-1", kDeviceToken, "http://other:8080"}, false},
      {"the same proxy again writes nothing", withProxy(), {"", "", "", "", "1", "http://proxy.corp:3128"}, "", false, none, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<configChange> got = plannedConfig(c.stored, c.given);
    if (!c.err.empty()) {
      ASSERT_TRUE(got.err);
      EXPECT_NE(got.err.message().find(c.err), std::string::npos) << got.err.message();
      continue;
    }
    ASSERT_FALSE(got.err) << got.err.message();
    EXPECT_EQ(got.value().write, c.write);
    EXPECT_EQ(!got.value().note.empty(), c.note) << got.value().note;
    if (c.write) {
      const agent::Config& r = got.value().record;
      EXPECT_EQ(r.APIBaseURL, c.want.APIBaseURL);
      EXPECT_EQ(r.EnrollmentToken, c.want.EnrollmentToken);
      EXPECT_EQ(r.DeviceID, c.want.DeviceID);
      EXPECT_EQ(r.DeviceToken, c.want.DeviceToken);
      EXPECT_EQ(r.ProxyURL, c.want.ProxyURL);
    }
  }
}

TEST(SameService, HostInAnyCaseAndPortWithHttpsDefault) {
  EXPECT_TRUE(sameService("https://inv.example/api", "https://INV.EXAMPLE:443/other"));
  EXPECT_FALSE(sameService("https://inv.example/api", "https://inv.example:8443/api"));
  EXPECT_FALSE(sameService("https://inv.example/api", "https://inv.example.attacker.test/api"));
  EXPECT_FALSE(sameService("https://inv.example/api", "not a URL\x01"));
}

}  // namespace
}  // namespace qm::installer
