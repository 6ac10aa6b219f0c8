// What the package's custom actions do, in the order the package runs
// them; the Windows entry points (the actions' DLL) only hand them the
// installer session, the system's Task Scheduler and folder security, and
// the time.
//
// Install, upgrade or repair:
//   qmPrepare        immediate, before anything changes: checks a given
//                    API_BASE_URL by the agent's rule and hands the
//                    properties to the deferred actions as their data
//   (the old version removed, files installed)
//   qmRegisterTasks  deferred as SYSTEM: both tasks; its rollback removes them
//   qmWriteConfig    deferred as SYSTEM, last before the installation is
//                    committed, so that nothing after it can fail: a failed
//                    installation never changed the configuration
// Uninstall:
//   qmRemoveTasks    deferred as SYSTEM; its rollback registers them again
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace qm::platform {
class FolderSecurity;
class InstallerSession;
class TaskScheduler;
}  // namespace qm::platform

namespace qm::installer {

// The deferred actions, named as in the package: each reads its data from
// the property of its own name, which qmPrepare sets.
inline constexpr std::string_view kWriteConfigAction = "QmWriteConfig";
inline constexpr std::string_view kRegisterTasksAction = "QmRegisterTasks";
inline constexpr std::string_view kRemoveTasksRollbackAction = "QmRemoveTasksRollback";

// The package's properties, and the folder property of agent.exe.
inline constexpr std::string_view kBaseURLProperty = "API_BASE_URL";
inline constexpr std::string_view kTokenProperty = "ENROLLMENT_TOKEN";
inline constexpr std::string_view kInstallFolderProperty = "INSTALLDIR";

Error qmPrepare(const platform::InstallerSession& session);
Error qmWriteConfig(const platform::InstallerSession& session, const std::string& configPath,
                    const platform::FolderSecurity& security);
Error qmRegisterTasks(const platform::InstallerSession& session, const platform::TaskScheduler& scheduler,
                      std::chrono::system_clock::time_point now);
Error qmRemoveTasks(const platform::TaskScheduler& scheduler);

// What an action returns to Windows Installer: 0 on success; otherwise
// the error is shown (and logged) and 1603, a fatal error, ends and rolls
// back the installation.
unsigned actionResult(const platform::InstallerSession& session, const Error& e);

}  // namespace qm::installer
