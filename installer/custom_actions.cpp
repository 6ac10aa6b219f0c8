#include "installer/custom_actions.h"

#include <map>
#include <memory>
#include <optional>

#include "installer/action_data.h"
#include "installer/config_change.h"
#include "installer/config_purge.h"
#include "installer/install_config.h"
#include "installer/scheduled_tasks.h"
#include "installer/task_upkeep.h"
#include "internal/trust/program_trust.h"
#include "internal/base/winpath.h"
#include "internal/platform/folder_security.h"
#include "internal/platform/installer_session.h"
#include "internal/platform/program_security.h"
#include "internal/platform/task_scheduler.h"

namespace qm::installer {

namespace {

constexpr unsigned kInstallFailure = 1603;

Result<std::string> property(const platform::InstallerSession& s, std::string_view name) {
  return s.Property(std::string(name));
}

// The action's data: Windows Installer gives a deferred action the
// property of the action's own name as CustomActionData.
Result<actionData> ownData(const platform::InstallerSession& s) {
  Result<std::string> text = property(s, "CustomActionData");
  if (text.err) return text.err;
  return decodeActionData(text.value());
}

// A file of the configuration opened through the system, with the access
// list set on it written in the installer's log.
class loggedFile : public platform::SecuredFile {
 public:
  loggedFile(std::unique_ptr<platform::SecuredFile> inner, std::string path, const platform::InstallerSession& s)
      : inner_(std::move(inner)), path_(std::move(path)), session_(s) {}
  const platform::FileFacts& Facts() const override { return inner_->Facts(); }
  Error SetAccessList(const std::string& sddl) override {
    session_.Log("Quenmora Agent: access list " + sddl + " on " + path_);
    return inner_->SetAccessList(sddl);
  }
  Result<std::string> ReadAtMost(size_t n) override { return inner_->ReadAtMost(n); }
  Result<bool> TryLock() override { return inner_->TryLock(); }

 private:
  std::unique_ptr<platform::SecuredFile> inner_;
  std::string path_;
  const platform::InstallerSession& session_;
};

// The system's folder security, with every access list it sets written in
// the installer's log: what the package asked Windows to enforce.
class loggedFolderSecurity : public platform::FolderSecurity {
 public:
  loggedFolderSecurity(const platform::FolderSecurity& inner, const platform::InstallerSession& s)
      : inner_(inner), session_(s) {}
  Result<platform::ConfigFolderFacts> Read(const std::string& dir, const std::string& file) const override {
    return inner_.Read(dir, file);
  }
  Error SetAccessList(const std::string& path, const std::string& sddl) const override {
    session_.Log("Quenmora Agent: access list " + sddl + " on " + path);
    return inner_.SetAccessList(path, sddl);
  }
  Result<std::unique_ptr<platform::SecuredFile>> OpenFile(const std::string& path, platform::FileOpening how,
                                                          bool changeAccess) const override {
    Result<std::unique_ptr<platform::SecuredFile>> f = inner_.OpenFile(path, how, changeAccess);
    if (f.err) return f.err;
    return std::unique_ptr<platform::SecuredFile>(std::make_unique<loggedFile>(std::move(f.value()), path, session_));
  }

