// The agent's scripts in a real PowerShell (7, for Linux, installed by
// scripts/setup.sh), started exactly as the agent starts them: its own
// encoding, arguments, error trap and runs, with the simulated machine's
// Windows PowerShell (in its system folder) being tools/ps_fixture's
// powershell_fixture, which hands the script to that PowerShell in the
// language mode of the test. Only the machine's data is replaced: a fixture
// served by tools/ps_fixture/prelude.ps1, and files on the simulated
// machine of the scratch folder.
#pragma once

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "internal/powershell/component_errors.h"
#include "internal/components/components_windows.h"
#include "internal/inventory/inventory_windows.h"
#include "internal/inventory/os_metadata_windows.h"
#include "internal/powershell/powershell.h"
#include "internal/inventory/powershell_json.h"
#include "internal/platform/posix/hostpath.h"
#include "internal/platform/process.h"
#include "tests/scratch_tree.h"
#include "tests/fake_ps.h"
#include "tools/ps_fixture/fixture_script.h"

namespace qm::agent {

using Fixture = nlohmann::ordered_json;

using testing::LanguageMode;

// Every script case runs in both modes, with the same expectations.
inline constexpr LanguageMode kLanguageModes[] = {LanguageMode::Full, LanguageMode::Constrained};
inline std::string ModeSuffix(LanguageMode mode) { return mode == LanguageMode::Full ? "" : "_Constrained"; }

// Far more than a run needs, even on a busy machine.
inline constexpr std::chrono::seconds kEngineTime{120};

// Registry paths of the fixtures.
inline const std::string kMachine = "HKEY_LOCAL_MACHINE\\SOFTWARE";
inline const std::string kMachine32 = "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node";
inline std::string UserSoftware(std::string_view hive) { return "HKEY_USERS\\" + std::string(hive) + "\\Software"; }
inline std::string UninstallRoot(std::string_view software) {
  return std::string(software) + "\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
}
inline std::string UninstallKey(std::string_view software, std::string_view entry) {
  return UninstallRoot(software) + "\\" + std::string(entry);
}

// Loaded hives of an ordinary local or domain account and of a cloud
// (Entra ID) account.
inline const std::string kUserHive = "S-1-5-21-1004336348-1177238915-682003330-1001";
inline const std::string kCloudUserHive = "S-1-12-1-1402137342-1227469218-3183407781-2874939553";
// Another ordinary account's hive.
inline const std::string kOtherUserHive = "S-1-5-21-1004336348-1177238915-682003330-1002";

// The scratch folder of the simulated machine, and a path below it.
inline const std::string kScratch = "C:\\scratch";
inline std::string At(std::string_view rel) { return kScratch + "\\" + std::string(rel); }

class ScriptEngineTest : public ScratchTreeTest {
 protected:
  void SetUp() override {
    ScratchTreeTest::SetUp();
    ASSERT_EQ(base_, kScratch);
    // The machine's powershell.exe hands the script to the real PowerShell.
    Result<std::string> program = powerShellProgram();
    ASSERT_FALSE(program.err) << program.err.message();
    Error err = platform::testing::MakeDirs(winpath::Dir(program.value()));
    ASSERT_FALSE(err) << err.message();
    const std::string host = platform::posix::HostPath(program.value()).value_or("");
    ASSERT_EQ(::symlink(QM_PS_FIXTURE_PROGRAM, host.c_str()), 0) << host;
    program_ = program.value();
    UseMode(LanguageMode::Full);
  }

  // The language mode of the scripts run from now on.
  void UseMode(LanguageMode mode) { env_.Set("QM_PS_LANGUAGE", std::string(testing::languageModeName(mode))); }

  // Writes the fixture that the prelude serves.
  void Serve(const Fixture& fixture) {
    const std::string file = P("fixture.json");
    Error err = platform::testing::WriteFileBytes(file, fixture.dump());
    ASSERT_FALSE(err) << err.message();
    env_.Set("QM_PS_FIXTURE", platform::posix::HostPath(file).value_or(""));
  }

  // The command of a plain run (the registry and OS metadata scripts).
  PowerShellCommand PlainCommand(std::string_view script) const {
    return {program_, powerShellArguments(encodedPowerShellScript(script))};
  }
  Result<std::string> PlainRun(std::string_view script) const {
    PowerShellCommand c = PlainCommand(script);
    return platform::runProcess(c.program, c.args, Deadline::After(kEngineTime));
  }

  // A component run, through the agent's own componentPowerShell.
  static Result<std::string> ComponentRun(std::string_view stage, std::string_view script,
                                          const std::optional<std::string>& input = std::nullopt) {
    return componentPowerShell(Deadline::After(kEngineTime), stage, script, input);
  }

  testing::ScopedEnv env_;
  std::string program_;
};

}  // namespace qm::agent
