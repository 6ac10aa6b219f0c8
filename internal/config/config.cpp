#include "internal/config/config.h"

#include "internal/config/config_folder.h"
#include "internal/config/config_lock.h"
#include "internal/config/proxy_address.h"
#include "internal/base/json_read.h"
#include "internal/base/json_write.h"
#include "internal/base/text.h"
#include "internal/base/winpath.h"
#include "internal/platform/config_store.h"
#include "internal/platform/files.h"
#include "internal/platform/folder_security.h"
#include "internal/platform/platform.h"

namespace qm::agent {

namespace {

constexpr size_t kMaxConfigBytes = 64 * 1024;
constexpr std::string_view kTempPrefix = ".quenmora-config-";
constexpr int kTempNameTries = 100;

const json::Bindings<Config>& configBindings() {
  static const json::Bindings<Config> b{
      {"api_base_url", &Config::APIBaseURL}, {"enrollment_token", &Config::EnrollmentToken},
      {"device_id", &Config::DeviceID},      {"device_token", &Config::DeviceToken},
      {"proxy_url", &Config::ProxyURL},
  };
  return b;
}

// Writes the text into the new file and closes it; the file is closed on
// every way out.
Error fillAndClose(platform::NewFile& f, std::string_view data) {
  Error e = f.RestrictAccess();
  if (!e) e = f.Write(data);
  if (!e) e = f.Sync();
  Error closed = f.Close();
  return e ? e : closed;
}

}  // namespace

std::string hexOf(const unsigned char* b, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[b[i] >> 4]);
    out.push_back(digits[b[i] & 15]);
  }
  return out;
}

bool sameConfig(const Config& a, const Config& b) {
  return a.APIBaseURL == b.APIBaseURL && a.EnrollmentToken == b.EnrollmentToken && a.DeviceID == b.DeviceID &&
         a.DeviceToken == b.DeviceToken && a.ProxyURL == b.ProxyURL;
}

std::string DefaultConfigPath() {
  std::string root = platform::GetEnv("ProgramData").value_or("");
  if (root.empty()) root = "C:\\ProgramData";
  return winpath::Join({root, "Quenmora", "Agent", "config.json"});
}

std::string DefaultConfigFolder() { return winpath::Dir(DefaultConfigPath()); }

Result<Config> parseConfig(std::string_view data) {
  if (data.size() > kMaxConfigBytes) return Error::New("configuração grande demais");
  Config cfg;
  if (Error e = json::DecodeObject(data, configBindings(), cfg)) return e;
  std::string_view base = text::TrimSpace(cfg.APIBaseURL);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  cfg.APIBaseURL = std::string(base);
  cfg.EnrollmentToken = std::string(text::TrimSpace(cfg.EnrollmentToken));
  cfg.DeviceToken = std::string(text::TrimSpace(cfg.DeviceToken));
  if (cfg.APIBaseURL.empty()) return Error::New("api_base_url não configurada");
  // A proxy named but unusable never means "connect directly": the run
  // stops, since the network may allow no other way out.
  if (!cfg.ProxyURL.empty()) {
    cfg.ProxyURL = std::string(text::TrimSpace(cfg.ProxyURL));
    if (Error e = parseProxyURL(cfg.ProxyURL).err) return e;
  }
  return cfg;
}

Result<Config> readConfig(const std::string& path) {
  return readConfig(path, platform::SystemFolderSecurity(), DefaultConfigFolder());
}

Result<Config> readConfig(const std::string& path, const platform::FolderSecurity& security,
                          const std::string& agentFolder) {
  // The folders first, then the lists of what is the agent's own, then the
  // file, through the one handle that was checked: the credentials are
  // read only from a place that no one else controls, and are left
  // readable by no one else.
  Result<platform::ConfigFolderFacts> facts = readConfigFolders(security, path, agentFolder);
  if (facts.err) return configOpenFailure(path, facts.err);
  if (Error e = checkConfigFolders(facts.value(), agentFolder)) return e;
  const accessPlan plan = configAccessPlan(facts.value(), agentFolder);
  if (!plan.folder.empty()) {
    if (Error e = security.SetAccessList(facts.value().folders.front().path, plan.folder)) {
      return configOpenFailure(path, e);
    }
  }
  Result<std::unique_ptr<platform::SecuredFile>> f =
      openConfigFile(security, path, path, platform::FileOpening::Existing, facts.value().accountSid, plan.file);
  if (f.err) return f.err;
  Result<std::string> data = f.value()->ReadAtMost(kMaxConfigBytes + 1);
  f.value().reset();
  if (data.err) return data.err;
  return parseConfig(data.value());
}

