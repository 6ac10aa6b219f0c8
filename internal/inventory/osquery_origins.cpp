#include "internal/inventory/osquery_origins.h"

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
  std::string Data;
};
const json::Bindings<registryRow> kRegistryRow{{"key", &registryRow::Key}, {"data", &registryRow::Data}};

bool startsWithFolded(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && text::ToLower(s.substr(0, prefix.size())) == text::ToLower(prefix);
}

// The hive of an ordinary account, local, domain or cloud (Entra ID), as
// the registry collector keeps them: no service accounts, no default
// profile, no per-user class hives.
bool ordinaryAccountHive(std::string_view hive) {
  for (std::string_view prefix : {std::string_view("S-1-5-21-"), std::string_view("S-1-12-1-")}) {
    if (!startsWithFolded(hive, prefix) || hive.size() == prefix.size()) continue;
    bool digits = true;
    for (char c : hive.substr(prefix.size())) digits = digits && ((c >= '0' && c <= '9') || c == '-');
    if (digits) return true;
  }
  return false;
}

}  // namespace

Error assignOsqueryOrigins(std::vector<Software>& programs, std::string_view registryOutput) {
  std::string_view clean = cleanScriptOutput(registryOutput);
  if (clean.empty()) return Error::New("osquery não retornou a origem dos programas");
  std::vector<registryRow> rows;
  if (Error e = json::DecodeArray(clean, kRegistryRow, rows)) {
    return Errorf("JSON da origem dos programas do osquery inválido: %w", {&e});
  }

  std::unordered_set<std::string> machine;
  std::unordered_map<std::string, std::string> user;  // name -> first hive in byte order
  constexpr std::string_view kMachine = "HKEY_LOCAL_MACHINE\\", kUsers = "HKEY_USERS\\";
  for (registryRow& r : rows) {
    std::string name(text::TrimSpace(r.Data));
    if (startsWithFolded(r.Key, kMachine)) {
      machine.insert(std::move(name));
    } else if (startsWithFolded(r.Key, kUsers)) {
      std::string_view rest = std::string_view(r.Key).substr(kUsers.size());
      std::string_view hive = rest.substr(0, rest.find('\\'));
      if (!ordinaryAccountHive(hive)) continue;
      auto [it, added] = user.emplace(std::move(name), hive);
      if (!added && hive < it->second) it->second = hive;
    }
  }
  for (Software& s : programs) {
    std::string name(text::TrimSpace(s.Name));
    if (machine.count(name) != 0) continue;
    if (auto it = user.find(name); it != user.end()) s.Hive = it->second;
  }
  return Error();
}

}  // namespace qm::agent
