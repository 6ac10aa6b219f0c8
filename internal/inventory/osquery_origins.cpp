#include "internal/inventory/osquery_origins.h"

#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "internal/powershell/powershell.h"
#include "internal/base/json_read.h"
#include "internal/base/text.h"

namespace qm::agent {

namespace {

struct registryRow {
  std::string Key;
  std::string Name;
  std::string Data;
};
const json::Bindings<registryRow> kRegistryRow{
    {"key", &registryRow::Key}, {"name", &registryRow::Name}, {"data", &registryRow::Data}};

bool startsWithFolded(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && text::ToLower(s.substr(0, prefix.size())) == text::ToLower(prefix);
}

// The identity de-duplication compares: name, version and publisher,
// trimmed and lower-cased, joined by zero bytes.
std::string identity(std::string_view name, std::string_view version, std::string_view publisher) {
  std::string out;
  text::AppendLower(out, text::TrimSpace(name));
  out.push_back('\0');
  text::AppendLower(out, text::TrimSpace(version));
  out.push_back('\0');
  text::AppendLower(out, text::TrimSpace(publisher));
  return out;
}

// The origin of a key: empty under HKEY_LOCAL_MACHINE; else the user
// hive's name under HKEY_USERS (a class hive counted as its account's),
// else the key's root.
std::string originOf(std::string_view key) {
  constexpr std::string_view kMachine = "HKEY_LOCAL_MACHINE\\", kUsers = "HKEY_USERS\\", kClasses = "_Classes";
  if (startsWithFolded(key, kMachine)) return "";
  if (startsWithFolded(key, kUsers)) {
    std::string_view rest = key.substr(kUsers.size());
    std::string_view hive = rest.substr(0, rest.find('\\'));
    if (hive.size() > kClasses.size() &&
        text::ToLower(hive.substr(hive.size() - kClasses.size())) == text::ToLower(kClasses)) {
      hive.remove_suffix(kClasses.size());
    }
    // Never empty: a user's origin must not read as the machine's.
    return hive.empty() ? std::string(kUsers) : std::string(hive);
  }
  std::string root(key.substr(0, key.find('\\')));
  return root.empty() ? std::string(kUnregisteredOrigin) : root;
}

}  // namespace

Error assignOsqueryOrigins(std::vector<Software>& programs, std::string_view registryOutput) {
  std::string_view clean = cleanScriptOutput(registryOutput);
  if (clean.empty()) return Error::New("osquery não retornou a origem dos programas");
  std::vector<registryRow> rows;
  if (Error e = json::DecodeArray(clean, kRegistryRow, rows)) {
    return Errorf("JSON da origem dos programas do osquery inválido: %w", {&e});
  }

  // Each key's three values, as the key spells it.
  struct keyValues {
    std::string name, version, publisher;
  };
  std::map<std::string, keyValues> keys;
  for (registryRow& r : rows) {
    keyValues& k = keys[r.Key];
    const std::string value = text::ToLower(r.Name);
    if (value == "displayname") k.name = std::move(r.Data);
    if (value == "displayversion") k.version = std::move(r.Data);
    if (value == "publisher") k.publisher = std::move(r.Data);
  }
  std::unordered_set<std::string> machine;
  std::unordered_map<std::string, std::string> user;  // identity -> first origin in byte order
  for (const auto& [key, v] : keys) {
    std::string id = identity(v.name, v.version, v.publisher);
    std::string origin = originOf(key);
    if (origin.empty()) {
      machine.insert(std::move(id));
      continue;
    }
    auto [it, added] = user.emplace(std::move(id), origin);
    if (!added && origin < it->second) it->second = std::move(origin);
  }
  for (Software& s : programs) {
    const std::string id = identity(s.Name, s.Version, s.Publisher);
    if (machine.count(id) != 0) {
      s.Hive.clear();
    } else if (auto it = user.find(id); it != user.end()) {
      s.Hive = it->second;
    } else {
      s.Hive = kUnregisteredOrigin;
    }
  }
  return Error();
}

}  // namespace qm::agent