std::string encodeConfig(const Config& cfg) {
  std::string out;
  json::Writer w(out, {/*indent=*/true, /*escapeHTML=*/true});
  w.BeginObject();
  w.Member("api_base_url", cfg.APIBaseURL);
  if (!cfg.EnrollmentToken.empty()) w.Member("enrollment_token", cfg.EnrollmentToken);
  if (!cfg.DeviceID.empty()) w.Member("device_id", cfg.DeviceID);
  if (!cfg.DeviceToken.empty()) w.Member("device_token", cfg.DeviceToken);
  if (!cfg.ProxyURL.empty()) w.Member("proxy_url", cfg.ProxyURL);
  w.EndObject();
  out.push_back('\n');
  return out;
}

Error checkStorable(const Config& cfg) { return parseConfig(encodeConfig(cfg)).err; }

Error writeConfig(const std::string& path, const Config& cfg) {
  return writeConfig(path, cfg, platform::SystemFolderSecurity(), DefaultConfigFolder());
}

Error writeConfig(const std::string& path, const Config& cfg, const platform::FolderSecurity& security,
                  const std::string& agentFolder) {
  // Nothing is written that every later run would refuse to read.
  const std::string data = encodeConfig(cfg);
  if (Error e = parseConfig(data).err) return e;
  const configFolder folder = configFolderOf(path);
  if (!folder.dir.empty()) {
    if (Error e = platform::MakePrivateDirs(folder.dir)) return e;
  }
  // What the agent creates carries its own list from the start; the
  // default folder gets it here too, even when someone else made it.
  Result<platform::ConfigFolderFacts> facts = readConfigFolders(security, path, agentFolder);
  if (facts.err) return facts.err;
  if (Error e = checkConfigFolders(facts.value(), agentFolder)) return e;
  const accessPlan plan = configAccessPlan(facts.value(), agentFolder);
  if (!plan.folder.empty()) {
    if (Error e = security.SetAccessList(facts.value().folders.front().path, plan.folder)) return e;
  }

  std::unique_ptr<platform::NewFile> file;
  std::string tmp;
  for (int i = 0;; ++i) {
    unsigned char suffix[8];
    if (Error e = platform::RandomBytes(suffix, sizeof suffix)) return e;
    tmp = folder.prefix + std::string(kTempPrefix) + hexOf(suffix, sizeof suffix);
    bool exists = false;
    Result<std::unique_ptr<platform::NewFile>> f = platform::CreateNewFile(tmp, &exists);
    if (!f.err) {
      file = std::move(f.value());
      break;
    }
    if (!exists || i + 1 >= kTempNameTries) return f.err;
  }

  Error e = fillAndClose(*file, data);
  file.reset();
  if (!e) e = platform::RenameOver(tmp, path);
  // After a successful rename this finds nothing; after a failure the
  // error that matters is the one already in e, so a temporary file that
  // will not go is left behind unreported.
  (void)platform::RemoveFile(tmp);
  return e;
}

Result<Config> updateConfig(const std::string& path, const configChange& change, const configUpdate& how) {
  const platform::FolderSecurity& security = how.security ? *how.security : platform::SystemFolderSecurity();
  const configFolder folder = configFolderOf(path);
  const std::string agentFolder =
      how.pathFolderIsAgents ? folder.dir : (how.security ? how.agentFolder : DefaultConfigFolder());
  if (how.makeFolder && !folder.dir.empty()) {
    if (Error e = platform::MakePrivateDirs(folder.dir)) return e;
  }
  // Read under the lock: another run may have changed the file meanwhile.
  Result<configLock> lock = lockConfig(path, how.wait, security, agentFolder);
  if (lock.err) return lock.err;
  Config last;
  if (!how.missingIsEmpty || !platform::Lstat(path).err) {
    Result<Config> read = readConfig(path, security, agentFolder);
    if (read.err) return read.err;
    last = read.value();
  }
  bool written = false;
  const configSave save = [&](const Config& cfg) -> Error {
    if (Error e = writeConfig(path, cfg, security, agentFolder)) return e;
    // The record as every later read gives it: a change that goes on with
    // that form (a token trimmed) is no change, and what was saved stays
    // byte for byte.
    Result<Config> stored = parseConfig(encodeConfig(cfg));
    last = stored.err ? cfg : stored.value();
    written = true;
    return {};
  };
  Config cfg = last;
  if (Error e = change(cfg, save)) return e;
  if (!sameConfig(cfg, last)) {
    if (Error e = save(cfg)) return e;
  }
  if (written && how.readBack) return readConfig(path, security, agentFolder);
  return cfg;
}

Result<std::string> newUUID() {
  unsigned char b[16];
  if (Error e = platform::RandomBytes(b, sizeof b)) return e;
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  const std::string hex = hexOf(b, sizeof b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

}  // namespace qm::agent
