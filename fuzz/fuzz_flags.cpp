// The command line on arbitrary arguments (separated by zero bytes): the
// driver always ends with 0, 1 or 2 and writes only what it should.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmd/agent/driver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::vector<std::string> args{"agent.exe"};
  std::string cur;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(data[i]));
    }
  }
  args.push_back(cur);

  qm::driver::Operations ops;
  ops.defaultConfigPath = "C:\\ProgramData\\Quenmora\\Agent\\config.json";
  ops.collect = [](const std::string& c, bool) -> qm::Result<qm::agent::Inventory> {
    if (c != "auto" && c != "osquery" && c != "registry") return qm::Error::New("bad collector");
    qm::agent::Inventory inv;
    inv.Software.resize(1);
    inv.Software[0].Name = c;
    return inv;
  };
  ops.sync = [](const std::string&, qm::agent::Inventory) { return qm::Error(); };
  ops.heartbeat = [](const std::string&) { return qm::Error(); };
  std::string out, err;
  qm::driver::Streams io{[&](std::string_view s) {
                           out += s;
                           return qm::Error();
                         },
                         [&](std::string_view s) {
                           err += s;
                           return qm::Error();
                         }};
  int status = qm::driver::runAgent(args, ops, io);
  if (status < 0 || status > 2) std::abort();
  if (status == 2 && (!out.empty() || err.find("Usage of agent.exe:\n") == std::string::npos)) std::abort();
  if (status == 1 && (!out.empty() || err.rfind("Quenmora Agent: ", 0) != 0)) std::abort();
  return 0;
}
