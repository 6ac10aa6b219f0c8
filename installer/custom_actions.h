// What the package's custom actions do, in the order the package runs
// them; the Windows entry points (the actions' DLL) only hand them the
// installer session, the system's Task Scheduler, file and folder
// security, and the time.
//
// Install, upgrade or repair:
//   qmPrepare        immediate, before anything changes: takes the
//                    properties only from a privileged installation,
//                    checks a given API_BASE_URL and PROXY_URL by the
//                    agent's rules,
//                    reads the tasks as they stand, and hands each deferred
//                    action its data
//   qmStopTasks      deferred as SYSTEM: stops running instances of the
//                    tasks, so that no file is in use when it is replaced
//   (the old version removed, files installed)
//   qmRegisterTasks  deferred as SYSTEM: refuses an agent.exe that users
//                    other than the administrators could replace, then
//                    registers each task that is missing or differs from
//                    the package's (a task otherwise the package's keeps
//                    its start time and enabled state); its rollback,
//                    qmRestoreTasks, puts back the tasks as they stood
//   qmWriteConfig    deferred as SYSTEM, last before the installation is
//                    committed, so that nothing after it can fail: a failed
//                    installation never changed the configuration
// Uninstall or removal of the feature:
//   qmStopTasks, then qmRemoveTasks, deferred as SYSTEM; its rollback,
//   qmRestoreTasks, puts them back. The removal of an older version by an
//   upgrade leaves the tasks to the new version.
//   qmPurgeConfig    deferred as SYSTEM, last before the uninstallation is
//                    committed (nothing can bring the folder back): removes
//                    the configuration folder when qmPrepare found it asked
//                    for (config_purge.h), and otherwise keeps it
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace qm::platform {
class FolderSecurity;
class InstallerSession;
class ProgramSecurity;
class TaskScheduler;
}  // namespace qm::platform

namespace qm::installer {

// The deferred actions, named as in the package: each reads its data from
// the property of its own name, which qmPrepare sets.
inline constexpr std::string_view kWriteConfigAction = "QmWriteConfig";
inline constexpr std::string_view kRegisterTasksAction = "QmRegisterTasks";
inline constexpr std::string_view kRegisterTasksRollbackAction = "QmRegisterTasksRollback";
inline constexpr std::string_view kRemoveTasksRollbackAction = "QmRemoveTasksRollback";
inline constexpr std::string_view kPurgeConfigAction = "QmPurgeConfig";

// The package's properties, and the folder property of agent.exe.
inline constexpr std::string_view kBaseURLProperty = "API_BASE_URL";
inline constexpr std::string_view kTokenProperty = "ENROLLMENT_TOKEN";
inline constexpr std::string_view kReenrollProperty = "REENROLL";
inline constexpr std::string_view kProxyProperty = "PROXY_URL";
inline constexpr std::string_view kInstallFolderProperty = "INSTALLDIR";
// Set by the search for older versions: this installation upgrades one.
inline constexpr std::string_view kUpgradeProperty = "WIX_UPGRADE_DETECTED";

Error qmPrepare(const platform::InstallerSession& session, const platform::TaskScheduler& scheduler);
// Never fails: a task it cannot stop costs at most a restart.
Error qmStopTasks(const platform::InstallerSession& session, const platform::TaskScheduler& scheduler);
Error qmWriteConfig(const platform::InstallerSession& session, const std::string& configPath,
                    const platform::FolderSecurity& security);
Error qmRegisterTasks(const platform::InstallerSession& session, const platform::TaskScheduler& scheduler,
                      const platform::ProgramSecurity& programs, std::chrono::system_clock::time_point now);
// Never fails: a task it cannot remove is written in the log and left.
Error qmRemoveTasks(const platform::InstallerSession& session, const platform::TaskScheduler& scheduler);
// Never fails: an uninstallation always completes, and a folder it cannot
// or may not remove is written in the log and left.
Error qmPurgeConfig(const platform::InstallerSession& session, const std::string& agentFolder,
                    const platform::FolderSecurity& security);
// Every task tried; the first failure reported.
Error qmRestoreTasks(const platform::InstallerSession& session, const platform::TaskScheduler& scheduler);

// What an action returns to Windows Installer: 0 on success; otherwise
// the error is shown (and logged) and 1603, a fatal error, ends and rolls
// back the installation.
unsigned actionResult(const platform::InstallerSession& session, const Error& e);

}  // namespace qm::installer
