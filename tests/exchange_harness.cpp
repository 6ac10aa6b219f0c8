// Runs exchanges and agent runs for the end-to-end tests, through the real
// HTTPS stack, and prints one JSON line per case.
//
// Usage: exchange_harness CASES.json
// Each case is an object:
//   {"op":"post","timeout_ms":N,"base":..,"action":..,"token":..,"decode":"none|reg|inv|hb"}
//   {"op":"agent","args":[..],"entries":N,"special":bool,"invalid":bool}
//     runs the driver with the given arguments (program name first), with
//     a synthetic collection of N entries (plus the special ones: long
//     names, dropped entries, a component entry; "invalid": no entry
//     survives the upload's filter) and the real Sync and Heartbeat.
#include <chrono>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cmd/agent/driver.h"
#include "internal/service/enrollment.h"
#include "internal/service/exchange.h"
#include "internal/service/heartbeat.h"
#include "internal/service/upload.h"

using nlohmann::json;
namespace agent = qm::agent;

namespace {

agent::Inventory syntheticInventory(int n, bool special, bool invalid) {
  agent::Inventory inv;
  inv.Hostname = "host-e2e";
  inv.OS = "windows";
  inv.Arch = "amd64";
  inv.OSName = "Windows 11 Pro";
  inv.OSVersion = "23H2";
  inv.OSBuild = "22631";
  inv.CollectedAt = "2026-01-02T03:04:05Z";
  if (special) {
    auto add = [&](std::string name, std::string version, std::string publisher, std::string source) {
      agent::Software s;
      s.Name = std::move(name);
      s.Version = std::move(version);
      s.Publisher = std::move(publisher);
      s.Source = std::move(source);
      inv.Software.push_back(std::move(s));
    };
    add(std::string(300, 'N'), std::string(200, 'v'), std::string(300, 'p'), std::string(40, 's'));
    add(std::string(254, 'M') + " tail beyond the cut", "", "", "registry");
    add("\t\x01\x7f  ", "1", "x", "registry");  // nothing left of the name
    add("No source", "1", "x", "");
    add("Tab\tjoined <&>", "2.0", "Pub", "registry");
    agent::Software c;
    c.Name = "Ncat";
    c.Version = "7.94";
    c.Publisher = "Nmap Project";
    c.Source = "component_file";
    c.Evidence =
        std::make_shared<agent::FileEvidence>(agent::FileEvidence{"Nmap", "C:\\Nmap\\ncat.exe", "PE ProductVersion"});
    inv.Software.push_back(c);
  }
  for (int i = 0; i < n; ++i) {
    agent::Software s;
    char name[32];
    std::snprintf(name, sizeof name, "App %05d", i);
    s.Name = name;
    s.Version = "1.0";
    s.Publisher = "Publisher";
    s.Source = invalid ? "" : "registry";
    inv.Software.push_back(std::move(s));
  }
  if (invalid) inv.Software.push_back(agent::Software{nullptr, " \t ", "1", "p", "registry"});
  return inv;
}

json runPost(const json& c) {
  qm::platform::HTTPClient client(std::chrono::milliseconds(c.value("timeout_ms", 2000)));
  agent::registrationReply reg;
  agent::inventoryReply inv;
  agent::heartbeatReply hb;
  agent::replyDecoder dec;
  const std::string kind = c.value("decode", "none");
  if (kind == "reg") dec = agent::decodeRegistration(reg);
  if (kind == "inv") dec = agent::decodeInventoryReply(inv);
  if (kind == "hb") dec = agent::decodeHeartbeat(hb);
  const auto start = std::chrono::steady_clock::now();
  agent::Config service;
  service.APIBaseURL = c.at("base");
  service.ProxyURL = c.value("proxy", std::string());
  qm::Error e =
      agent::postJSONWith(client, service, c.at("action"), c.at("token"), c.value("body", std::string("{}")), dec);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  json r = {{"err", e.message()}, {"ms", ms}};
  if (kind == "reg") r["device_token"] = reg.DeviceToken;
  if (kind == "inv") r["ok"] = inv.OK, r["software_count"] = inv.SoftwareCount;
  if (kind == "hb") r["ok"] = hb.OK;
  return r;
}

json runAgent(const json& c) {
  qm::driver::Operations ops = qm::driver::defaultOperations();
  const int n = c.value("entries", 1);
  const bool special = c.value("special", false);
  const bool invalid = c.value("invalid", false);
  ops.collect = [n, special, invalid](const std::string&, bool) {
    return qm::Result<agent::Inventory>(syntheticInventory(n, special, invalid));
  };
  std::string out, err;
  qm::driver::Streams io{[&](std::string_view s) {
                           out.append(s);
                           return qm::Error();
                         },
                         [&](std::string_view s) {
                           err.append(s);
                           return qm::Error();
                         }};
  const int code = qm::driver::runAgent(c.at("args").get<std::vector<std::string>>(), ops, io);
  return {{"code", code}, {"out", out}, {"err", err}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: exchange_harness CASES.json\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const json cases = json::parse(ss.str());
  for (const json& c : cases) {
    json r = c.at("op") == "post" ? runPost(c) : runAgent(c);
    r["name"] = c.value("name", "");
    std::cout << r.dump(-1, ' ', false, json::error_handler_t::replace) << "\n" << std::flush;
  }
  return 0;
}
