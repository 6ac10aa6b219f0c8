#include "internal/components/component_rules.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "internal/components/component_patterns.h"
#include "internal/base/text.h"

namespace qm::agent {

const std::vector<std::string_view> nmapPublishers = {"Nmap Project", "Nmap Software LLC", "Insecure.Com LLC"};

const std::vector<componentRule> componentRules = {
    {"ncat", "Ncat", "Nmap Project", {"Ncat"}, nmapPublishers, {"ncat.exe"}},
    {"nping", "Nping", "Nmap Project", {"Nping"}, nmapPublishers, {"nping.exe"}},
    {"openssl",
     "OpenSSL",
     "OpenSSL Project",
     {"OpenSSL", "The OpenSSL Toolkit"},
     {"OpenSSL Project", "The OpenSSL Project", "OpenSSL Software Foundation", "OpenSSL Software Foundation Inc."},
     {"libcrypto*.dll", "libssl*.dll", "libeay32.dll", "ssleay32.dll"}},
    {"python",
     "Python",
     "Python Software Foundation",
     {"Python", "Python Interpreter", "Python Core"},
     {"Python Software Foundation"},
     {"python3*.dll", "python.exe", "pythonw.exe"}},
    {"sqlite",
     "SQLite",
     "SQLite",
     {"SQLite", "SQLite3"},
     {"SQLite", "SQLite Development Team", "SQLite Developers"},
     {"sqlite3.dll"}},
};

namespace {

// Only componentIdentity knows Zenmap as a rule; its files are found by
// their own search.
const componentRule& zenmapIdentityRule() {
  static const componentRule rule{"", "Zenmap", "Nmap Project", {"Zenmap", "Nmap - Zenmap GUI"}, nmapPublishers, {}};
  return rule;
}

std::string identityKey(const componentRule& rule, std::string_view version) {
  std::string key = componentWord(rule.Name);
  key.push_back('\0');
  key += componentWord(rule.Publisher);
  key.push_back('\0');
  key += normalizedComponentVersion(version);
  return key;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string componentWord(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
    }
  }
  return out;
}

namespace {

// componentWord(a) == componentWord(b), without building either.
bool sameComponentWord(std::string_view a, std::string_view b) {
  auto next = [](std::string_view s, size_t& i) -> int {  // the next kept character, or -1
    while (i < s.size()) {
      const char c = s[i++];
      if (c >= 'A' && c <= 'Z') return c - 'A' + 'a';
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return c;
    }
    return -1;
  };
  size_t i = 0, j = 0;
  for (;;) {
    const int x = next(a, i), y = next(b, j);
    if (x != y) return false;
    if (x < 0) return true;
  }
}

}  // namespace

bool containsComponentWord(const std::vector<std::string_view>& list, std::string_view s) {
  return std::any_of(list.begin(), list.end(), [&](std::string_view item) { return sameComponentWord(item, s); });
}

std::string normalizedComponentVersion(std::string_view v) {
  std::string out = text::ToLower(text::TrimSpace(v));
  if (patterns::MatchNumericComponentVersion(out)) {
    while (endsWith(out, ".0")) out.resize(out.size() - 2);
  }
  return out;
}

std::optional<std::string> componentIdentity(const Software& entry) {
  std::string name = text::ToLower(text::TrimSpace(entry.Name));
  const std::string_view version = text::TrimSpace(entry.Version);
  const size_t arch = patterns::FindComponentArchitecture(name);
  if (arch != std::string_view::npos) name.resize(arch);
  if (!version.empty()) {
    const std::string suffix = " " + text::ToLower(version);
    if (endsWith(name, suffix)) name.resize(name.size() - suffix.size());
    name = std::string(text::TrimSpace(name));
  }
  auto matches = [&](const componentRule& rule) {
    return containsComponentWord(rule.Products, name) && containsComponentWord(rule.Publishers, entry.Publisher);
  };
  if (matches(zenmapIdentityRule())) return identityKey(zenmapIdentityRule(), entry.Version);
  for (const componentRule& rule : componentRules) {
    if (matches(rule)) return identityKey(rule, entry.Version);
  }
  return std::nullopt;
}

std::vector<Software> mergeComponentInventory(const std::vector<Software>& platform,
                                              const std::vector<Software>& components) {
  // The first two pieces of an identity key.
  auto namePublisher = [](const std::string& key) { return key.substr(0, key.find('\0', key.find('\0') + 1)); };
  // Keys are held per origin: a machine-wide entry stands for an entry of
  // any origin, a user hive's only for that hive's own. A user's
  // registration never stands for a machine-wide component, which it
  // could then push out of the upload within the user's share.
  auto held = [](std::string_view hive, const std::string& key) { return std::string(hive) + '\0' + key; };
  std::unordered_set<std::string> known, knownNames;
  auto isKnown = [&](const std::unordered_set<std::string>& set, std::string_view hive, const std::string& key) {
    return set.count(held("", key)) != 0 || (!hive.empty() && set.count(held(hive, key)) != 0);
  };

  std::vector<Software> out = platform;
  for (const Software& s : platform) {
    if (std::optional<std::string> key = componentIdentity(s)) {
      knownNames.insert(held(s.Hive, namePublisher(*key)));
      known.insert(held(s.Hive, *key));
    }
  }
  std::vector<const Software*> ordered;
  ordered.reserve(components.size());
  for (const Software& s : components) ordered.push_back(&s);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Software* a, const Software* b) { return !a->Version.empty() && b->Version.empty(); });
  for (const Software* s : ordered) {
    std::optional<std::string> key = componentIdentity(*s);
    if (!key || isKnown(known, s->Hive, *key)) continue;
    std::string names = namePublisher(*key);
    if (s->Version.empty() && isKnown(knownNames, s->Hive, names)) continue;
    known.insert(held(s->Hive, *key));
    knownNames.insert(held(s->Hive, names));
    out.push_back(*s);
  }
  return out;
}

}  // namespace qm::agent
