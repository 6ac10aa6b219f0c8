#include <memory>

#include "cmd/agent/driver.h"
#include "internal/config/config.h"
#include "internal/collection/collection.h"
#include "internal/inventory/inventory_json.h"
#include "internal/service/heartbeat.h"
#include "internal/service/upload.h"
#include "internal/base/flags.h"
#include "internal/base/json_write.h"
#include "internal/platform/platform.h"

namespace qm::driver {

namespace {
constexpr std::string_view kErrorPrefix = "Quenmora Agent: ";
}

Operations defaultOperations() {
  Operations ops;
  ops.defaultConfigPath = agent::DefaultConfigPath();
  ops.collect = [](const std::string& c, bool forUpload) {
    return forUpload ? agent::CollectForUpload(c) : agent::CollectWithCollector(c);
  };
  ops.sync = [](const std::string& p, agent::Inventory inv) { return agent::Sync(p, std::move(inv)); };
  ops.heartbeat = [](const std::string& p) { return agent::Heartbeat(p); };
  return ops;
}

std::string componentReport(const agent::Inventory& inv) {
  // One row per component entry, in the inventory's order.
  struct componentReportRow {
    std::string Name;
    std::string Version;
    std::string Publisher;
    std::shared_ptr<const agent::FileEvidence> Evidence;
  };
  std::vector<componentReportRow> rows;
  for (const agent::Software& s : inv.Software) {
    if (s.Source == "component_file") rows.push_back({s.Name, s.Version, s.Publisher, s.Evidence});
  }

  std::string out;
  json::Writer w(out, {/*indent=*/true, /*escapeHTML=*/true});
  w.BeginArray();
  for (const componentReportRow& r : rows) {
    w.BeginObject();
    w.Member("name", r.Name);
    w.Member("version", r.Version);
    w.Member("publisher", r.Publisher);
    w.Key("evidence");
    if (r.Evidence) {
      w.BeginObject();
      w.Member("parent_software", r.Evidence->Parent);
      w.Member("file", r.Evidence->File);
      w.Member("version_source", r.Evidence->VersionSource);
      w.EndObject();
    } else {
      w.Null();
    }
    w.EndObject();
  }
  w.EndArray();
  out.push_back('\n');
  return out;
}

int runAgent(const std::vector<std::string>& args, const Operations& ops, const Streams& io) {
  // A standard stream that cannot be written leaves nowhere to report
  // it: the exit status still tells the outcome.
  auto fail = [&](const Error& e) {
    (void)io.err(std::string(kErrorPrefix) + e.message() + "\n");
    return 1;
  };

  flags::FlagSet fs(args.empty() ? std::string() : args[0]);
  fs.Text("config", ops.defaultConfigPath, "caminho do arquivo de configuração JSON");
  fs.Switch("scan", "coleta o inventário e imprime JSON localmente (não envia dados)");
  fs.Switch("sync", "coleta e transmite inventário para a API");
  fs.Switch("heartbeat", "informa dispositivo online sem coletar inventário");
  fs.Switch("version", "exibe a versão");
  fs.Switch("component-report", "relatorio local dos componentes descobertos; nao envia dados");
  fs.Text("collector", "auto", "coletor: auto, osquery ou registry");

  std::string diagnostics;
  std::vector<std::string> rest(args.empty() ? args.begin() : args.begin() + 1, args.end());
  switch (fs.Parse(rest, diagnostics)) {
    case flags::FlagSet::Outcome::Help:
      (void)io.err(diagnostics);  // as in fail
      return 0;
    case flags::FlagSet::Outcome::Error:
      (void)io.err(diagnostics);  // as in fail
      return 2;
    case flags::FlagSet::Outcome::Ok: break;
  }

  const std::string& configPath = fs.TextValue("config");
  const std::string& collector = fs.TextValue("collector");
  bool scan = fs.SwitchValue("scan");
  const bool sync = fs.SwitchValue("sync");
  const bool heartbeat = fs.SwitchValue("heartbeat");
  const bool componentMode = fs.SwitchValue("component-report");

  if (componentMode && (sync || heartbeat)) {
    return fail(Error::New("-component-report e somente local e nao pode ser usado com -sync ou -heartbeat"));
  }
  if (fs.SwitchValue("version")) {
    // The version line is informative; a closed standard output does not
    // make the run fail.
    (void)io.out(Sprintf("Quenmora Agent %s (%s/%s)\n", {agent::kAgentVersion, agent::kAgentOS, agent::kAgentArch}));
    return 0;
  }
  if (heartbeat) {
    if (scan || sync) return fail(Error::New("escolha somente uma operação"));
    if (Error e = ops.heartbeat(configPath)) return fail(e);
    return 0;
  }
  if (componentMode) scan = true;
  if (scan == sync) return fail(Error::New("escolha exatamente uma operação: -scan ou -sync"));

  Result<agent::Inventory> inv = ops.collect(collector, sync);
  if (inv.err) return fail(inv.err);
  inv.value().AgentVersion = agent::kAgentVersion;

  if (componentMode) {
    if (Error e = io.out(componentReport(inv.value()))) return fail(e);
    return 0;
  }
  if (scan) {
    if (Error e = io.out(agent::inventoryDocument(inv.value()))) return fail(e);
    return 0;
  }
  // The summary counts the inventory as collection returned it, not what
  // the upload's bounds let through.
  const size_t count = inv.value().Software.size();
  const std::string host = inv.value().Hostname;
  if (Error e = ops.sync(configPath, std::move(inv.value()))) return fail(e);
  // The inventory is uploaded by now: a summary that cannot be printed
  // does not undo that.
  (void)io.out(Sprintf("Inventário enviado: %d softwares, computador %s\n", {static_cast<std::int64_t>(count), host}));
  return 0;
}

}  // namespace qm::driver

int qm::AgentMain(const std::vector<std::string>& args) {
  driver::Streams io{platform::WriteStdout, platform::WriteStderr};
  return driver::runAgent(args, driver::defaultOperations(), io);
}
