// A folder tree of two installations for the tests of the component
// collection, and the scripts' answers about it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/components/component_anchors.h"
#include "internal/components/component_entries.h"
#include "internal/components/components_anchors_script.h"
#include "internal/components/components_metadata_script.h"
#include "internal/components/components_windows.h"
#include "internal/base/json_write.h"
#include "tests/scratch_tree.h"

namespace qm::agent {

// ------------------------------------------------------------ the tree

// Version resources of the files in the tree, by file name.
const struct {
  std::string_view name, product, company, version;
} kResources[] = {
    {"python.exe", "Python", "Python Software Foundation", "3.11.4150.1013"},
    {"sqlite3.dll", "SQLite", "SQLite Development Team", " 3.45.1 "},
    {"libcrypto-3-x64.dll", "OpenSSL", "The OpenSSL Project", "3.0.13"},
    {"libssl-3-x64.dll", "The OpenSSL Toolkit", "OpenSSL Software Foundation", "1.1.1w"},
    {"python311.dll", "Python Core", "Python Software Foundation", "3.11.4"},
};

inline std::string JSONAnchors(const std::vector<installationAnchor>& anchors) {
  std::string out;
  json::Writer w(out, {});
  w.BeginArray();
  for (const installationAnchor& a : anchors) {
    w.BeginObject();
    w.Member("name", a.Name);
    w.Member("publisher", a.Publisher);
    w.Member("root", a.Root);
    w.Member("marker", a.Marker);
    if (!a.Hive.empty()) w.Member("hive", a.Hive);
    w.EndObject();
  }
  w.EndArray();
  return out;
}

// Metadata rows for these paths, as the script writes them.
inline std::string JSONRows(const std::vector<std::string>& paths) {
  std::string out;
  json::Writer w(out, {});
  w.BeginArray();
  for (const std::string& p : paths) {
    w.BeginObject();
    w.Member("path", p);
    const std::string name = p.substr(p.rfind('\\') + 1);
    for (const auto& r : kResources) {
      if (r.name != name) continue;
      w.Member("product", r.product);
      w.Member("company", r.company);
      w.Member("version", r.version);
    }
    w.EndObject();
  }
  w.EndArray();
  return out;
}

// Those of the paths that a metadata request names, in order.
inline std::vector<std::string> Asked(const std::vector<std::string>& paths, const std::string& request) {
  std::vector<std::string> out;
  for (const std::string& p : paths) {
    const std::string one = componentMetadataRequest({p});  // ["p"]
    if (request.find(one.substr(1, one.size() - 2)) != std::string::npos) out.push_back(p);
  }
  return out;
}

// A text as the stand-in reads it from its environment (backslash escapes).
inline std::string FakeText(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

class CollectionTest : public ScratchTreeTest {
 protected:
  // The Nmap package holds a Zenmap that runs on its own python.exe, which
  // the folder scan finds as Python too; another package carries OpenSSL.
  void MakeTree() {
    nmap_ = Anchor("Nmap 7.95", "Nmap Project", "Nmap", "Nmap\\uninstall.exe");
    const std::string core = "Nmap\\zenmap\\lib\\python3.11\\site-packages\\";
    MakeFile(core + "zenmapCore\\Version.py", "VERSION = \"7.95\"\n");
    MakeFile(core + "zenmapGUI\\App.py", "");
    versionFile_ = P(core + "zenmapCore\\Version.py");
    MakeFile("Nmap\\zenmap\\bin\\python.exe");
    MakeFile("Nmap\\bin\\sqlite3.dll");
    tools_ = Anchor("Tools", "Acme", "Tools", "Tools\\tool.exe");
    MakeFile("Tools\\libcrypto-3-x64.dll");
  }
  // The distinct paths of the tree's files, in the order probing finds them.
  std::vector<std::string> TreePaths() const {
    return {P("Nmap\\zenmap\\bin\\python.exe"), P("Nmap\\bin\\sqlite3.dll"), P("Tools\\libcrypto-3-x64.dll")};
  }
  std::vector<std::string> TreeEntries() const {
    return {"Zenmap|7.95|Nmap Project|Nmap 7.95|Nmap\\zenmap\\bin\\python.exe|" + Rel(versionFile_),
            "SQLite|3.45.1|SQLite|Nmap 7.95|Nmap\\bin\\sqlite3.dll|PE ProductVersion",
            "Python|3.11.4150.1013|Python Software Foundation|Nmap 7.95|Nmap\\zenmap\\bin\\python.exe|"
            "PE ProductVersion",
            "OpenSSL|3.0.13|OpenSSL Project|Tools|Tools\\libcrypto-3-x64.dll|PE ProductVersion"};
  }

  installationAnchor nmap_, tools_;
  std::string versionFile_;
};

// Answers the two scripts without PowerShell and records what it was asked.
struct StubScripts {
  std::string anchors = "[]";
  std::chrono::milliseconds anchorsTime{0};
  std::function<Result<std::string>(const Deadline&, const std::string& request)> metadata;
  std::vector<std::string> stages;
  std::vector<std::string> metadataScripts;  // "machine" or "user", in run order
  std::string request;

  componentScriptRunner Runner() {
    return [this](const Deadline& deadline, std::string_view stage, std::string_view script,
                  const std::optional<std::string>& input) -> Result<std::string> {
      stages.emplace_back(stage);
      if (stage == "installation_anchors") {
        EXPECT_EQ(script, kInstallationAnchorsScript);
        EXPECT_FALSE(input);
        std::this_thread::sleep_for(anchorsTime);
        return anchors;
      }
      EXPECT_EQ(stage, "file_metadata");
      EXPECT_TRUE(script == kFileMetadataScript || script == kUserFileMetadataScript);
      metadataScripts.emplace_back(script == kFileMetadataScript ? "machine" : "user");
      request = input.value_or("<none>");
      return metadata(deadline, request);
    };
  }
};

}  // namespace qm::agent
