// What every part of component discovery compares against: the rule
// table, the folding of names and publishers, the normalised version and
// the identity key of an entry; and the merge of component entries into
// the platform list, which those keys decide.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/inventory/inventory_records.h"

namespace qm::agent {

struct componentRule {
  std::string_view Kind;
  std::string_view Name;
  std::string_view Publisher;
  std::vector<std::string_view> Products;
  std::vector<std::string_view> Publishers;
  std::vector<std::string_view> Patterns;
};

// The publisher names of the Nmap project.
extern const std::vector<std::string_view> nmapPublishers;

// The five component rules, in search order.
extern const std::vector<componentRule> componentRules;

// Keeps ASCII letters (lower-cased) and digits, drops everything else.
std::string componentWord(std::string_view s);

// True when an element of list folds to the same word as s.
bool containsComponentWord(const std::vector<std::string_view>& list, std::string_view s);

// Trimmed and lower-cased; a purely numeric version also loses every
// trailing ".0".
std::string normalizedComponentVersion(std::string_view v);

// The identity key of a known component entry: folded rule name, zero
// byte, folded rule publisher, zero byte, normalised version. nullopt when
// the entry is no known component.
std::optional<std::string> componentIdentity(const Software& entry);

// The platform entries followed by the component entries that the platform
// list lacks. Only a machine-wide entry (empty Hive) stands for a
// machine-wide component; a user hive's entry stands only for that hive's
// components.
std::vector<Software> mergeComponentInventory(const std::vector<Software>& platform,
                                              const std::vector<Software>& components);

}  // namespace qm::agent
