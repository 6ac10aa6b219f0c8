#include "installer/custom_actions.h"

#include <memory>

#include "installer/action_data.h"
#include "installer/install_config.h"
#include "installer/scheduled_tasks.h"
#include "internal/base/winpath.h"
#include "internal/platform/folder_security.h"
#include "internal/platform/installer_session.h"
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

Error registerAll(const platform::InstallerSession& s, const platform::TaskScheduler& scheduler,
                  const std::string& agentPath, std::chrono::system_clock::time_point now) {
  for (const scheduledTask& t : agentTasks(agentPath, now)) {
    s.Log("Quenmora Agent: task " + std::string(kTaskFolder) + "\\" + t.name + "\n" + t.xml);
    if (Error e = scheduler.Register(std::string(kTaskFolder), t.name, t.xml, std::string(kTaskAccountSid))) {
      return Errorf("scheduled task %s: %w", {t.name, &e});
    }
  }
  return {};
}

}  // namespace

Error qmPrepare(const platform::InstallerSession& session) {
  Result<std::string> folder = property(session, kInstallFolderProperty);
  if (folder.err) return folder.err;
  Result<std::string> base = property(session, kBaseURLProperty);
  if (base.err) return base.err;
  Result<std::string> token = property(session, kTokenProperty);
  if (token.err) return token.err;
  Result<std::string> remove = property(session, "REMOVE");
  if (remove.err) return remove.err;

  // Refused before anything is installed. A missing URL can only be judged
  // against the configuration, which the deferred action reads.
  if (remove.value() != "ALL" && !base.value().empty()) {
    if (Result<std::string> checked = checkedBaseURL(base.value()); checked.err) return checked.err;
  }

  actionData paths;
  paths.AgentPath = winpath::Join({folder.value(), "agent.exe"});
  actionData config;
  config.APIBaseURL = base.value();
  config.EnrollmentToken = token.value();
  if (Error e = session.SetProperty(std::string(kWriteConfigAction), encodeActionData(config))) return e;
  if (Error e = session.SetProperty(std::string(kRegisterTasksAction), encodeActionData(paths))) return e;
  return session.SetProperty(std::string(kRemoveTasksRollbackAction), encodeActionData(paths));
}

Error qmWriteConfig(const platform::InstallerSession& session, const std::string& configPath,
                    const platform::FolderSecurity& security) {
  Result<actionData> data = ownData(session);
  if (data.err) return data.err;
  const loggedFolderSecurity logged(security, session);
  return applyInstallConfig(configPath, data.value(), logged);
}

Error qmRegisterTasks(const platform::InstallerSession& session, const platform::TaskScheduler& scheduler,
                      std::chrono::system_clock::time_point now) {
  Result<actionData> data = ownData(session);
  if (data.err) return data.err;
  if (data.value().AgentPath.empty()) return Error::New("installer action data: no agent path");
  return registerAll(session, scheduler, data.value().AgentPath, now);
}

Error qmRemoveTasks(const platform::TaskScheduler& scheduler) {
  // Every task is tried; the first failure is the one reported.
  Error first;
  for (const std::string& name : agentTaskNames()) {
    Error e = scheduler.Remove(std::string(kTaskFolder), name);
    if (e && !first) first = Errorf("scheduled task %s: %w", {name, &e});
  }
  return first;
}

unsigned actionResult(const platform::InstallerSession& session, const Error& e) {
  if (!e) return 0;
  session.ShowError("Quenmora Agent: " + e.message());
  return kInstallFailure;
}

}  // namespace qm::installer