 private:
  const platform::FolderSecurity& inner_;
  const platform::InstallerSession& session_;
};

Error registerOne(const platform::TaskScheduler& scheduler, const std::string& name, const std::string& xml) {
  if (Error e = scheduler.Register(std::string(kTaskFolder), name, xml, std::string(kTaskAccountSid),
                                   std::string(kTaskSecurity))) {
    return Errorf("scheduled task %s: %w", {name, &e});
  }
  return {};
}

// Each task registered unless it stands already as the package defines it
// (task_upkeep.h): a repair or upgrade keeps its start time and its
// enabled state.
Error registerAll(const platform::InstallerSession& s, const platform::TaskScheduler& scheduler,
                  const std::string& agentPath, std::chrono::system_clock::time_point now) {
  for (const scheduledTask& t : agentTasks(agentPath, now)) {
    const std::string where = std::string(kTaskFolder) + "\\" + t.name;
    Result<std::optional<std::string>> registered = scheduler.Definition(std::string(kTaskFolder), t.name);
    if (registered.err) {
      s.Log("Quenmora Agent: task " + where + " unreadable, registered anew: " + registered.err.message());
    } else if (registered.value() && sameTaskButScheduleAndState(*registered.value(), t.xml)) {
      s.Log("Quenmora Agent: task " + where + " kept as it stands, with its start time and enabled state");
      continue;
    }
    s.Log("Quenmora Agent: task " + where + "\n" + t.xml);
    if (Error e = registerOne(scheduler, t.name, t.xml)) return e;
  }
  return {};
}

// The tasks as they stand, for the rollback to put back. One that cannot
// be read is left alone by the rollback.
std::vector<previousTask> tasksAsTheyStand(const platform::InstallerSession& s,
                                           const platform::TaskScheduler& scheduler) {
  std::vector<previousTask> out;
  for (const std::string& name : agentTaskNames()) {
    Result<std::optional<std::string>> xml = scheduler.Definition(std::string(kTaskFolder), name);
    if (xml.err) {
      s.Log("Quenmora Agent: scheduled task " + name + " unreadable, a rollback leaves it: " + xml.err.message());
      out.push_back({name, "unknown", ""});
    } else if (xml.value()) {
      out.push_back({name, "present", *xml.value()});
    } else {
      out.push_back({name, "absent", ""});
    }
  }
  return out;
}

// SYSTEM runs agent.exe: only an exe that nobody but the administrators
// could have put there or could replace, by the rule for every program the
// agent runs.
Error checkInstallFolder(const platform::ProgramSecurity& programs, const std::string& agentPath) {
  Result<platform::ProgramFacts> facts = programs.Read(agentPath);
  if (facts.err) return facts.err;
  if (agent::trustedProgram(facts.value())) return {};
  return Error::New("INSTALLDIR refused: users other than the administrators could replace " + agentPath +
                    ", which SYSTEM runs; install into a folder only administrators can change, such as the "
                    "default %ProgramFiles%\\Quenmora\\Agent");
}

}  // namespace

Error qmPrepare(const platform::InstallerSession& session, const platform::TaskScheduler& scheduler) {
  const std::string_view names[] = {
      kInstallFolderProperty, kBaseURLProperty, kTokenProperty,   kReenrollProperty,      kProxyProperty, "REMOVE",
      "Privileged",           "Installed",      kUpgradeProperty, "UPGRADINGPRODUCTCODE", kPurgeProperty};
  std::map<std::string_view, std::string> p;
  for (std::string_view n : names) {
    Result<std::string> v = property(session, n);
    if (v.err) return v.err;
    p[n] = v.value();
  }

  // The package has one feature: any removal removes the agent, and
  // ignores the properties.
  actionData config;
  if (p["REMOVE"].empty()) {
    // Windows passes a user's properties to the elevated installation only
    // from an administrator; a run that is not privileged takes none.
    const bool given = !p[kBaseURLProperty].empty() || !p[kTokenProperty].empty() || !p[kReenrollProperty].empty() ||
                       !p[kProxyProperty].empty();
    if (!p["Privileged"].empty()) {
      config.APIBaseURL = p[kBaseURLProperty];
      config.EnrollmentToken = p[kTokenProperty];
      config.Reenroll = p[kReenrollProperty] == "1" ? "1" : "";
      config.ProxyURL = p[kProxyProperty];
    } else if (given) {
      session.Log(
          "Quenmora Agent: API_BASE_URL, ENROLLMENT_TOKEN, REENROLL and PROXY_URL ignored: not a privileged "
          "installation");
    }
    // A major upgrade installs a new product code, for which Installed is
    // empty; it replaces an installed version all the same, and keeps
    // whatever configuration there is, as a repair does.
    config.Maintenance = p["Installed"].empty() && p[kUpgradeProperty].empty() ? "" : "1";
    // Refused before anything is installed. A missing URL can only be
    // judged against the configuration, which the deferred action reads.
    if (Error e = givenValuesError(config)) return e;
    if (!config.APIBaseURL.empty()) {
      if (Result<std::string> checked = checkedBaseURL(config.APIBaseURL); checked.err) return checked.err;
    }
    if (!config.ProxyURL.empty()) {
      if (Result<std::string> checked = checkedProxyURL(config.ProxyURL); checked.err) return checked.err;
    }
  }

  actionData paths;
  paths.AgentPath = winpath::Join({p[kInstallFolderProperty], "agent.exe"});
  const std::string previous = encodePreviousTasks(tasksAsTheyStand(session, scheduler));
  if (Error e = session.SetProperty(std::string(kWriteConfigAction), encodeActionData(config))) return e;
  if (Error e = session.SetProperty(std::string(kRegisterTasksAction), encodeActionData(paths))) return e;
  if (Error e = session.SetProperty(std::string(kRegisterTasksRollbackAction), previous)) return e;
  if (Error e = session.SetProperty(std::string(kRemoveTasksRollbackAction), previous)) return e;
  const bool purge = purgeRequested({p["REMOVE"], p["UPGRADINGPRODUCTCODE"], p[kPurgeProperty], p["Privileged"]});
  if (!purge && !p[kPurgeProperty].empty()) {
    session.Log(
        "Quenmora Agent: PURGE_CONFIG ignored: only an administrator's uninstallation (REMOVE=ALL) with "
        "PURGE_CONFIG=1 removes the configuration");
  }
  return session.SetProperty(std::string(kPurgeConfigAction), purge ? "1" : "");
}

Error qmStopTasks(const platform::InstallerSession& session, const platform::TaskScheduler& scheduler) {
  for (const std::string& name : agentTaskNames()) {
    if (Error e = scheduler.Stop(std::string(kTaskFolder), name)) {
      session.Log("Quenmora Agent: scheduled task " + name + " not stopped: " + e.message());
    }
  }
  return {};
}

Error qmWriteConfig(const platform::InstallerSession& session, const std::string& configPath,
                    const platform::FolderSecurity& security) {
  Result<actionData> data = ownData(session);
  if (data.err) return data.err;
  const loggedFolderSecurity logged(security, session);
  Result<std::string> note = applyInstallConfig(configPath, data.value(), logged);
  if (note.err) return note.err;
  if (!note.value().empty()) session.Log("Quenmora Agent: " + note.value());
  return {};
}

Error qmRegisterTasks(const platform::InstallerSession& session, const platform::TaskScheduler& scheduler,
                      const platform::ProgramSecurity& programs, std::chrono::system_clock::time_point now) {
  Result<actionData> data = ownData(session);
  if (data.err) return data.err;
  if (data.value().AgentPath.empty()) return Error::New("installer action data: no agent path");
  if (Error e = checkInstallFolder(programs, data.value().AgentPath)) return e;
  return registerAll(session, scheduler, data.value().AgentPath, now);
}

Error qmRemoveTasks(const platform::InstallerSession& session, const platform::TaskScheduler& scheduler) {
  // An uninstallation always completes: a task left behind can do no
  // harm once its agent.exe is gone from a folder only administrators can
  // write, whereas a failure here would leave the product impossible to
  // remove.
  for (const std::string& name : agentTaskNames()) {
    if (Error e = scheduler.Remove(std::string(kTaskFolder), name)) {
      session.Log("Quenmora Agent: scheduled task " + name + " not removed, left as it is: " + e.message());
    }
  }
  return {};
}

Error qmPurgeConfig(const platform::InstallerSession& session, const std::string& agentFolder,
                    const platform::FolderSecurity& security) {
  Result<std::string> data = property(session, "CustomActionData");
  if (data.err) {
    session.Log("Quenmora Agent: configuration folder " + agentFolder +
                " not removed, left as it is: " + data.err.message());
    return {};
  }
  if (data.value() != "1") {
    session.Log("Quenmora Agent: configuration folder " + agentFolder +
                " kept, with the device's identity (PURGE_CONFIG=1 on the uninstall command line removes it)");
    return {};
  }
  // An uninstallation always completes: the folder is the agent's data,
  // not the product's, and one left behind only keeps the device's
  // identity.
  if (Error e = purgeConfigFolder(agentFolder, security)) {
    session.Log("Quenmora Agent: configuration folder " + agentFolder + " not removed, left as it is: " + e.message());
    return {};
  }
  session.Log("Quenmora Agent: configuration folder " + agentFolder + " removed (PURGE_CONFIG=1)");
  return {};
}

Error qmRestoreTasks(const platform::InstallerSession& session, const platform::TaskScheduler& scheduler) {
  Result<std::string> text = property(session, "CustomActionData");
  if (text.err) return text.err;
  Result<std::vector<previousTask>> tasks = decodePreviousTasks(text.value());
  if (tasks.err) return tasks.err;
  Error first;
  for (const previousTask& t : tasks.value()) {
    Error e;
    if (t.state == "present") {
      e = registerOne(scheduler, t.name, t.xml);
    } else if (t.state == "absent") {
      if (Error r = scheduler.Remove(std::string(kTaskFolder), t.name))
        e = Errorf("scheduled task %s: %w", {t.name, &r});
    }
    if (e && !first) first = e;
  }
  return first;
}

unsigned actionResult(const platform::InstallerSession& session, const Error& e) {
  if (!e) return 0;
  session.ShowError("Quenmora Agent: " + e.message());
  return kInstallFailure;
}

}  // namespace qm::installer
