// Stand-ins for what the package's actions are handed: the installer
// session, the Task Scheduler and the configuration's folder security.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/files.h"
#include "internal/platform/folder_security.h"
#include "internal/platform/installer_session.h"
#include "internal/platform/program_security.h"
#include "internal/platform/task_scheduler.h"

namespace qm::installer::testing {

class FakeSession : public platform::InstallerSession {
 public:
  mutable std::map<std::string, std::string> properties;
  mutable std::vector<std::string> log;
  mutable std::vector<std::string> errors;

  Result<std::string> Property(const std::string& name) const override {
    auto it = properties.find(name);
    return it == properties.end() ? std::string() : it->second;
  }
  Error SetProperty(const std::string& name, const std::string& value) const override {
    properties[name] = value;
    return {};
  }
  void Log(const std::string& line) const override { log.push_back(line); }
  void ShowError(const std::string& message) const override { errors.push_back(message); }
};

// Records every call; a task named in failing fails. Holds the
// definitions of the tasks registered, by name.
class FakeScheduler : public platform::TaskScheduler {
 public:
  struct Call {
    std::string op, folder, name, xml, account, sddl;
  };
  mutable std::vector<Call> calls;
  mutable std::map<std::string, std::string> tasks;
  std::string failing;

  Error Register(const std::string& folder, const std::string& name, const std::string& xml, const std::string& account,
                 const std::string& sddl) const override {
    calls.push_back({"register", folder, name, xml, account, sddl});
    if (name == failing) return Error::New("refused");
    tasks[name] = xml;
    return {};
  }
  Result<std::optional<std::string>> Definition(const std::string&, const std::string& name) const override {
    if (name == failing) return Error::New("refused");
    auto it = tasks.find(name);
    return it == tasks.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
  }
  Error Stop(const std::string& folder, const std::string& name) const override {
    calls.push_back({"stop", folder, name, "", "", ""});
    return name == failing ? Error::New("refused") : Error();
  }
  Error Remove(const std::string& folder, const std::string& name) const override {
    calls.push_back({"remove", folder, name, "", "", ""});
    if (name == failing) return Error::New("refused");
    tasks.erase(name);
    return {};
  }
};

// Gives the same facts for every program.
class FakePrograms : public platform::ProgramSecurity {
 public:
  platform::ProgramFacts facts;
  Result<platform::ProgramFacts> Read(const std::string&) const override { return facts; }
};

// What ProgramData hands down: every local user may read. The agent
// replaces such a list with its own.
inline const platform::AccessEntry kUsersRead{"S-1-5-32-545", 0x1200a9, true};

// A real file whose owner is said to be Administrators; each access list
// set on it is recorded in set, and none is applied.
class FakeFile : public platform::SecuredFile {
 public:
  FakeFile(std::unique_ptr<platform::SecuredFile> inner, std::string path, std::vector<std::string>& set)
      : inner_(std::move(inner)), path_(std::move(path)), set_(set), facts_(inner_->Facts()) {
    facts_.ownerSid = "S-1-5-32-544";
    facts_.access = {kUsersRead};
  }
  const platform::FileFacts& Facts() const override { return facts_; }
  Error SetAccessList(const std::string& sddl) override {
    set_.push_back(path_ + " " + sddl);
    return {};
  }
  Result<std::string> ReadAtMost(size_t n) override { return inner_->ReadAtMost(n); }
  Result<bool> TryLock() override { return inner_->TryLock(); }

 private:
  std::unique_ptr<platform::SecuredFile> inner_;
  std::string path_;
  std::vector<std::string>& set_;
  platform::FileFacts facts_;
};

// The facts of one folder owned by owner (a link when link) while it holds
// kMadeBefore, the agent's own once it no longer does (a folder made in
// its place), above a root owned by SYSTEM; each access list set is
// recorded.
class FakeSecurity : public platform::FolderSecurity {
 public:
  FakeSecurity(std::string dir, std::string owner, bool link) : dir_(std::move(dir)), owner_(owner), link_(link) {}
  static constexpr const char* kAccount = "S-1-5-21-7-8-9-500";
  static constexpr const char* kMadeBefore = "made-before";
  mutable std::vector<std::string> set;

  Result<platform::ConfigFolderFacts> Read(const std::string& /*dir*/, const std::string& file) const override {
    platform::ConfigFolderFacts f;
    const bool before = !platform::Lstat(dir_ + "\\" + kMadeBefore).err;
    f.folders = {{dir_, true, before && link_, before ? owner_ : kAccount, false, {kUsersRead}},
                 {"C:\\", true, false, "S-1-5-18"}};
    f.file = file;
    f.fileExists = true;
    f.accountSid = kAccount;
    f.mayChangeAccess = true;
    return f;
  }
  Error SetAccessList(const std::string& path, const std::string& sddl) const override {
    set.push_back(path + " " + sddl);
    return {};
  }
  // The real file, opened without asking for the right to change its list.
  Result<std::unique_ptr<platform::SecuredFile>> OpenFile(const std::string& path, platform::FileOpening how,
                                                          bool /*changeAccess*/) const override {
    Result<std::unique_ptr<platform::SecuredFile>> f = platform::SystemFolderSecurity().OpenFile(path, how, false);
    if (f.err) return f.err;
    return std::unique_ptr<platform::SecuredFile>(std::make_unique<FakeFile>(std::move(f.value()), path, set));
  }

 private:
  std::string dir_, owner_;
  bool link_;
};

}  // namespace qm::installer::testing
