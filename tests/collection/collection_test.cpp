// The collection pipeline, with stages that record the order in which they
// ran, and the time stamp it writes.
#include "internal/collection/collection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "internal/base/text.h"
#include "internal/components/components_anchors_script.h"
#include "internal/components/components_metadata_script.h"
#include "internal/inventory/inventory_json.h"
#include "internal/inventory/inventory_osquery_windows.h"
#include "internal/inventory/inventory_windows.h"
#include "internal/inventory/os_metadata_windows.h"
#include "internal/platform/process.h"
#include "internal/powershell/component_errors.h"
#include "internal/powershell/powershell.h"
#include "tests/software_entry.h"

namespace qm::agent {
namespace {

TEST(CollectedAt, WholeSecondsInUtc) {
  using namespace std::chrono;
  system_clock::time_point t{seconds(1700000000) + milliseconds(999)};
  EXPECT_EQ(formatCollectedAt(t), "2023-11-14T22:13:20Z");
  EXPECT_EQ(formatCollectedAt(system_clock::time_point{}), "1970-01-01T00:00:00Z");
  EXPECT_EQ(formatCollectedAt(system_clock::time_point{seconds(951782400)}), "2000-02-29T00:00:00Z");
  EXPECT_EQ(formatCollectedAt(system_clock::time_point{seconds(4102444799)}), "2099-12-31T23:59:59Z");
  EXPECT_EQ(formatCollectedAt(system_clock::time_point{-milliseconds(1)}), "1969-12-31T23:59:59Z");
}

// Every script the collection runs, on the command line Windows would get:
// Windows PowerShell from the usual system folder, the five arguments, the
// component scripts in their trap. Each script carries both language
// modes' branches, so its whole text is the worst case. The bound leaves
// room below Windows' 32,767 for the scripts to grow.
TEST(CollectionCommandLines, EveryScriptFitsWindowsWithRoom) {
  constexpr size_t kBound = 29500;
  const std::string program = R"(C:\Windows\System32\WindowsPowerShell\v1.0\powershell.exe)";
  struct Script {
    const char* name;
    std::string text;
  };
  const Script scripts[] = {
      {"registry inventory", std::string(registryInventoryScript)},
      {"OS metadata", std::string(osMetadataScript)},
      {"installation anchors", wrapComponentScript(kInstallationAnchorsScript)},
      {"file metadata", wrapComponentScript(kFileMetadataScript)},
      {"users' file metadata", wrapComponentScript(kUserFileMetadataScript)},
  };
  for (const Script& s : scripts) {
    const size_t units =
        text::ToUTF16(platform::windowsCommandLine(program, powerShellArguments(encodedPowerShellScript(s.text))))
            .size() +
        1;
    std::cout << s.name << ": script " << s.text.size() << " characters, command line " << units
              << " characters with its null (bound " << kBound << ", Windows " << platform::kMaxCommandLine << ")\n";
    EXPECT_LE(units, kBound) << s.name;
  }
}

// Stages that record the order in which they ran.
struct Fake {
  std::vector<std::string> calls;
  Result<std::string> host = std::string("pc-01");
  Result<std::vector<Software>> platformList = std::vector<Software>{Sw("b"), Sw("a")};
  Result<std::vector<Software>> components = std::vector<Software>{};
  OSMetadata os{"Windows 11 Pro", "10.0.22631.4317", "22631"};

  CollectionStages Stages() {
    CollectionStages s;
    s.hostName = [this] {
      calls.push_back("host");
      return host;
    };
    s.platform = [this](const std::string& c) {
      calls.push_back("platform:" + c);
      return collectPlatformWith(
          c, {[] { return Result<std::string>(Error::New("not found")); },
              [] { return Result<std::vector<Software>>(Error::New("osq")); }, [this] { return platformList; }});
    };
    s.components = [this] {
      calls.push_back("components");
      return components;
    };
    s.osMetadata = [this] {
      calls.push_back("os");
      return os;
    };
    s.now = [this] {
      calls.push_back("now");
      return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000) + std::chrono::milliseconds(999));
    };
    return s;
  }
};

TEST(Pipeline, BuildsTheInventoryInOrder) {
  Fake f;
  Result<Inventory> r = collectWithStages("auto", f.Stages());
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(f.calls, (std::vector<std::string>{"host", "platform:auto", "components", "os", "now"}));
  const Inventory& inv = r.value();
  EXPECT_EQ(inv.Hostname, "pc-01");
  EXPECT_EQ(inv.OS, "windows");
  EXPECT_EQ(inv.Arch, "amd64");
  EXPECT_EQ(inv.OSName, "Windows 11 Pro");
  EXPECT_EQ(inv.OSBuild, "22631");
  EXPECT_EQ(inv.CollectedAt, "2023-11-14T22:13:20Z");
  EXPECT_EQ(inv.AgentVersion, "");
  EXPECT_EQ(inv.DeviceID, "");
  ASSERT_EQ(inv.Software.size(), 2u);
  EXPECT_EQ(inv.Software[0].Name, "a");
}

