#include "internal/inventory/inventory_osquery_windows.h"

#include "internal/inventory/inventory_osquery_json.h"
#include "internal/inventory/inventory_windows.h"
#include "internal/inventory/osquery_origins.h"
#include "internal/powershell/powershell.h"
#include "internal/trust/program_trust.h"
#include "internal/base/text.h"
#include "internal/base/winpath.h"
#include "internal/platform/files.h"
#include "internal/platform/platform.h"
#include "internal/platform/process.h"
#include "internal/platform/program_security.h"

namespace qm::agent {

Result<std::vector<Software>> collectPlatformWith(const std::string& collector, const PlatformCollectors& c) {
  if (collector == "auto") {
    Result<std::string> path = c.locateOsquery();
    if (!path.err && !path.value().empty()) {
      Result<std::vector<Software>> list = c.collectOsquery();
      if (!list.err) return list;
      // osquery failed: its error is dropped and the registry answers.
    }
    return c.collectRegistry();
  }
  if (collector == "osquery") return c.collectOsquery();
  if (collector == "registry") return c.collectRegistry();
  return Errorf("coletor inválido %q: use auto, osquery ou registry", {collector});
}

Result<std::vector<Software>> collectPlatformWithCollector(const std::string& collector) {
  PlatformCollectors c;
  c.locateOsquery = [] { return locateOsquery(); };
  c.collectOsquery = [] { return collectOsqueryPlatform(); };
  c.collectRegistry = [] { return collectRegistryPlatform(); };
  return collectPlatformWith(collector, c);
}

std::vector<std::string> osqueryCandidates(const Result<std::string>& executable,
                                           const std::function<std::string(const char*)>& env) {
  std::vector<std::string> out;
  if (!executable.err) {
    // The folder of the agent itself, then its "osquery" subfolder.
    out.push_back(winpath::Join({executable.value(), "..", "osqueryi.exe"}));
    out.push_back(winpath::Join({executable.value(), "..", "osquery", "osqueryi.exe"}));
  }
  const std::string roots[] = {env("ProgramFiles"), env("ProgramW6432"), env("ProgramFiles(x86)"), "C:\\Program Files"};
  for (const std::string& root : roots) {
    if (root.empty()) continue;
    out.push_back(winpath::Join({root, "osquery", "osqueryi.exe"}));
    out.push_back(winpath::Join({root, "osquery", "osqueryi", "osqueryi.exe"}));
    out.push_back(winpath::Join({root, "osquery", "osqueryd", "osqueryi.exe"}));
  }
  return out;
}

Result<std::string> locateOsquery() {
  auto env = [](const char* name) { return platform::GetEnv(name).value_or(""); };
  for (const std::string& candidate : osqueryCandidates(platform::ExecutablePath(), env)) {
    Result<platform::FileStatus> st = platform::Stat(candidate);
    if (st.err || st.value().type == platform::FileType::Directory) continue;
    // A copy that someone other than the machine's administrators put or
    // could change there would run as the agent's account: passed over as
    // if it were absent.
    Result<platform::ProgramFacts> facts = platform::SystemProgramSecurity().Read(candidate);
    if (!facts.err && trustedProgram(facts.value())) return candidate;
  }
  return Error::New("osqueryi.exe não localizado; instale o osquery oficial ou use -collector=registry");
}

namespace {

// One run of osqueryi.exe with the query, its output or its failure in the
// collector's words.
Result<std::string> runOsquery(const std::string& program, const std::string& query, const Deadline& deadline) {
  Result<std::string> run = platform::runProcess(program, {"--json", query}, deadline);
  if (!run.err) return run;  // standard error does not matter then
  const runFailure failure = classifyRunFailure(deadline, run.err);
  if (failure.kind == runFailure::Timeout) return Errorf("osquery excedeu tempo limite: %w", {&failure.cause});
  if (!failure.stderrBytes.empty()) {
    return Errorf("osquery falhou: %w (stderr: %.250s)", {&failure.cause, text::TrimSpace(failure.stderrBytes)});
  }
  return Errorf("osquery falhou: %w", {&failure.cause});
}

}  // namespace

extern const std::string_view osqueryOriginQuery =
    "SELECT key, name, data FROM registry WHERE key LIKE "
    "'HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\%' AND name IN "
    "('DisplayName', 'DisplayVersion', 'Publisher') "
    "UNION ALL SELECT key, name, data FROM registry WHERE key LIKE "
    "'HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\%' AND name IN "
    "('DisplayName', 'DisplayVersion', 'Publisher') "
    "UNION ALL SELECT key, name, data FROM registry WHERE key LIKE "
    "'HKEY_USERS\\%\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\%' AND name IN "
    "('DisplayName', 'DisplayVersion', 'Publisher');";

Result<std::vector<Software>> runOsqueryQuery(const std::string& program, const Deadline& deadline) {
  Result<std::string> run =
      runOsquery(program, "SELECT name, version, publisher FROM programs WHERE name != '' ORDER BY name;", deadline);
  if (run.err) return run.err;
  return parseOsqueryJSON(run.value());
}

Error runOsqueryOrigins(const std::string& program, const Deadline& deadline, std::vector<Software>& programs) {
  Result<std::string> origins = runOsquery(program, std::string(osqueryOriginQuery), deadline);
  Error e = origins.err ? origins.err : assignOsqueryOrigins(programs, origins.value());
  if (e) return Errorf("origem dos programas do osquery não lida: %w", {&e});
  return Error();
}

Error readOsqueryOrigins(std::vector<Software>& programs) {
  Result<std::string> program = locateOsquery();
  if (program.err) return Errorf("origem dos programas do osquery não lida: %w", {&program.err});
  const ScopedDeadline deadline(std::chrono::seconds(120));
  return runOsqueryOrigins(program.value(), deadline, programs);
}

Result<std::vector<Software>> collectOsqueryPlatform() {
  Result<std::string> program = locateOsquery();
  if (program.err) return program.err;
  const ScopedDeadline deadline(std::chrono::seconds(120));
  return runOsqueryQuery(program.value(), deadline);
}

}  // namespace qm::agent
