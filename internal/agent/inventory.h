// Inventory records, their JSON forms, the collection pipeline and the
// de-duplication that gives the inventory its final order.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace qm::agent {

inline constexpr std::string_view kAgentVersion = "0.5.9";
inline constexpr std::string_view kAgentOS = "windows";
inline constexpr std::string_view kAgentArch = "amd64";

// Where a component entry was found. Made once by component discovery and
// never changed afterwards, so entries share it freely.
struct FileEvidence {
  std::string Parent;         // parent_software
  std::string File;           // file
  std::string VersionSource;  // version_source
};

// One inventory entry.
struct Software {
  std::shared_ptr<const FileEvidence> Evidence;  // component entries only; never in JSON
  std::string Name;
  std::string Version;
  std::string Publisher;
  std::string Source;
};

// The report of one run.
struct Inventory {
  std::string DeviceID;
  std::string Hostname;
  std::string OS;
  std::string Arch;
  std::string OSName;
  std::string OSVersion;
  std::string OSBuild;
  std::string CollectedAt;
  std::string AgentVersion;
  std::vector<::qm::agent::Software> Software;
};

// The inventory document printed by -scan: indented, HTML escaping off,
// one line feed at the end.
std::string inventoryDocument(const Inventory& inv);
// The upload body: compact, HTML escaping on, nothing after the brace.
std::string inventoryUploadBody(const Inventory& inv);

// The identity of an entry: SHA-256, in lower-case hex, of its lower-cased
// name, version, publisher and source joined by one zero byte each.
std::string fingerprint(const Software& s);

// Trimmed copies of the named, unique entries, sorted by name, version,
// source and publisher (unsigned bytes).
std::vector<Software> dedupe(const std::vector<Software>& list);

// Whole seconds in UTC, RFC 3339 with the letter Z ("2026-01-02T03:04:05Z").
std::string formatCollectedAt(std::chrono::system_clock::time_point t);

// The inventory of one run: host name, platform collector, component
// discovery, merge, de-duplication, OS metadata and time. On error the
// inventory is empty.
Result<Inventory> CollectWithCollector(const std::string& collector);

// The stages CollectWithCollector runs, replaceable for tests.
struct OSMetadata {
  std::string name;
  std::string version;
  std::string build;
};
struct CollectionStages {
  std::function<Result<std::string>()> hostName;
  std::function<Result<std::vector<Software>>(const std::string&)> platform;
  std::function<Result<std::vector<Software>>()> components;
  std::function<OSMetadata()> osMetadata;
  std::function<std::chrono::system_clock::time_point()> now;
};
CollectionStages defaultCollectionStages();
Result<Inventory> collectWithStages(const std::string& collector, const CollectionStages& stages);

}  // namespace qm::agent
