// The records in which the agent carries what it collected, shared by
// every collector, the pipeline, the upload and the driver.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
  // The user hive the entry was registered in, or that of the anchor a
  // component was found under; empty for what the machine itself holds
  // (both registry views, osquery). Decides the entry's share of the
  // upload; never in JSON.
  std::string Hive = {};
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

// Windows name, version and build; all three empty when they could not be
// read.
struct OSMetadata {
  std::string name;
  std::string version;
  std::string build;
};

}  // namespace qm::agent