TEST(Pipeline, FailuresEndTheRunAtOnce) {
  {
    Fake f;  // the host name is read first, before the collector name is looked at
    f.host = Error::New("ComputerNameEx: access denied");
    Result<Inventory> r = collectWithStages("bogus", f.Stages());
    EXPECT_EQ(r.err.message(), "ComputerNameEx: access denied");
    EXPECT_EQ(f.calls, (std::vector<std::string>{"host"}));
  }
  {
    Fake f;  // a complete platform list is dropped with the component error
    f.components = Error::New("component collection failed at anchors: x; full inventory not sent");
    Result<Inventory> r = collectWithStages("registry", f.Stages());
    EXPECT_EQ(r.err.message(), "component collection failed at anchors: x; full inventory not sent");
    EXPECT_FALSE(r.hasValue());
    EXPECT_EQ(f.calls.back(), "components");
  }
  {
    Fake f;  // only white-space names and no components
    f.platformList = std::vector<Software>{Sw(" "), Sw("\u3000")};
    Result<Inventory> r = collectWithStages("registry", f.Stages());
    EXPECT_EQ(r.err.message(), "nenhum software encontrado; inventário vazio não será enviado");
    EXPECT_EQ(f.calls.back(), "components");
  }
}

TEST(Pipeline, MissingOsMetadataLeavesTheMembersOut) {
  Fake f;
  f.os = {};
  Result<Inventory> r = collectWithStages("registry", f.Stages());
  ASSERT_FALSE(r.err);
  std::string doc = inventoryDocument(r.value());
  EXPECT_EQ(doc.find("os_name"), std::string::npos);
  EXPECT_EQ(doc.find("os_version"), std::string::npos);
  EXPECT_EQ(doc.find("os_build"), std::string::npos);
}

// osquery's origin query runs only for an upload that must leave entries
// out: never for -scan or -component-report, never for an upload of up to
// 5000 entries. When it fails, "auto" uploads the registry collector's
// inventory instead, and an explicit "osquery" fails.
TEST(Pipeline, OsqueryOriginsOnlyWhereTheUploadMustChoose) {
  const std::string user = "S-1-5-21-1-1001";
  auto osqueryList = [](size_t n) {
    std::vector<Software> list;
    for (size_t i = 0; i < n; ++i) list.push_back(Sw("p" + std::to_string(i), "1", "P", "osquery"));
    list.push_back(Sw("Zenmap", "9.99", "Nmap Project", "osquery"));  // a user's registration
    return list;
  };
  const struct {
    const char* name;
    std::string collector;
    bool forUpload;
    size_t programs;
    bool originsFail;
    std::vector<std::string> wantCalls;
    std::string wantError;
    std::string wantSource;  // of the platform entries
  } cases[] = {
      {"scan of 6000", "auto", false, 6000, false, {"platform:auto"}, "", "osquery"},
      {"upload of 5000", "osquery", true, 4999, false, {"platform:osquery"}, "", "osquery"},
      {"upload of 6000", "osquery", true, 6000, false, {"platform:osquery", "origins"}, "", "osquery"},
      {"upload of 6000, origins failing, auto",
       "auto",
       true,
       6000,
       true,
       {"platform:auto", "origins", "platform:registry"},
       "",
       "registry"},
      {"upload of 6000, origins failing, osquery",
       "osquery",
       true,
       6000,
       true,
       {"platform:osquery", "origins"},
       "mais de 5000 entradas a enviar e origem dos programas do osquery não lida: boom",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> calls;
    CollectionStages s;
    s.hostName = [] { return Result<std::string>(std::string("pc")); };
    s.platform = [&](const std::string& collector) -> Result<std::vector<Software>> {
      calls.push_back("platform:" + collector);
      if (collector == "registry") return std::vector<Software>{Sw("r", "1", "P", "registry")};
      return osqueryList(c.programs);
    };
    // A machine-wide Zenmap without version: the user's registration must
    // not stand for it once the origins are known.
    s.components = [] {
      return Result<std::vector<Software>>(std::vector<Software>{Sw("Zenmap", "", "Nmap Project", "component_file")});
    };
    s.osqueryOrigins = [&](std::vector<Software>& programs) -> Error {
      calls.push_back("origins");
      if (c.originsFail) return Error::New("origem dos programas do osquery não lida: boom");
      for (Software& p : programs) {
        if (p.Name == "Zenmap") p.Hive = user;
      }
      return Error();
    };
    s.osMetadata = [] { return OSMetadata{}; };
    s.now = [] { return std::chrono::system_clock::time_point{}; };
    Result<Inventory> r = collectWithStages(c.collector, s, c.forUpload);
    EXPECT_EQ(calls, c.wantCalls);
    if (!c.wantError.empty()) {
      ASSERT_TRUE(r.err);
      EXPECT_EQ(r.err.message(), c.wantError);
      continue;
    }
    ASSERT_FALSE(r.err) << r.err.message();
    const std::vector<Software>& got = r.value().Software;
    EXPECT_EQ(got.back().Source, c.wantSource);
    // Zenmap from the files: merged in when the user's registration is
    // known as the user's, or when the registry answered.
    const bool originsRead = c.wantCalls.size() > 1;
    const bool component = std::any_of(
        got.begin(), got.end(), [](const Software& e) { return e.Name == "Zenmap" && e.Source == "component_file"; });
    EXPECT_EQ(component, originsRead) << c.name;
  }
}

}  // namespace
}  // namespace qm::agent
